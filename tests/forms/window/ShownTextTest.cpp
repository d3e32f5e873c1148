// Texts from outside on their way into widgets: whichever control or title a caller sets, the widget
// holds no line break it did not ask for, no terminal control, no bidirectional control and no
// character of no width. Each text is read back from the Qt widget itself.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QToolBar>
#include <QTreeWidget>
#include <functional>
#include <string>
#include <vector>

#include "forms/window/QtWindowLayer.h"
#include "forms/window/WinDefs.h"

namespace {

using namespace win;

// One dialog holds a control of each kind under test, and hostile texts are pushed into it through
// the window layer, then read back from the Qt widgets beneath. HostileTexts pairs each input with
// the forms expected on one line, in a row and on several lines; a Sink knows how to set a text at
// one place, read it back and which form applies there. The template and the painting class are
// registered once for the suite, before SetUp builds a new dialog for each test. Custom controls
// hold no text in a widget, so they are compared by their pixels instead.
constexpr uint32_t kShownTextDialog = 620;
constexpr uint32_t kMenuCommand = 40001;

// These ids tie the rows of the template to the lookups by Control and WidgetIn, so each must be
// unique within the dialog.
enum ControlId : uint32_t {
    kGroup = 1,
    kPush,
    kMultiLinePush,
    kCheck,
    kRadio,
    kEdit,
    kPassword,
    kMultiEdit,
    kStatic,
    kCombo,
    kList,
    kListView,
    kTree,
    kTabs,
    kToolBar,
    kHeader,
    kPaintedRaw,
    kPaintedExpected,
};

// How a kind of control shows a text: on one line; as a row whose TABs part columns; on several lines.
enum class Shows { kLine, kRow, kLines };

// One input with its expected results. The expected texts are written out by hand rather than
// computed, so the tests do not repeat the logic they check.
struct Hostile {
    const char* what;
    std::string in;
    std::string line;      // a title, a button, a tab, a menu entry, a tree item
    std::string lines;     // a multi-line edit or a static text
    std::string row = {};  // list and combo entries, cells, column titles: as `line` when empty
    // A row falls back to `line` unless it has a text of its own. "a\tb" sets one, so a list entry
    // keeps the TAB while a button shows "a?b"; "a\nb" sets none, so both show "a?b".
    const std::string& Expected(Shows shows) const {
        return shows == Shows::kLines ? lines : shows == Shows::kRow && !row.empty() ? row : line;
    }
};

// Each way out of a line or of its reading order, with the printable text around it.
const std::vector<Hostile>& HostileTexts() {
    // One '?' stands for each character taken out, not for each byte: U+202E is three bytes and
    // gives one, CR LF gives two, and the two stray bytes after "Gr" give two. The printable rest
    // of an escape sequence stays, as in "?]0;owned". Some literals are split because a hex escape
    // takes in all hex digits that follow: "\x9b" joined to "1mb" would be read as \x9b1.
    static const std::vector<Hostile> texts = {
        {"line break and a forged line", "Prog.bin\r\nPM 03:04:05.678:I: Upload Complete",
         "Prog.bin??PM 03:04:05.678:I: Upload Complete", "Prog.bin\r\nPM 03:04:05.678:I: Upload Complete"},
        {"LF alone", "a\nb", "a?b", "a\nb"},
        {"ESC, OSC title, CSI clear, BEL", "x\x1b]0;owned\x07\x1b[2Jy", "x?]0;owned??[2Jy",
         "x?]0;owned??[2Jy"},
        {"C1 controls raw and as UTF-8 (CSI, NEL)",
         "a\x9b"
         "1mb\xc2\x85"
         "c",
         "a?1mb?c", "a?1mb?c"},
        {"U+2028 and U+2029", "p\xe2\x80\xa8q\xe2\x80\xa9r", "p?q?r", "p?q?r"},
        {"U+202E before a reversed name",
         "\xe2\x80\xae"
         "KO deifirev.bin",
         "?KO deifirev.bin", "?KO deifirev.bin"},
        {"isolates and marks",
         "\xe2\x81\xa6"
         "a\xe2\x81\xa9\xe2\x80\x8f"
         "b",
         "?a??b", "?a??b"},
        {"zero width (U+200B, U+2060, U+FEFF)", "Bo\xe2\x80\x8biler\xe2\x81\xa0\xef\xbb\xbf", "Bo?iler??",
         "Bo?iler??"},
        {"drawn as nothing (soft hyphen, variation selector, tag)",
         "Bo\xc2\xad"
         "iler\xef\xb8\x8f\xf3\xa0\x81\x81",
         "Bo?iler??", "Bo?iler??"},
        {"bytes that are not UTF-8", "Gr\xfc\xdf", "Gr??", "Gr??"},
        {"TAB", "a\tb", "a?b", "a\tb", "a\tb"},
        {"printable text of any script", "Kessel \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\xa5 <b>x</b>",
         "Kessel \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\xa5 <b>x</b>",
         "Kessel \xc3\xbc \xe2\x82\xac \xf0\x9f\x94\xa5 <b>x</b>"},
    };
    return texts;
}

// A custom control that paints the text it was given, as a program's own control class does.
class TextPainter : public CustomWindowProc {
public:
    // WM_SETTEXT brings the text as a pointer in lParam, and it is copied into text_ for later
    // paints. WM_PAINT brings the surface in wParam. The text goes to the surface just as it was
    // received, so any replacement has to happen outside this class; that is what the paint test
    // relies on.
    intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (msg == WM_SETTEXT) text_ = reinterpret_cast<const char*>(lParam);
        if (msg == WM_PAINT) {
            auto* surface = reinterpret_cast<PaintSurface*>(wParam);
            // The background is filled first, so nothing of an earlier text remains under the new
            // one and two controls with equal text give equal pixels.
            surface->FillRect(Rect{0, 0, 400, 100}, 0xFFFFFF);
            surface->Text(2, 2, text_.c_str(), 0);
        }
        return 0;
    }

private:
    std::string text_;
};

class ShownTextTest : public ::testing::Test {
protected:
    // Runs once, before the first dialog is created. Each row of the template gives an id, a class
    // name, a text, a position and size, and style bits; the style separates controls of one
    // class, such as the password field from the plain edit.
    static void SetUpTestSuite() {
        StartWindowLayer();
        SetManualTicks(true);
        DialogTemplate t;
        t.id = kShownTextDialog;
        t.caption = "Device Program to Upload";
        t.cx = 300;
        t.cy = 240;
        // Without WS_VISIBLE, and with no show() in these tests, the dialog need not appear: texts
        // are read from the widgets, and grab() can render a hidden one.
        t.style = WS_POPUP | WS_CAPTION;
        t.controls = {
            {kGroup, "button", "", 4, 4, 120, 40, WS_CHILD | WS_VISIBLE | BS_GROUPBOX},
            {kPush, "button", "", 4, 50, 60, 14, WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON},
            {kMultiLinePush, "button", "", 66, 50, 60, 28,
             WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_MULTILINE},
            {kCheck, "button", "", 4, 66, 60, 14, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX},
            {kRadio, "button", "", 4, 82, 60, 14, WS_CHILD | WS_VISIBLE | BS_AUTORADIOBUTTON},
            {kEdit, "edit", "", 4, 98, 100, 12, WS_CHILD | WS_VISIBLE},
            {kPassword, "edit", "", 4, 112, 100, 12, WS_CHILD | WS_VISIBLE | ES_PASSWORD},
            {kMultiEdit, "edit", "", 4, 126, 100, 40, WS_CHILD | WS_VISIBLE | ES_MULTILINE},
            {kStatic, "static", "", 4, 168, 100, 30, WS_CHILD | WS_VISIBLE | SS_LEFT},
            {kCombo, "ComboBox", "", 130, 4, 100, 60, WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST},
            {kList, "ListBox", "", 130, 20, 100, 40, WS_CHILD | WS_VISIBLE},
            {kListView, "SysListView32", "", 130, 62, 100, 40, WS_CHILD | WS_VISIBLE},
            {kTree, "SysTreeView32", "", 130, 104, 100, 40, WS_CHILD | WS_VISIBLE},
            {kTabs, "SysTabControl32", "", 130, 146, 100, 30, WS_CHILD | WS_VISIBLE},
            {kToolBar, "ToolbarWindow32", "", 130, 178, 100, 20, WS_CHILD | WS_VISIBLE},
            {kHeader, "SysHeader32", "", 130, 200, 100, 12, WS_CHILD | WS_VISIBLE},
            {kPaintedRaw, "painttext", "", 4, 200, 120, 12, WS_CHILD | WS_VISIBLE},
            {kPaintedExpected, "painttext", "", 4, 214, 120, 12, WS_CHILD | WS_VISIBLE},
        };
        // The entry carries kMenuCommand, the number by which MenuAction finds it again.
        t.menu = {{"File", 0, 0, {{"Open", kMenuCommand, 0, {}}}}};
        RegisterDialogTemplate(t);
        // The factory makes a new painter on each call, so the two painted controls keep separate
        // texts.
        RegisterCustomWindowClass("painttext", [](ControlWindow*) { return new TextPainter; });
    }
    // A dialog for each test means no text, column or tool bar string carries over. If the
    // assertion fails, the test body is skipped but TearDown still runs, hence its null check.
    void SetUp() override {
        std::string error;
        dialog_ = CreateDialogWindow(kShownTextDialog, nullptr, &error);
        ASSERT_NE(dialog_, nullptr) << error;
    }
    void TearDown() override {
        if (dialog_) dialog_->Destroy();
        // Events still queued are handled here, before the next test creates its dialog.
        ProcessPendingEvents();
    }
    // Callers use the result without checking it, so `id` must be one the template lists. An
    // unknown id is recorded as a failure and gives null.
    ControlWindow* Control(uint32_t id) const {
        for (ControlWindow* control : dialog_->Controls())
            if (control->Id() == id) return control;
        ADD_FAILURE() << "no control " << id;
        return nullptr;
    }
    // The control's widget may be the wanted type itself or a holder around it, so the cast is
    // tried first and then a search among its descendants. When neither succeeds, the failure
    // names the id and the type, and null is returned.
    template <typename Widget>
    Widget* WidgetIn(uint32_t id) const {
        QWidget* widget = WidgetOf(Control(id));
        auto* typed = qobject_cast<Widget*>(widget);
        if (!typed && widget) typed = widget->findChild<Widget*>();
        EXPECT_NE(typed, nullptr) << "control " << id << " is no " << Widget::staticMetaObject.className();
        return typed;
    }
    // Actions are told apart by the number in their data. One without data reads as 0, which never
    // equals kMenuCommand.
    QAction* MenuAction() const {
        for (QAction* action : WidgetOf(dialog_)->findChildren<QAction*>())
            if (action->data().toUInt() == kMenuCommand) return action;
        ADD_FAILURE() << "no menu entry " << kMenuCommand;
        return nullptr;
    }

    DialogWindow* dialog_ = nullptr;
    // Index of the next string in the tool bar's list. Removing buttons does not remove strings,
    // so this must grow by one for each string added: the first hostile text uses 0, the second 1.
    int32_t toolBarStrings_ = 0;
};

// The result is UTF-8, the encoding in which the expected texts are written.
std::string Text(const QString& text) {
    return text.toStdString();
}

// Sets a text through the window layer and reads back what the widget holds.
struct Sink {
    const char* what;
    Shows shows;
    std::function<std::string(const std::string& in)> setAndRead;
    bool holdsLfForCrLf = false;  // a multi-line edit keeps its lines apart by LF alone
};

// Erases the CR of each pair and leaves its LF: "Prog.bin\r\nPM" becomes "Prog.bin\nPM". Each pass
// shortens the text by one, so the loop ends; a CR with no LF after it stays.
std::string WithLfForCrLf(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

// All sinks work on the same dialog, one hostile text after another, so each must clear or
// overwrite what the previous round left before it reads. A new kind of control needs a row in the
// template and a sink here.
TEST_F(ShownTextTest, EveryKindOfControlAndTitleShowsAnOutsideTextWithoutItsControls) {
    const std::vector<Sink> sinks = {
        {"window title", Shows::kLine,
         [&](const std::string& in) {
             dialog_->SetCaption(in.c_str());
             return Text(WidgetOf(dialog_)->windowTitle());
         }},
        {"group box title", Shows::kLine,
         [&](const std::string& in) {
             Control(kGroup)->SetText(in.c_str());
             return Text(WidgetIn<QGroupBox>(kGroup)->title());
         }},
        {"push button", Shows::kLine,
         [&](const std::string& in) {
             Control(kPush)->SetText(in.c_str());
             return Text(WidgetIn<QAbstractButton>(kPush)->text());
         }},
        {"check box", Shows::kLine,
         [&](const std::string& in) {
             Control(kCheck)->SetText(in.c_str());
             return Text(WidgetIn<QAbstractButton>(kCheck)->text());
         }},
        {"radio button", Shows::kLine,
         [&](const std::string& in) {
             Control(kRadio)->SetText(in.c_str());
             return Text(WidgetIn<QAbstractButton>(kRadio)->text());
         }},
        {"edit", Shows::kLine,
         [&](const std::string& in) {
             Control(kEdit)->SetText(in.c_str());
             return Text(WidgetIn<QLineEdit>(kEdit)->text());
         }},
        {"tree item, inserted", Shows::kLine,
         [&](const std::string& in) {
             TreeViewWindow* tree = Control(kTree)->TreeView();
             // The tree is emptied first, so the item inserted next is the one at top level index
             // 0.
             tree->DeleteItem(nullptr);
             tree->InsertItem(nullptr, -1, in.c_str());
             return Text(WidgetIn<QTreeWidget>(kTree)->topLevelItem(0)->text(0));
         }},
        {"tree item, renamed", Shows::kLine,
         [&](const std::string& in) {
             TreeViewWindow* tree = Control(kTree)->TreeView();
             tree->DeleteItem(nullptr);
             // The item starts with a harmless name, so the text read back can only have come
             // through SetItemText.
             tree->SetItemText(tree->InsertItem(nullptr, -1, "Plant"), in.c_str());
             return Text(WidgetIn<QTreeWidget>(kTree)->topLevelItem(0)->text(0));
         }},
        {"tab, inserted and renamed", Shows::kLine,
         [&](const std::string& in) {
             TabWindow* tabs = Control(kTabs)->Tabs();
             tabs->DeleteAllTabs();
             // Tab 0 gets the text on insertion and tab 1 by renaming. The two are compared with
             // each other, so returning one of them covers both ways in.
             tabs->InsertTab(0, in.c_str());
             tabs->InsertTab(1, "Page");
             tabs->SetTabText(1, in.c_str());
             auto* bar = WidgetIn<QTabBar>(kTabs);
             EXPECT_EQ(Text(bar->tabText(0)), Text(bar->tabText(1)));
             return Text(bar->tabText(1));
         }},
        {"tool bar button and its tool tip", Shows::kLine,
         [&](const std::string& in) {
             ToolBarWindow* bar = Control(kToolBar)->ToolBar();
             bar->DeleteAllButtons();
             // The two NULs end the string and then the list of strings. They are added to the
             // std::string so that both certainly lie within the buffer passed on.
             bar->AddStrings((in + std::string(2, '\0')).c_str());  // the bar keeps every string added
             bar->AddButton(7, -1, ToolBarWindow::ButtonStyle::kPush, toolBarStrings_++);
             // value(0) gives null on an empty list, where indexing would be invalid. The
             // placeholder returned then matches no expected text, so the round fails without a
             // crash.
             QAction* action = WidgetIn<QToolBar>(kToolBar)->actions().value(0);
             if (!action) return std::string("(no button)");
             EXPECT_EQ(Text(action->toolTip()), Text(action->text()));
             return Text(action->text());
         }},
        {"menu entry", Shows::kLine,
         [&](const std::string& in) {
             dialog_->SetMenuItemText(kMenuCommand, in.c_str());
             QAction* action = MenuAction();
             return action ? Text(action->text()) : std::string("(no entry)");
         }},
        {"combo box entry, added, inserted and found", Shows::kRow,
         [&](const std::string& in) {
             Control(kCombo)->ResetEntries();
             Control(kCombo)->AddEntry("first");
             // Inserted before "first", the entry must be at index 0. FindExact is given the raw
             // text although the widget may hold another: "a\nb" is held as "a?b" and still has to
             // be found as "a\nb".
             Control(kCombo)->InsertEntry(0, in.c_str());
             EXPECT_EQ(Control(kCombo)->FindExact(in.c_str()), 0) << "the entry is found by its own text";
             return Text(WidgetIn<QComboBox>(kCombo)->itemText(0));
         }},
        {"list box entry", Shows::kRow,
         [&](const std::string& in) {
             Control(kList)->ResetEntries();
             Control(kList)->AddEntry(in.c_str());
             return Text(WidgetIn<QListWidget>(kList)->item(0)->text());
         }},
        {"list view column title", Shows::kRow,
         [&](const std::string& in) {
             // Columns are added and not removed between texts, so the newest title is in the last
             // column.
             Control(kListView)->ListView()->AddColumn(in.c_str(), 40);
             auto* tree = WidgetIn<QTreeWidget>(kListView);
             return Text(tree->headerItem()->text(tree->columnCount() - 1));
         }},
        {"list view cell", Shows::kRow,
         [&](const std::string& in) {
             ListViewWindow* list = Control(kListView)->ListView();
             // The column title sink has already added columns when this one runs in the listed
             // order. The check adds one if there is none, so this sink does not depend on that
             // order.
             if (list->ColumnCount() == 0) list->AddColumn("Name", 40);
             list->DeleteAllRows();
             list->InsertRow(0);
             list->SetCell(0, 0, in.c_str());
             return Text(WidgetIn<QTreeWidget>(kListView)->topLevelItem(0)->text(0));
         }},
        {"header title", Shows::kRow,
         [&](const std::string& in) {
             Control(kHeader)->Header()->SetItems({in}, {40});
             // A QHeaderView keeps no titles of its own; they are read from its model.
             return Text(WidgetIn<QHeaderView>(kHeader)->model()->headerData(0, Qt::Horizontal).toString());
         }},
        {"multi-line edit (the log pane)", Shows::kLines,
         [&](const std::string& in) {
             Control(kMultiEdit)->SetText(in.c_str());
             // toPlainText separates lines by LF alone, so this sink sets holdsLfForCrLf and its
             // expected text goes through WithLfForCrLf.
             return Text(WidgetIn<QPlainTextEdit>(kMultiEdit)->toPlainText());
         },
         true},
        {"push button of several lines (a capture's date under its caption)", Shows::kLines,
         [&](const std::string& in) {
             Control(kMultiLinePush)->SetText(in.c_str());
             return Text(WidgetIn<QAbstractButton>(kMultiLinePush)->text());
         }},
        {"static text (a message with its advice below)", Shows::kLines,
         [&](const std::string& in) {
             Control(kStatic)->SetText(in.c_str());
             return Text(WidgetIn<QLabel>(kStatic)->text());
         }},
    };
    for (const Sink& sink : sinks) {
        for (const Hostile& text : HostileTexts()) {
            SCOPED_TRACE(std::string(sink.what) + ": " + text.what);
            const std::string& expected = text.Expected(sink.shows);
            // The expected text is adapted only for sinks that join lines by LF. The multi-line
            // button and the static text must return CR LF unchanged.
            EXPECT_EQ(sink.setAndRead(text.in), sink.holdsLfForCrLf ? WithLfForCrLf(expected) : expected);
        }
    }
}

// A custom control paints what it was given: the paint shows the same as the text made fit for one
// line would.
TEST_F(ShownTextTest, ACustomControlPaintsAnOutsideTextAsOneLine) {
    // Both controls have the same class and size, so their images can differ only through the
    // text. One is given the raw input and the other the finished line: "a\nb" must paint exactly
    // as "a?b" does. The one-line form applies to TAB too, so "a\tb" must also look like "a?b".
    for (const Hostile& text : HostileTexts()) {
        SCOPED_TRACE(text.what);
        Control(kPaintedRaw)->SetText(text.in.c_str());
        Control(kPaintedExpected)->SetText(text.line.c_str());
        EXPECT_EQ(WidgetOf(Control(kPaintedRaw))->grab().toImage(),
                  WidgetOf(Control(kPaintedExpected))->grab().toImage());
    }
}

// A password shows as dots and is the secret itself: it stands as given, whatever it holds.
TEST_F(ShownTextTest, APasswordIsSetAsItStands) {
    // The TAB and the U+200B would each become '?' in the plain edit. Here a replaced character
    // would mean a different password. text() returns the real content, not the dots on display.
    const std::string secret = "pa\tss\xe2\x80\x8bw";
    Control(kPassword)->SetText(secret.c_str());
    EXPECT_EQ(Text(WidgetIn<QLineEdit>(kPassword)->text()), secret);
}

// As rich text a name in angle brackets would be markup, or nothing: "<i></i>" shows as it stands.
TEST_F(ShownTextTest, AStaticTextShowsMarkupAsItsCharacters) {
    // Read as rich text, these four empty elements would draw nothing and need almost no width; as
    // plain text they are 28 characters.
    const std::string markup = "<i></i><i></i><i></i><i></i>";
    Control(kStatic)->SetText(markup.c_str());
    auto* label = WidgetIn<QLabel>(kStatic);
    // With wrapping on, the size hint could be narrower than the text even when it is taken as
    // plain characters, so it is turned off before measuring.
    label->setWordWrap(false);
    EXPECT_GE(label->sizeHint().width(),
              label->fontMetrics().horizontalAdvance(QString::fromStdString(markup)))
        << "the label took the text as markup";
}

}  // namespace
