// Forms through the driver on the offscreen platform: registry, closing, modal runs, ticks, user
// messages, Enter and Escape, resizing, item operations and file dialogs.

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFont>
#include <QLineEdit>
#include <QPalette>
#include <algorithm>
#include <thread>

#include "forms/forms_src/FormRegistry.h"
#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/FrmItemType.h"
#include "tests/forms/forms_src/TestDialogs.h"
#include "tests/support/formsdriver/FormsDriver.h"

namespace {
// What AppStartUp answers. While it is empty the start-up counts as failed, so a test that needs a
// running WinMain has to set it first.
std::function<bool()> g_startUp;
}  // namespace

// The application's start-up that WinMain calls in these tests.
bool AppStartUp(const char*) {
    return g_startUp ? g_startUp() : false;
}

namespace {

using namespace testdialogs;
using ::testing::ElementsAre;

// Runs forms against dialog templates registered once for the suite. A test usually builds
// RecordingForms on the shared log, acts on them through the driver, then compares the log's
// entries in order. Modal runs block, so what happens inside one is handed to WhenDialogOpens
// beforehand. TearDown runs after the test body's locals are destroyed and expects an empty
// registry, because the registry is global and a form left in it would reach the next test.
class FormLifecycleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { RegisterTestDialogs(); }
    void TearDown() override { EXPECT_EQ(RegisteredFormCount(), 0) << "a test left a form registered"; }

    formsdriver::FormsDriver driver;
    std::shared_ptr<std::vector<std::string>> log = NewLog();
};

TEST_F(FormLifecycleTest, RegistryHoldsFiftyFormsOnceEachInOrder) {
    // Fills the registry to its limit, then checks one form too many, a double entry, the removal
    // of a stranger and the gap left by a close.
    std::vector<std::unique_ptr<Form>> forms;
    for (int i = 0; i < kMaxForms; ++i) forms.push_back(std::make_unique<Form>(kSample));
    EXPECT_EQ(RegisteredFormCount(), kMaxForms);
    // A full registry does not stop a form from being built: this one gets its window and is just
    // not entered.
    auto extra = std::make_unique<Form>(kSample);
    EXPECT_TRUE(extra->HasWindow());
    EXPECT_FALSE(IsFormRegistered(extra->Internal()));

    AddForm(forms[3]->Internal());  // twice: still one entry
    EXPECT_EQ(RegisteredFormCount(), kMaxForms);
    RemoveForm(extra->Internal());  // not registered: nothing changes
    EXPECT_EQ(RegisteredFormCount(), kMaxForms);

    // The later entries move up to close the gap: forms[2] goes from index 2 to index 1, and
    // forms[0] stays where it was.
    forms[1]->Close();
    EXPECT_EQ(RegisteredFormCount(), kMaxForms - 1);
    EXPECT_EQ(RegisteredForm(0), forms[0]->Internal());
    EXPECT_EQ(RegisteredForm(1), forms[2]->Internal());
    // These forms were not closed, apart from forms[1]. TearDown still expects a count of 0, so
    // destroying a form must also take it out of the registry.
    forms.clear();
    extra.reset();
}

// The close goes depth first and keeps the order of creation among siblings: grandchild, child,
// second child, parent. A form with deleteOnClose is gone before the next one closes, which is why
// "deleted" directly follows its OnClose.
TEST_F(FormLifecycleTest, CloseClosesChildrenFirstAndDeletesThoseThatAskForIt) {
    auto parent = std::make_unique<RecordingForm>(log, kSample);
    parent->name = "parent";
    // Held by plain pointers, since the two with deleteOnClose delete themselves and a smart
    // pointer would free them a second time.
    auto* child = new RecordingForm(log, kSample, nullptr, parent.get(), true);
    child->name = "child";
    auto* grandChild = new RecordingForm(log, kNoCancel, nullptr, child, true);
    grandChild->name = "grandchild";
    grandChild->deleteOnClose = true;
    auto* selfDeleting = new RecordingForm(log, kSample, nullptr, parent.get(), true);
    selfDeleting->name = "second child";
    selfDeleting->deleteOnClose = true;
    auto unrelated = std::make_unique<RecordingForm>(log, kSample);
    unrelated->name = "unrelated";

    EXPECT_EQ(formsdriver::FormsDriver::FindOpenForm(kNoCancel), grandChild);
    EXPECT_EQ(formsdriver::FormsDriver::FindOpenForm(kEmbedded), nullptr);
    parent->Close();
    EXPECT_EQ(formsdriver::FormsDriver::FindOpenForm(kNoCancel), nullptr);
    EXPECT_THAT(*log, ElementsAre("OnClose grandchild", "deleted", "OnClose child", "OnClose second child",
                                  "deleted", "OnClose parent"));
    EXPECT_EQ(RegisteredFormCount(), 1);  // the unrelated form stays
    // Closed forms keep their windows until they are deleted.
    EXPECT_TRUE(parent->HasWindow());
    EXPECT_TRUE(driver.Visible(*parent, 0));
    // This one was closed by its parent but had not asked to be deleted, so the test still owns
    // it. The grandchild and the second child are already gone and must not be touched here.
    delete child;
    unrelated->Close();
}

// Five ticks are sent inside the run, but the third closes the form, so the fourth and fifth are
// not counted and ticks stays at 3. The two sent after the run leave it at 3 as well.
TEST_F(FormLifecycleTest, ModalRunEndsWhenOnTimerClosesAndClosedFormsGetNoTicks) {
    RecordingForm form(log, kSample);
    form.onTimer = [&] {
        if (form.ticks == 3) form.Close();
    };
    // Has to be set before RunModal, which returns only when the form has closed; ticks sent after
    // that call would come too late to end it.
    driver.WhenDialogOpens(kSample, [&](Form&) { driver.AdvanceTicks(5); });
    form.RunModal();
    EXPECT_EQ(form.ticks, 3);
    EXPECT_FALSE(IsFormRegistered(form.Internal()));
    driver.AdvanceTicks(2);
    EXPECT_EQ(form.ticks, 3);
}

// Two runs are nested: the inner one starts from the hook of the outer one. The owner's state is
// read into a variable while the inner dialog is open, because by the time the checks run it is
// enabled again.
TEST_F(FormLifecycleTest, OwnerIsDisabledDuringANestedModalRunAndEnabledAfter) {
    RecordingForm owner(log, kSample);
    bool ownerEnabledInside = true;
    bool innerRan = false;
    driver.WhenDialogOpens(kSample, [&](Form&) {
        RecordingForm inner(log, kNoCancel, nullptr, &owner, true);
        driver.WhenDialogOpens(kNoCancel, [&](Form& f) {
            ownerEnabledInside = driver.Enabled(owner, 0);
            innerRan = true;
            f.Close();
        });
        inner.RunModal();
        // Closing the inner form ends just the inner run. The outer run lasts until its own form
        // closes, so without this line the test would hang.
        owner.Close();
    });
    owner.RunModal();
    EXPECT_TRUE(innerRan);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(driver.Enabled(owner, 0));
}

TEST_F(FormLifecycleTest, UserMessageFromAWorkerThreadArrivesOnTheGuiThread) {
    RecordingForm form(log, kSample);
    std::thread::id deliveredOn;
    form.onUserMessage = [&] {
        deliveredOn = std::this_thread::get_id();
        form.Close();
    };
    std::thread worker([&] { form.PostUserMessage(7, -3); });
    // The empty hook tells the driver that this dialog is expected. Without it the run would be
    // reported as a failure, as for any modal run no test announced.
    driver.WhenDialogOpens(kSample, [](Form&) {});
    form.RunModal();  // ends when the message has closed the form
    worker.join();
    EXPECT_THAT(*log, ElementsAre("UserMessage 7 -3", "OnClose "));
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

// Enter first offers the changed text to the form and then presses the default button, so the
// action finds the new text already handed over. The number at the end of the ItemChange entry
// matches the length of the text: 3 for 'abc'.
TEST_F(FormLifecycleTest, EnterCommitsTheEditBeforeTheDefaultButtonActs) {
    RecordingForm form(log, kSample);
    form.onAction = [](uint32_t) { return true; };
    driver.Type(form, 1001, "abc");
    EXPECT_TRUE(log->empty());  // typing only marks the text changed
    driver.Press(form, formsdriver::Key::kEnter);
    EXPECT_THAT(*log, ElementsAre("ItemChange 1001 'abc' 3", "Action 1"));
    form.Close();
}

// Three presses of Enter show the state of the edit. The first offer is refused and the text stays
// marked as changed; the second offers it again and is accepted; the third has nothing left to
// offer and logs the action alone. A refusal does not hold back the action.
TEST_F(FormLifecycleTest, RefusedCommitIsOfferedAgainAtTheNextTrigger) {
    RecordingForm form(log, kSample);
    form.onAction = [](uint32_t) { return true; };
    form.acceptChanges = false;
    driver.Type(form, 1001, "x");
    driver.Press(form, formsdriver::Key::kEnter);
    form.acceptChanges = true;
    driver.Press(form, formsdriver::Key::kEnter);
    driver.Press(form, formsdriver::Key::kEnter);
    EXPECT_THAT(*log, ElementsAre("ItemChange 1001 'x' 1", "Action 1", "ItemChange 1001 'x' 1", "Action 1",
                                  "Action 1"));
    form.Close();
}

// They commit the focused edit first, as a click on "Cancel" does by taking the focus.
TEST_F(FormLifecycleTest, EscapeAndCloseBoxCancelEvenWithoutAnIdTwoControl) {
    for (bool closeBox : {false, true}) {
        log->clear();
        // A new form for each round, as the one before ended closed. No onAction is set here, and
        // action 2 then goes on to close the form, which gives the OnClose entry.
        RecordingForm form(log, kNoCancel);
        driver.Type(form, 1001, "x");
        if (closeBox) {
            driver.CloseBox(form);
        } else {
            driver.Press(form, formsdriver::Key::kEscape);
        }
        EXPECT_THAT(*log, ElementsAre("ItemChange 1001 'x' 1", "Action 2", "OnClose "))
            << (closeBox ? "close box" : "Escape");
        EXPECT_FALSE(IsFormRegistered(form.Internal()));
    }
}

// The close a window manager sends to an owner disabled under a modal run (its title-bar button) is
// refused, and the owner hears of it; enabled again, the owner closes.
TEST_F(FormLifecycleTest, TheCloseBoxOfAnOwnerUnderAModalRunIsRefused) {
    RecordingForm owner(log, kSample);
    RecordingForm modal(log, kNoCancel, nullptr, &owner, true);
    modal.name = "modal";
    driver.WhenDialogOpens(kNoCancel, [&](Form& f) {
        // Closes the widget itself instead of using the driver's close box, to stand for a close
        // that arrives from outside while the owner is disabled.
        driver.DialogWidget(owner)->close();
        // The events are handled before the modal form closes; afterwards the owner would be
        // enabled again and the close would no longer be refused.
        driver.ProcessEvents();
        f.Close();
    });
    modal.RunModal();
    EXPECT_THAT(*log, ElementsAre("OnCloseRefused", "OnClose modal"));
    EXPECT_TRUE(IsFormRegistered(owner.Internal()));
    driver.CloseBox(owner);
    EXPECT_FALSE(IsFormRegistered(owner.Internal()));
}

// No hook is set on purpose. The failure must be a nonfatal one with this text, and the run must
// still end by itself with the form closed, so that a forgotten hook shows up as a message and not
// as a hanging test.
TEST_F(FormLifecycleTest, AModalRunNoTestExpectsFailsAtOnceNamingItsCaption) {
    RecordingForm modal(log, kSample);
    EXPECT_NONFATAL_FAILURE(modal.RunModal(), "A modal dialog no test expects opened: dialog 500 \"Sample\"");
    EXPECT_FALSE(IsFormRegistered(modal.Internal()));
}

// An embedded dialog with an edit and a button of its own, as the program's method dialogs are.
constexpr uint32_t kEmbeddedWithEdit = 560;

// Neither control is a default button, so an Enter in the edit has to find its default in the
// top-level dialog. More than one test calls this, so the same id can be registered again within
// one program run.
void RegisterEmbeddedWithEdit() {
    using namespace win;
    DialogTemplate embedded = Dialog(kEmbeddedWithEdit, "", 5, 5, 120, 30, WS_CHILD | WS_VISIBLE);
    embedded.controls = {
        Control(1501, "edit", "", 2, 2, 60, 12, WS_TABSTOP),
        Control(1502, "button", "Find", 66, 2, 40, 12, BS_PUSHBUTTON | WS_TABSTOP),
    };
    RegisterDialogTemplate(embedded);
}

// Walks through three keys in the embedded dialog: Enter in the edit, Enter on a focused button,
// and Escape. The first and last go to the top-level dialog, the second stays with the embedded
// form.
TEST_F(FormLifecycleTest, EnterAndEscapeInAnEmbeddedDialogActOnTheTopLevelDialog) {
    RegisterEmbeddedWithEdit();
    RecordingForm top(log, kNoCancel);
    top.name = "top";
    RecordingForm child(log, kEmbeddedWithEdit, nullptr, &top, true);
    child.name = "child";
    top.onAction = [&](uint32_t) { return true; };
    // The "Action" entries carry no form name, so this extra entry shows which form handled the
    // action. It is missing after Enter in the edit and present after Enter on button 1502.
    child.onAction = [&](uint32_t id) {
        child.Log("child took " + std::to_string(id));
        return true;
    };
    driver.Type(child, 1501, "10.0.0.7");
    driver.Press(child, formsdriver::Key::kEnter);
    EXPECT_THAT(*log, ElementsAre("ItemChange 1501 '10.0.0.7' 8", "Action 1003"))
        << "commit, then the default";

    log->clear();
    driver.Focus(child, 1502);
    driver.Press(child, formsdriver::Key::kEnter);
    EXPECT_THAT(*log, ElementsAre("Action 1502", "child took 1502")) << "a focused button is the one pressed";

    // The text was committed by the first Enter and not changed since, so Escape logs no
    // ItemChange. The top form's onAction returns true, which leaves both forms open after action
    // 2.
    log->clear();
    driver.Focus(child, 1501);
    driver.Press(child, formsdriver::Key::kEscape);
    EXPECT_THAT(*log, ElementsAre("Action 2")) << "the top-level dialog's cancel, not the embedded one's";
    EXPECT_TRUE(IsFormRegistered(child.Internal()));
    top.Close();
}

// The modal form's parent is the embedded form, yet the window to be disabled is the top-level one
// around it. If just the embedded part were disabled, button 1003 of the top dialog could still be
// pressed during the run.
TEST_F(FormLifecycleTest, ModalFormOpenedFromAnEmbeddedFormDisablesTheTopLevelOwner) {
    RegisterEmbeddedWithEdit();
    RecordingForm top(log, kNoCancel);
    RecordingForm child(log, kEmbeddedWithEdit, nullptr, &top, true);
    RecordingForm modal(log, kSample, nullptr, &child, true);
    bool topEnabled = true, topButtonEnabled = true;
    driver.WhenDialogOpens(kSample, [&](Form& f) {
        topEnabled = driver.DialogWidget(top)->isEnabled();
        topButtonEnabled = driver.Widget(top, 1003)->isEnabled();
        driver.ClickGreyed(top, 1003);  // a disabled button does not act
        // Ends the run: the modal form has no onAction, so action 2 closes it. The log then holds
        // this action alone, which shows that the click on the greyed 1003 had no effect.
        driver.Click(f, 2);
    });
    modal.RunModal();
    EXPECT_FALSE(topEnabled);
    EXPECT_FALSE(topButtonEnabled);
    EXPECT_THAT(*log, ElementsAre("Action 2", "OnClose "));
    EXPECT_TRUE(driver.DialogWidget(top)->isEnabled()) << "enabled again after the run";
    top.Close();
}

constexpr uint32_t kHiddenModal = 561;     // no visible bit: button 2 "Cancel"
constexpr uint32_t kHiddenEmbedded = 562;  // child dialog without the visible bit: button 1601 "Here"

// Both templates leave out WS_VISIBLE. They differ in kind, a popup and a child, because a modal
// run shows the first and leaves the second hidden.
void RegisterHiddenDialogs() {
    using namespace win;
    DialogTemplate modal = Dialog(kHiddenModal, "Hidden modal", 0, 0, 120, 40, WS_POPUP | WS_CAPTION);
    modal.controls = {Control(2, "button", "Cancel", 10, 10, 50, 14, BS_PUSHBUTTON)};
    RegisterDialogTemplate(modal);
    DialogTemplate embedded = Dialog(kHiddenEmbedded, "", 5, 5, 80, 30, WS_CHILD);
    embedded.controls = {Control(1601, "button", "Here", 2, 2, 40, 12, BS_PUSHBUTTON)};
    RegisterDialogTemplate(embedded);
}

// First compares what a modal run does to a hidden popup and to a hidden embedded dialog, then
// checks that the driver refuses controls that are hidden, disabled or absent. Each refusal is a
// nonfatal failure that names the control.
TEST_F(FormLifecycleTest, AModalRunShowsItsDialogAndTheDriverActsOnlyWhereAUserCan) {
    RegisterHiddenDialogs();
    RecordingForm host(log, kSample);
    RecordingForm embedded(log, kHiddenEmbedded, nullptr, &host, true);
    RecordingForm modal(log, kHiddenModal);
    EXPECT_FALSE(driver.Visible(modal, 0)) << "not shown before its run";
    bool shownInRun = false;
    driver.WhenDialogOpens(kHiddenModal, [&](Form& f) {
        shownInRun = driver.DialogWidget(f)->isVisible();
        driver.Click(f, 2);
    });
    modal.RunModal();
    EXPECT_TRUE(shownInRun) << "a modal dialog box is shown whatever its template says";
    EXPECT_THAT(*log, ElementsAre("Action 2", "OnClose "));

    // An embedded dialog stays as its owner set it, also in a modal run of its own.
    bool embeddedShown = true;
    driver.WhenDialogOpens(kHiddenEmbedded, [&](Form& f) {
        embeddedShown = driver.DialogWidget(f)->isVisible();
        EXPECT_NONFATAL_FAILURE(driver.Click(f, 1601),
                                "dialog 562 \"\", control 1601 \"Here\" is in a hidden dialog");
    });
    embedded.RunModal();  // the refused click closes it, so the run ends
    EXPECT_FALSE(embeddedShown);
    // Counted instead of compared as a whole, since the log also holds the entries of the earlier
    // run and of the close.
    EXPECT_EQ(std::count(log->begin(), log->end(), "Action 1601"), 0);

    // The first refusal below closes the host, and the later steps go on using it. That works
    // because a closed form keeps its window and controls until it is deleted.
    host.ShowItem(1002, false, -1);
    EXPECT_NONFATAL_FAILURE(driver.Click(host, 1002), "control 1002 \"Label\" is hidden");
    host.EnableItem(1, false, -1);
    EXPECT_NONFATAL_FAILURE(driver.Type(host, 1, "x"), "dialog 500 \"Sample\", control 1 \"OK\" is disabled");
    EXPECT_NONFATAL_FAILURE(driver.SelectRows(host, 4711, {0}), "control 4711 does not exist");
    EXPECT_EQ(RegisteredFormCount(), 0) << "each refusal closes the form it was meant for";
}

// The pointer is dead once RunModal returns, so the checks read the shared log and not the form.
// The run itself must also end without looking at the form again, as the click deletes it in the
// middle of the loop.
TEST_F(FormLifecycleTest, FormDeletedFromItsOwnButtonIsNotUsedAfterwards) {
    auto* form = new RecordingForm(log, kSample);
    form->deleteOnClose = true;
    driver.WhenDialogOpens(kSample, [&](Form& f) { driver.Click(f, 2); });
    form->RunModal();  // the click closes and deletes the form inside the run
    EXPECT_THAT(*log, ElementsAre("Action 2", "OnClose ", "deleted"));
    driver.ProcessEvents();  // the window goes once its own callback has returned
}

// A template id that was not registered gives a form without a window. The error text names the
// id, and the later calls must cope with the missing window: the run returns, the setter does
// nothing and the width reads as 0.
TEST_F(FormLifecycleTest, MissingDialogResourceIsReportedAndNeverRegistered) {
    Form form(9999);
    EXPECT_FALSE(form.HasWindow());
    EXPECT_THAT(form.WindowError(), ::testing::HasSubstr("9999"));
    EXPECT_EQ(RegisteredFormCount(), 0);
    form.RunModal();  // returns at once
    form.SetItemText(1001, "x", -1);
    EXPECT_EQ(form.GetItemWidth(0), 0);
}

TEST_F(FormLifecycleTest, ResizeReanchorsItemsAndEmbeddedFormsAndKeepsTheMinimumSize) {
    // The definitions tie a control id to the edges it follows. The one for the embedded form uses
    // the dialog's id and is handed to the child, not to the parent.
    AnyItemDef stretch(1301, kAnchorStretchWidth);
    AnyItemDef both(1302, kAnchorStretchWidth | kAnchorStretchHeight);
    AnyItemDef corner(1303, kAnchorMoveDown | kAnchorMoveRight);
    FormItemDef embeddedFlags(kEmbedded, 0, 0, kAnchorMoveRight);
    // The lists are passed without a length, so the null pointer at the end marks where they stop.
    const ItemDef* const defs[] = {&stretch, &both, &corner, nullptr};
    const ItemDef* const childDefs[] = {&embeddedFlags, nullptr};
    RecordingForm form(log, kResizable, defs);
    Form child(kEmbedded, childDefs, &form, true);
    ASSERT_TRUE(child.HasWindow());

    // The opening sizes and positions are the base for the checks after the resize, so they have
    // to be read before it.
    int w = driver.DialogWidget(form)->width(), h = driver.DialogWidget(form)->height();  // client size
    int editW = form.GetItemWidth(1301), listH = form.GetItemHeight(1302);
    int cornerX = form.GetItemX(1303, 0), cornerY = form.GetItemY(1303, 0), fixedX = form.GetItemX(1304, 0);
    int childX = driver.DialogWidget(child)->x();

    // The dialog grows by 40 across and 30 down. The stretching edit gains 40 in width, the list
    // 30 in height, the corner button moves by both, and 1304, which has no definition, stays put.
    // The embedded form moves right by 40.
    driver.ResizeDialog(form, w + 40, h + 30);
    EXPECT_THAT(*log, ElementsAre("OnSize"));
    EXPECT_EQ(form.GetItemWidth(1301), editW + 40);
    EXPECT_EQ(form.GetItemHeight(1302), listH + 30);
    EXPECT_EQ(form.GetItemX(1303, 0), cornerX + 40);
    EXPECT_EQ(form.GetItemY(1303, 0), cornerY + 30);
    EXPECT_EQ(form.GetItemX(1304, 0), fixedX);
    EXPECT_EQ(driver.DialogWidget(child)->x(), childX + 40);

    // The opening size is also the smallest one allowed, so a request for 50 less each way must
    // leave the dialog no smaller than w by h.
    driver.ResizeDialog(form, w - 50, h - 50);  // below the opening size: refused
    EXPECT_GE(driver.DialogWidget(form)->width(), w);
    EXPECT_GE(driver.DialogWidget(form)->height(), h);
    child.Close();
    form.Close();
}

// A marker value leaves the control empty, while values close to it must still show as numbers.
// For floats -1e36 counts as absent and -9e35 does not.
TEST_F(FormLifecycleTest, ItemOperationsUseTheAbsentValueMarkers) {
    RecordingForm form(log, kSample);
    form.SetItemInt(1001, kNoIntValue, -1);
    EXPECT_EQ(driver.Text(form, 1001), "");
    form.SetItemInt(1001, -2147483647, -1);
    EXPECT_EQ(driver.Text(form, 1001), "-2147483647");
    form.SetItemFloat(1001, -1e36, -1);
    EXPECT_EQ(driver.Text(form, 1001), "");
    form.SetItemFloat(1001, -9e35, -1);
    // Printed with the same "%f" instead of written out, because the digits of -9e35 are not round
    // in binary. It needs a sign, 36 digits, a point and 6 decimals, 44 characters, which fit in
    // 64.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%f", -9e35);
    EXPECT_EQ(driver.Text(form, 1001), expected);
    // With "%f" this would take 301 digits before the point, hence the short form with an
    // exponent.
    form.SetItemFloat(1001, 1e300, -1);  // too long for "%f": still a sensible text
    EXPECT_EQ(driver.Text(form, 1001), "1e+300");
    form.SetItemInt64(1001, kNoInt64Value, -1);
    EXPECT_EQ(driver.Text(form, 1001), "");
    form.SetItemInt64(1001, 1234567890123LL, -1);
    EXPECT_EQ(driver.Text(form, 1001), "1234567890123");

    // The caption answers both to id 0 and to the dialog's own id, so a control with either number
    // could not be reached this way.
    form.SetItemText(0, "Caption by id 0", -1);
    EXPECT_EQ(driver.Text(form, 0), "Caption by id 0");
    form.SetItemText(kSample, "Caption by dialog id", -1);
    EXPECT_EQ(driver.Text(form, 0), "Caption by dialog id");

    form.SetItemText(4242, "nobody", -1);  // no such control: nothing, and reads are 0
    EXPECT_EQ(form.GetItemWidth(4242), 0);
    EXPECT_EQ(form.GetItemX(4242, 0), 0);

    form.ClearItem(1002, -1);
    EXPECT_EQ(driver.Text(form, 1002), "");
    form.ShowItem(1002, false, -1);
    EXPECT_FALSE(driver.Visible(form, 1002));
    form.EnableItem(1, false, -1);
    EXPECT_FALSE(driver.Enabled(form, 1));
    form.ResizeItem(1002, 70, 20);
    EXPECT_EQ(form.GetItemWidth(1002), 70);
    EXPECT_EQ(form.GetItemHeight(1002), 20);
    form.Close();
}

TEST_F(FormLifecycleTest, FontsAndColourSchemesReachTheControl) {
    RecordingForm form(log, kSample);
    form.SetItemFont(1002, "DejaVu Sans", 200, 5, -1);  // bold and underlined, 20 points
    QFont font = driver.Widget(form, 1002)->font();
    EXPECT_TRUE(font.bold());
    EXPECT_TRUE(font.underline());
    EXPECT_FALSE(font.italic());
    // The expected height is worked out from the screen's own resolution, so the check does not
    // depend on the machine's DPI.
    EXPECT_EQ(font.pixelSize(), FontPixelHeight(200, win::ScreenDpiY()));

    AppSetItem* edit = FindFormItem(form.Internal(), 1001);
    ASSERT_NE(edit, nullptr);
    // Scheme 1 gives black text on a yellow ground and scheme 0 takes the ground colour away
    // again. The scheme is set on the item, while the colours are read from the widget to show
    // that they arrived there.
    edit->SetColorScheme(1);
    QPalette palette = driver.Widget(form, 1001)->palette();
    EXPECT_EQ(palette.color(QPalette::Text), QColor(0, 0, 0));
    EXPECT_EQ(palette.color(QPalette::Base), QColor(0xE0, 0xE0, 0));
    edit->SetColorScheme(0);
    EXPECT_NE(driver.Widget(form, 1001)->palette().color(QPalette::Base), QColor(0xE0, 0xE0, 0));
    form.Close();
}

// The path buffer works both ways: its content goes in as the start name and the chosen path comes
// back in it. A cancel or an answer that does not fit makes the call return false.
TEST_F(FormLifecycleTest, FileDialogsAreAnsweredAndGetTheFilterAndStartName) {
    RecordingForm form(log, kSample);
    char path[256] = "start.bin";
    driver.AnswerNextFileDialog(std::string("/data/chosen.bin"));
    // The filter is a list of name and pattern pairs parted by null characters; the literal's own
    // closing null supplies the second one that ends the list. For Qt, "*.a;*.b" becomes "(*.a
    // *.b)" and the pairs are joined with ";;".
    EXPECT_TRUE(form.OpenFileDialog(path, "Bin Files (*.BIN)\0*.bin\0All\0*.a;*.b\0", "/data", false));
    EXPECT_STREQ(path, "/data/chosen.bin");
    EXPECT_EQ(driver.LastFileDialog().filter, "Bin Files (*.BIN) (*.bin);;All (*.a *.b)");
    EXPECT_EQ(driver.LastFileDialog().startName, "start.bin");
    EXPECT_EQ(driver.LastFileDialog().initialDir, "/data");
    EXPECT_FALSE(driver.LastFileDialog().save);

    driver.AnswerNextFileDialog(std::nullopt);
    EXPECT_FALSE(form.SaveFileDialog(path, "Text Files (*.TXT)\0*.txt\0", nullptr));
    EXPECT_TRUE(driver.LastFileDialog().save);
    EXPECT_STREQ(path, "/data/chosen.bin");  // a cancel leaves the buffer alone

    // 300 characters cannot go into the 256 bytes of the buffer, so the answer counts as no
    // choice.
    driver.AnswerNextFileDialog(std::string(300, 'x'));  // longer than the buffer: refused
    EXPECT_FALSE(form.OpenFileDialog(path, "All\0*\0", nullptr, false));
    form.Close();
}

TEST_F(FormLifecycleTest, DialogSmallIconIsSetByItsResourceId) {
    // The icon is drawn and packed as PNG in memory, so the test needs no image file.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.save(&buffer, "PNG");
    ASSERT_TRUE(win::RegisterImageResource(
        win::ImageKind::kIcon, 104, reinterpret_cast<const unsigned char*>(png.constData()), png.size()));
    RecordingForm form(log, kSample);
    EXPECT_TRUE(driver.DialogWidget(form)->windowIcon().isNull());
    // With the dialog's own id as the item, the value is taken as the id of an icon resource, here
    // the 104 registered above, and not as a number to show in the caption.
    form.SetItemInt(kSample, 104, 1);
    EXPECT_FALSE(driver.DialogWidget(form)->windowIcon().isNull());
    form.Close();
}

// Takes WinMain through its three ways out: start-up fails, start-up leaves no form registered,
// and start-up leaves a form that closes later. All three return 0, so the log is what proves that
// the loop ran in the last case.
TEST_F(FormLifecycleTest, WinMainRunsUntilTheLastFormHasClosed) {
    g_startUp = [] { return false; };
    EXPECT_EQ(WinMain(""), 0);  // start-up failed: no loop

    g_startUp = [] { return true; };
    EXPECT_EQ(WinMain(""), 0);  // nothing registered: returns without waiting

    RecordingForm* modeless = nullptr;
    g_startUp = [&] {
        modeless = new RecordingForm(log, kSample);
        modeless->deleteOnClose = true;
        modeless->onUserMessage = [&] { modeless->Close(); };
        // Posted before the loop runs, so the message waits in the queue. Once the loop delivers
        // it, the form closes and deletes itself, no registered form is left, and WinMain returns.
        modeless->PostUserMessage(1, 2);
        return true;  // start-up returns with the modeless form still open
    };
    EXPECT_EQ(WinMain("ignored"), 0);
    EXPECT_THAT(*log, ElementsAre("UserMessage 1 2", "OnClose ", "deleted"));
    // The function refers to this test's local variables and must not outlive them.
    g_startUp = nullptr;
}

// Each round closes on its first tick, so ticks counts 1 and then 2. A closed form gets no ticks,
// so the second run can end only if RunModal has opened the form anew.
TEST_F(FormLifecycleTest, AClosedFormCanRunModallyAgain) {
    RecordingForm form(log, kSample);
    form.onTimer = [&] { form.Close(); };
    for (int run = 0; run < 2; ++run) {
        driver.WhenDialogOpens(kSample, [&](Form&) { driver.AdvanceTicks(1); });
        form.RunModal();
        EXPECT_FALSE(IsFormRegistered(form.Internal()));
    }
    EXPECT_EQ(form.ticks, 2);
}

TEST_F(FormLifecycleTest, TabMovesTheFocusAndItemsReportIt) {
    RecordingForm form(log, kSample);
    form.logFocus = true;
    driver.Focus(form, 1001);
    // Setting the focus logs an entry of its own, which is dropped so that the log holds just what
    // Tab does. The item that loses the focus reports before the one that gains it.
    log->clear();
    driver.Press(form, formsdriver::Key::kTab);
    EXPECT_THAT(*log, ElementsAre("ItemFocus 1001 out", "ItemFocus 1 in"));
    form.Close();
}

// The high word becomes part of the id: 5 * 65536 + 1001 is 328681. The search compares the whole
// id, so the plain 1001 no longer finds the item, although the control's own number fills the low
// word.
TEST_F(FormLifecycleTest, RowIdsInTheHighWordFindTheirItem) {
    RecordingForm form(log, kSample);
    auto* item = dynamic_cast<FrmItemType*>(FindFormItem(form.Internal(), 1001));
    ASSERT_NE(item, nullptr);
    item->SetIdHigh(5);
    EXPECT_EQ(item->Id(), 5u * 65536 + 1001);
    EXPECT_EQ(FindFormItem(form.Internal(), 5 * 65536 + 1001), item);
    EXPECT_EQ(FindFormItem(form.Internal(), 1001), nullptr);
    EXPECT_EQ(FindFormItem(form.Internal(), -1), nullptr);  // no menu
    EXPECT_NE(FindFormItem(form.Internal(), -2), nullptr);
    EXPECT_NE(FindFormItem(form.Internal(), -3), nullptr);
    form.Close();
}

// Item id 0 stands for the dialog itself, so the item calls read and set the form's own position
// and size. Events are handled before reading, to let the window take its new geometry.
TEST_F(FormLifecycleTest, FormShowsHidesAndMoves) {
    RecordingForm form(log, kSample);
    form.Hide();
    EXPECT_FALSE(driver.Visible(form, 0));
    form.Show();
    EXPECT_TRUE(driver.Visible(form, 0));
    form.Move(30, 40);
    driver.ProcessEvents();
    EXPECT_EQ(form.GetItemX(0, 0), 30);
    EXPECT_EQ(form.GetItemY(0, 0), 40);
    form.ResizeItem(0, 400, 300);
    driver.ProcessEvents();
    EXPECT_EQ(form.GetItemWidth(0), 400);
    EXPECT_EQ(form.GetItemHeight(0), 300);
    form.Close();
}

// Uses a copy of the sample template with both scroll bar styles added, under an id of its own so
// that the original stays as it is for other tests.
TEST_F(FormLifecycleTest, DialogScrollBarsReportAsItemsMinusTwoAndMinusThree) {
    win::DialogTemplate scrolled = *win::FindDialogTemplate(kSample);
    scrolled.id = 505;
    scrolled.style |= win::WS_VSCROLL | win::WS_HSCROLL;
    win::RegisterDialogTemplate(scrolled);
    RecordingForm form(log, 505);
    driver.Scroll(form, static_cast<uint32_t>(-2), QAbstractSlider::SliderSingleStepSub);
    driver.Scroll(form, static_cast<uint32_t>(-2), QAbstractSlider::SliderSingleStepAdd);
    driver.Scroll(form, static_cast<uint32_t>(-3), QAbstractSlider::SliderPageStepSub);
    driver.Scroll(form, static_cast<uint32_t>(-3), QAbstractSlider::SliderPageStepAdd);
    driver.Scroll(form, static_cast<uint32_t>(-2), QAbstractSlider::SliderToMaximum);  // not reported
    // The drag passes 30 and ends at 40, and one entry with the final position is expected. The
    // last number in the entries tells the kinds of movement apart: 1 and 0 for a step back and
    // forward, 3 and 2 for a page back and forward, 4 for the drag.
    driver.DragThumb(form, static_cast<uint32_t>(-2), {30, 40});
    EXPECT_THAT(*log, ElementsAre("ItemSelect -2 0 1", "ItemSelect -2 0 0", "ItemSelect -3 0 3",
                                  "ItemSelect -3 0 2", "ItemSelect -2 40 4"));
    EXPECT_EQ(driver.Position(form, static_cast<uint32_t>(-2)), 0);  // the bar waits for the form
    // The bar stood at 0 even after the drag to 40. A form that wants it to follow has to set the
    // position itself, as here.
    form.SetItemInt(static_cast<uint32_t>(-2), 25, -1);
    EXPECT_EQ(driver.Position(form, static_cast<uint32_t>(-2)), 25);
    form.Close();
}

// The form object and its window have separate lifetimes. The test owns the child, but the child's
// window lies inside the parent's and goes with it, so the child must notice the loss and turn its
// calls into no-ops.
TEST_F(FormLifecycleTest, EmbeddedFormOutlivingItsParentLosesItsWindowSafely) {
    auto parent = std::make_unique<RecordingForm>(log, kResizable);
    auto child = std::make_unique<RecordingForm>(log, kEmbedded, nullptr, parent.get(), true);
    ASSERT_TRUE(child->HasWindow());
    parent->Close();  // closes the child too
    parent.reset();   // the parent's window takes the embedded window with it
    EXPECT_FALSE(child->HasWindow());
    child->SetItemText(1201, "gone", -1);  // no window: nothing happens
    EXPECT_EQ(child->GetItemWidth(0), 0);
    // Deleted last on purpose: the destructor has to cope with a window that is already gone.
    child.reset();
}

// An item that takes part in drag and drop and logs it.
class DropItem : public FrmItemType {
public:
    // Takes its id from the control window and passes no definition. The accepts flag fixes what
    // DragOver answers for the item's whole life.
    DropItem(Formintl* form, win::ControlWindow* window, std::shared_ptr<std::vector<std::string>> log,
             bool accepts)
        : FrmItemType(form, window, window->Id(), nullptr), log_(std::move(log)), accepts_(accepts) {}
    void DragLeave() override { Log("leave"); }
    // Returning false refuses the drag. The entry is written either way, so a refusal shows in the
    // log as an "over" with no "leave" after it.
    bool DragOver(int32_t, int32_t, const uint32_t payload[2]) override {
        Log("over " + std::to_string(payload[0]) + "/" + std::to_string(payload[1]));
        return accepts_;
    }
    void Drop(int32_t, int32_t, const uint32_t payload[2]) override {
        Log("drop " + std::to_string(payload[0]));
    }

private:
    void Log(const std::string& what) { log_->push_back(std::to_string(Id()) + " " + what); }
    std::shared_ptr<std::vector<std::string>> log_;
    bool accepts_;
};

TEST_F(FormLifecycleTest, DragPassesOverItemsAndDropsOnTheOneUnderTheMouse) {
    RecordingForm form(log, kResizable);
    win::DialogWindow* window = form.Internal()->Window();
    // The middle of the control's rectangle, a point well inside it, so that one step to the side
    // still hits the same control.
    auto center = [&](uint32_t id) {
        win::Rect r;
        for (win::ControlWindow* c : window->Controls())
            if (c->Id() == id) r = c->GetRect();
        return std::pair<int, int>((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    std::unique_ptr<DropItem> list, button;
    for (win::ControlWindow* c : window->Controls()) {
        if (c->Id() == 1302) list = std::make_unique<DropItem>(form.Internal(), c, log, true);
        if (c->Id() == 1303) button = std::make_unique<DropItem>(form.Internal(), c, log, false);
    }
    auto [lx, ly] = center(1302);
    auto [bx, by] = center(1303);

    form.Internal()->BeginDrag(0, 0, 7, 8);
    driver.MouseMove(form, lx, ly);
    driver.MouseMove(form, lx + 1, ly);  // still over the list
    driver.MouseMove(form, bx, by);      // the list is left; the button refuses
    driver.MouseMove(form, lx, ly);
    driver.MouseUp(form, bx, by);  // dropped on the button, although it refused the drag-over
    // The button refused, so moving from it back to the list logs no "1303 leave". The list had
    // accepted and is therefore left twice. The release goes straight to a drop, without another
    // "over" for the button, and Drop logs just the first of the two payload numbers, 7.
    EXPECT_THAT(*log, ElementsAre("1302 over 7/8", "1302 over 7/8", "1302 leave", "1303 over 7/8",
                                  "1302 over 7/8", "1302 leave", "1303 drop 7"));
    EXPECT_FALSE(form.Internal()->Dragging());
    log->clear();
    driver.MouseMove(form, lx, ly);  // no drag: nothing
    EXPECT_TRUE(log->empty());
    // The test made these items itself, and they were built on the form and its controls, so they
    // go before the form closes.
    list.reset();
    button.reset();
    form.Close();
}

constexpr uint32_t kMenuDialog = 506;

// Adds a menu to a copy of the sample dialog. The entries are built from the inside out because
// each menu takes its children by value. Exit starts grayed, and Help is a command placed directly
// in the bar.
void RegisterMenuDialog() {
    win::DialogTemplate t = *win::FindDialogTemplate(kSample);
    t.id = kMenuDialog;
    win::MenuTemplate open{"&Open", 40001, 0, {}};
    win::MenuTemplate separator{"", 0, win::MF_SEPARATOR, {}};
    win::MenuTemplate exit{"E&xit", 40002, win::MF_GRAYED, {}};
    win::MenuTemplate file{"&File", 0, 0, {open, separator, exit}};
    win::MenuTemplate help{"&Help", 40003, 0, {}};
    t.menu = {file, help};
    win::RegisterDialogTemplate(t);
}

// Choosing a menu command hands over the changed text first, just as Enter does, so a command that
// reads the edit's value does not work with an old one.
TEST_F(FormLifecycleTest, MenuCommandsCommitTheFocusedEditFirst) {
    RegisterMenuDialog();
    RecordingForm form(log, kMenuDialog);
    form.onAction = [](uint32_t) { return true; };
    // The controls sit in the client area below the menu bar.
    EXPECT_GT(driver.Widget(form, 1001)->mapTo(driver.DialogWidget(form), QPoint(0, 0)).y(),
              form.GetItemY(1001, 0));
    driver.Type(form, 1001, "abc");
    driver.ChooseMenu(form, 40001);
    driver.ChooseMenu(form, 40002);  // grayed: nothing
    EXPECT_THAT(*log, ElementsAre("ItemChange 1001 'abc' 3", "Action 40001"));
    form.Close();
}

TEST_F(FormLifecycleTest, MenuItemOperationsByCommandId) {
    RegisterMenuDialog();
    RecordingForm form(log, kMenuDialog);
    // As item id, -1 means the menu, and the last argument of the item calls then picks the
    // command by its id.
    const uint32_t menu = static_cast<uint32_t>(-1);
    form.EnableItem(menu, true, 40002);
    EXPECT_TRUE(driver.MenuAction(form, 40002)->isEnabled());
    form.EnableItem(menu, false, 40001);
    EXPECT_FALSE(driver.MenuAction(form, 40001)->isEnabled());
    form.SetItemText(menu, "&Open...", 40001);  // a new text stays grayed
    EXPECT_EQ(driver.MenuAction(form, 40001)->text(), "&Open...");
    EXPECT_FALSE(driver.MenuAction(form, 40001)->isEnabled());
    form.SetItemInt(menu, 1, 40003);
    EXPECT_TRUE(driver.MenuAction(form, 40003)->isChecked());
    // Command 40003 was checked just above. If index 0 reached it or the whole menu, the mark
    // would be lost, so the check below shows that the call did nothing.
    form.SetItemInt(menu, 0, 0);  // index 0 and below are ignored by Enable and SetInt
    form.EnableItem(menu, false, 0);
    EXPECT_TRUE(driver.MenuAction(form, 40003)->isChecked());
    form.ClearItem(menu, -1);  // Clear ignores negative indexes only
    EXPECT_NE(driver.MenuAction(form, 40003), nullptr);
    // Clearing a command removes it from the menu instead of emptying its text, so looking it up
    // afterwards gives null.
    form.ClearItem(menu, 40003);
    EXPECT_EQ(driver.MenuAction(form, 40003), nullptr);
    form.Close();

    RecordingForm plain(log, kSample);  // no menu: the item does not exist
    EXPECT_EQ(FindFormItem(plain.Internal(), -1), nullptr);
    plain.Close();
}

// The same Ctrl+O goes to two forms, both with the focus in their edit. The form with the menu
// turns it into action 40001, and the one without logs nothing.
TEST_F(FormLifecycleTest, AcceleratorsReachOnlyFormsWithAMenu) {
    RegisterMenuDialog();
    win::RegisterAcceleratorTable(1, {{'O', win::FCONTROL, 40001}, {win::VK_F1, 0, 40003}});
    RecordingForm withMenu(log, kMenuDialog);
    withMenu.onAction = [](uint32_t) { return true; };
    driver.Focus(withMenu, 1001);
    driver.PressKey(withMenu, Qt::Key_O, Qt::ControlModifier);
    driver.PressKey(withMenu, Qt::Key_F1, Qt::NoModifier);
    EXPECT_THAT(*log, ElementsAre("Action 40001", "Action 40003"));

    log->clear();
    RecordingForm withoutMenu(log, kSample);
    driver.Focus(withoutMenu, 1001);
    driver.PressKey(withoutMenu, Qt::Key_O, Qt::ControlModifier);  // dropped: the form has no menu
    EXPECT_TRUE(log->empty());
    // The tables are shared by the whole program, so they are cleared to keep these keys out of
    // later tests.
    win::ClearAcceleratorTables();
    withMenu.Close();
    withoutMenu.Close();
}

}  // namespace
