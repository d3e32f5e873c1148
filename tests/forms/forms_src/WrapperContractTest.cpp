// One contract per control kind, through the driver: values set by every route, read back, the user's
// change simulated, and the callback the form receives.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <cmath>

#include "forms/forms_src/Cctrl.h"
#include "forms/forms_src/FileTimeConvert.h"
#include "forms/forms_src/FormRegistry.h"
#include "forms/forms_src/Formintl.h"
#include "tests/forms/forms_src/TestDialogs.h"
#include "tests/support/formsdriver/FormsDriver.h"

namespace {

using namespace testdialogs;
using ::testing::ElementsAre;
using Strings = std::vector<std::string>;

// The nullptr ends the list. The combo box and list box tests expect exactly the three strings
// before it as rows, so a new entry goes ahead of it and changes those expectations too.
const char* const kComboTexts[] = {"alpha", "beta", "gamma", nullptr};
const char* const kListTexts[] = {"row0", "row1", "row2", nullptr};

// The definitions sit at namespace scope because kDefs stores their addresses and the form of each
// test is built from that one table.
ComboItemDef comboDef(2030, kComboTexts, 0);
ListBoxItemDef listDef(2040, kListTexts, 0);
// The 1 makes 2023 report after each typed character; 2020, which has no definition in kDefs,
// reports once the focus leaves it.
EditItemDef commitOnChange(2023, 1, 0);
// Setting 2013 clears the other buttons from 2011 to 2014, which is how the radio test loses its
// check on 2011.
RadioRangeItemDef radioRange(2013, 2011, 2014, 0);
ProgressItemDef progressDef(2050, 0, 200, 5, 0);
UpDownItemDef upDownDef(2051, -10, 10, 0);
// The second argument sets these two sliders apart: with 0 a drag over 10, 20 and 30 reports 30
// alone, with 1 a drag over 10 and 20 reports both.
SliderItemDef finalOnly(2052, 0, 0, 50, 5, 0);
SliderItemDef tracking(2053, 1, 0, 100, 10, 0);
// With a range argument of 100 and a page of 10, going to the maximum asks for position 90,
// because the page takes up the end of the range.
ScrlBarItemDef scrollDef(2054, 100, 10, 0);
ButtonImageItemDef pushImages(2001, 700, 703, 0);
ProgressItemDef customProgressDef(2080, 0, 100, 1, 0);
// 77 is handed to the control object's Attach, where RecordingCctrl picks it up.
CctrlItemDef cctrlDef(2081, 77, 0);
// Closed by nullptr like the text tables. Ids missing here, such as 2020, 2031 and 2041, run
// without a definition, and some tests rely on that default behaviour.
const ItemDef* const kDefs[] = {&comboDef,          &listDef,   &commitOnChange, &radioRange, &progressDef,
                                &upDownDef,         &finalOnly, &tracking,       &scrollDef,  &pushImages,
                                &customProgressDef, &cctrlDef,  nullptr};

// QBuffer writes straight into `bytes`, so the array holds the encoded picture without a temporary
// file.
QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A picture of one solid colour lets a test check whichever pixel it likes. ASSERT_TRUE needs a
// void function, and on failure it leaves this helper, not its caller.
void RegisterImage(win::ImageKind kind, uint32_t id, QColor color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray png = Png(image);
    ASSERT_TRUE(win::RegisterImageResource(kind, id, reinterpret_cast<const unsigned char*>(png.constData()),
                                           static_cast<size_t>(png.size())));
}

// Expected times go through PickerTimeToFileTime so that they can be compared directly with the
// 64-bit values the date controls report. The check is an EXPECT because ASSERT cannot be used in
// a function that returns a value.
int64_t FileTimeOf(int year, int month, int day, int hour, int minute, int second) {
    win::SystemTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    int64_t ft = 0;
    EXPECT_TRUE(PickerTimeToFileTime(t, &ft));
    return ft;
}

// Each test gets a new form and an empty log, so positions, texts and reports do not carry over.
// Callbacks arrive in the log as text, for example "ItemChange 2020 'hello' 5" for id, value and
// index, and the tests compare whole lines; a stray report therefore fails them as well.
class WrapperContractTest : public ::testing::Test {
protected:
    // Runs once, ahead of the first form, because the form needs its dialog template and the
    // button its images at construction.
    static void SetUpTestSuite() {
        RegisterTestDialogs();
        RegisterImage(win::ImageKind::kBitmap, 700, Qt::blue);
        RegisterImage(win::ImageKind::kBitmap, 703, Qt::gray);
        RegisterImage(win::ImageKind::kIcon, 701, Qt::red);
        // Pure green is the colour the bitmap control replaces, so the static bitmap test depends
        // on this exact value.
        RegisterImage(win::ImageKind::kBitmap, 702, QColor(0, 255, 0));
    }
    void SetUp() override {
        form = std::make_unique<RecordingForm>(log, kControls, kDefs);
        // Answering true keeps the form open after a command, so a test can go on using it after a
        // click.
        form->onAction = [](uint32_t) { return true; };
        ASSERT_TRUE(form->HasWindow());
    }
    // The form is closed before it is destroyed, and then the registry must be empty. This also
    // catches forms a test opens for itself, so those have to be closed inside the test.
    void TearDown() override {
        form->Close();
        form.reset();
        EXPECT_EQ(RegisteredFormCount(), 0);
    }
    // Gives null if the control is built on another Qt class than T; most callers dereference the
    // result at once, so T has to match.
    template <typename T>
    T* W(uint32_t id) {
        return qobject_cast<T*>(driver.Widget(*form, id));
    }

    // Members are destroyed in reverse order, so the form goes first, while the log it writes to
    // and the driver still exist.
    formsdriver::FormsDriver driver;
    std::shared_ptr<Strings> log = NewLog();
    std::unique_ptr<RecordingForm> form;
};

TEST_F(WrapperContractTest, PushButtonActsAndSwapsItsImageWhenDisabled) {
    driver.Click(*form, 2001);
    EXPECT_THAT(*log, ElementsAre("Action 2001"));
    // The cache key identifies the icon's contents, so a different key after disabling proves the
    // swap without comparing pixels.
    qint64 normal = W<QPushButton>(2001)->icon().cacheKey();
    form->EnableItem(2001, false, -1);
    EXPECT_FALSE(driver.Enabled(*form, 2001));
    EXPECT_NE(W<QPushButton>(2001)->icon().cacheKey(), normal);
    driver.ClickGreyed(*form, 2001);  // disabled: no command
    EXPECT_EQ(log->size(), 1u);
    form->EnableItem(2001, true, -1);
    form->SetItemInt(2001, 0, -1);  // image resource 0: no image
    EXPECT_TRUE(W<QPushButton>(2001)->icon().isNull());
}

TEST_F(WrapperContractTest, CheckBoxTogglesReportsAndIgnoresClicksWhileDisabled) {
    form->SetItemInt(2002, 1, -1);
    EXPECT_TRUE(driver.Checked(*form, 2002));
    EXPECT_TRUE(log->empty());  // set by the form: no report
    // The box starts checked, so the first click reports state 0 and the second state 1, which
    // leaves it checked again.
    driver.Click(*form, 2002);
    driver.Click(*form, 2002);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 2002 -1 0", "ItemSelect 2002 -1 1"));
    EXPECT_TRUE(driver.Checked(*form, 2002));

    log->clear();
    form->EnableItem(2003, false, -1);  // a bitmap box stays enabled but ignores clicks
    EXPECT_TRUE(driver.Enabled(*form, 2003));
    driver.Click(*form, 2003);
    EXPECT_TRUE(log->empty());
    EXPECT_FALSE(driver.Checked(*form, 2003));
    form->EnableItem(2002, false, -1);
    EXPECT_FALSE(driver.Enabled(*form, 2002));
}

TEST_F(WrapperContractTest, RadioButtonsCheckWithinTheirRange) {
    driver.Click(*form, 2011);
    EXPECT_THAT(*log, ElementsAre("ItemSelect 2011 -1 1"));
    // The click above checked 2011 so that this call has something to clear.
    form->SetItemInt(2013, 1, -1);  // 1101..1104 style range: only 2013 stays checked
    EXPECT_FALSE(driver.Checked(*form, 2011));
    EXPECT_TRUE(driver.Checked(*form, 2013));
    driver.Click(*form, 2012);  // an automatic radio button checks itself and clears its group
    EXPECT_TRUE(driver.Checked(*form, 2012));
    EXPECT_FALSE(driver.Checked(*form, 2013));
    EXPECT_EQ(log->back(), "ItemSelect 2012 -1 1");
    // Unchecking from the form is silent: the log still holds just the two user clicks, on 2011
    // and 2012.
    form->SetItemInt(2012, 0, -1);
    EXPECT_FALSE(driver.Checked(*form, 2012));
    EXPECT_EQ(log->size(), 2u);
}

TEST_F(WrapperContractTest, EditCommitsOnFocusLossOrOnEveryChange) {
    driver.Type(*form, 2020, "hello");
    EXPECT_TRUE(log->empty());
    // Moving the focus away is what commits the text. For an edit, the last number in the report
    // matches the text length: 5 for "hello", then 1 and 2 for "a" and "ab" below.
    driver.Focus(*form, 2021);
    EXPECT_THAT(*log, ElementsAre("ItemChange 2020 'hello' 5"));

    log->clear();
    driver.Type(*form, 2023, "ab");  // commit on every change
    EXPECT_THAT(*log, ElementsAre("ItemChange 2023 'a' 1", "ItemChange 2023 'ab' 2"));

    log->clear();
    // The typed text is still uncommitted when the form overwrites it with 42. Had the edit kept
    // its pending change, the focus move below would log a report.
    driver.Type(*form, 2021, "secret");
    EXPECT_EQ(W<QLineEdit>(2021)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(driver.Text(*form, 2021), "secret");
    form->SetItemInt(2021, 42, -1);  // a set text is not a user change: nothing to commit
    driver.Focus(*form, 2020);
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(driver.Text(*form, 2021), "42");
    // Index 0 leaves a single-line edit alone; -1 empties it.
    form->ClearItem(2021, 0);
    EXPECT_EQ(driver.Text(*form, 2021), "42");
    form->ClearItem(2021, -1);
    EXPECT_EQ(driver.Text(*form, 2021), "");
}

TEST_F(WrapperContractTest, MultiLineEditAppendKeepsTheLast100Lines) {
    // Index -2 appends on a new line, while -1, used further down, replaces the whole text.
    form->SetItemText(2022, "first", -2);
    EXPECT_EQ(driver.Text(*form, 2022), "\r\nfirst");  // appending to an empty edit starts a new line
    form->SetItemText(2022, "ignored", 5);             // other indexes change no text
    EXPECT_EQ(driver.Text(*form, 2022), "\r\nfirst");

    std::string lines = "line1";
    // The separator goes in front of each added line and none trails, so the text has exactly 99
    // lines, one below the limit.
    for (int i = 2; i <= 99; ++i) lines += "\r\nline" + std::to_string(i);
    form->SetItemText(2022, lines.c_str(), -1);
    auto* edit = W<QPlainTextEdit>(2022);
    EXPECT_EQ(edit->document()->blockCount(), 99);
    form->SetItemText(2022, "line100", -2);
    EXPECT_EQ(edit->document()->blockCount(), 100);  // 99 lines grow to 100
    form->SetItemText(2022, "line101", -2);
    EXPECT_EQ(edit->document()->blockCount(), 100);  // 100 stay 100, the oldest dropped
    std::string text = driver.Text(*form, 2022);
    // "line1" has been dropped, so the text opens with "line2" and its line break, 7 characters.
    // The tail is a line break of 2 plus "line101" of 7, hence the 9.
    EXPECT_EQ(text.substr(0, 7), "line2\r\n");
    EXPECT_EQ(text.substr(text.size() - 9), "\r\nline101");
}

TEST_F(WrapperContractTest, ComboBoxEntriesSelectionAndReports) {
    EXPECT_EQ(driver.Rows(*form, 2030), (Strings{"alpha", "beta", "gamma"}));
    EXPECT_EQ(driver.SelectedRows(*form, 2030), (std::vector<int>{0}));  // the first entry of the definition

    form->SetItemText(2030, "BETA", -1);  // exact match, ignoring case
    EXPECT_EQ(driver.SelectedRows(*form, 2030), (std::vector<int>{1}));
    form->SetItemText(2030, "zeta", -1);  // no match: no selection
    EXPECT_TRUE(driver.SelectedRows(*form, 2030).empty());
    // -2 appends, 0 inserts at the front, an index past the end such as 99 also appends, and an
    // unknown negative index such as -5 is ignored.
    form->SetItemText(2030, "delta", -2);
    form->SetItemText(2030, "first", 0);
    form->SetItemText(2030, "last", 99);
    form->SetItemText(2030, "nowhere", -5);
    EXPECT_EQ(driver.Rows(*form, 2030), (Strings{"first", "alpha", "beta", "gamma", "delta", "last"}));
    // Row 4 is "delta" by now, since "first" moved the original entries down by one.
    form->SetItemInt(2030, 4, -1);
    EXPECT_EQ(driver.SelectedRows(*form, 2030), (std::vector<int>{4}));
    form->SetItemInt(2030, 300, -14);  // the list width, not a selection
    EXPECT_EQ(driver.SelectedRows(*form, 2030), (std::vector<int>{4}));

    // Row 2 is "beta" after the insertion. The log has not been cleared before this point, so the
    // exact match also proves that the texts and selections set by the form reported nothing.
    driver.SelectRows(*form, 2030, {2});
    EXPECT_THAT(*log, ElementsAre("ItemSelect 2030 2 1", "ItemChange 2030 'beta' 2"));
    log->clear();
    driver.OpenDropDown(*form, 2030);
    EXPECT_THAT(*log, ElementsAre("Action 2030"));

    // An index of 0 or more removes that row, here "alpha", and takes six rows to five; -3 removes
    // them all.
    form->ClearItem(2030, 1);
    EXPECT_EQ(driver.Rows(*form, 2030).size(), 5u);
    form->ClearItem(2030, -3);
    EXPECT_TRUE(driver.Rows(*form, 2030).empty());
}

TEST_F(WrapperContractTest, ComboBoxFilledByTheFormSelectsByItsLiveEntries) {
    form->SetItemText(2031, "one", -2);
    form->SetItemText(2031, "two", -2);
    form->SelectItem(2031, 1);  // rows the form added itself count
    EXPECT_EQ(driver.SelectedRows(*form, 2031), (std::vector<int>{1}));
    form->SelectItem(2031, 5);  // out of range: nothing changes
    EXPECT_EQ(driver.SelectedRows(*form, 2031), (std::vector<int>{1}));

    log->clear();
    // Selecting row 1 put "two" into the edit field and the typed x lands behind it. The change
    // carries index -1 instead of a row.
    driver.Type(*form, 2031, "x");
    EXPECT_THAT(*log, ElementsAre("ItemChange 2031 'twox' -1"));
}

TEST_F(WrapperContractTest, SingleSelectionListBox) {
    EXPECT_EQ(driver.Rows(*form, 2040), (Strings{"row0", "row1", "row2"}));
    form->SelectItem(2040, 1);
    EXPECT_EQ(driver.SelectedRows(*form, 2040), (std::vector<int>{1}));
    // Unlike the combo box, which keeps its selection when the index is out of range, the list box
    // drops it.
    form->SelectItem(2040, 99);
    EXPECT_TRUE(driver.SelectedRows(*form, 2040).empty());
    form->SetItemInt(2040, 2, -1);
    EXPECT_EQ(driver.SelectedRows(*form, 2040), (std::vector<int>{2}));
    EXPECT_TRUE(log->empty());

    // The log was empty until here, so the selections made by the form were silent; the user's
    // choice gives a selection report followed by a change with the row's text and index.
    driver.SelectRows(*form, 2040, {0});
    EXPECT_THAT(*log, ElementsAre("ItemSelect 2040 0 1", "ItemChange 2040 'row0' 0"));
    log->clear();
    // Row 0 is already selected, so the double click adds the command and no second selection
    // report.
    driver.DoubleClickRow(*form, 2040, 0);
    EXPECT_THAT(*log, ElementsAre("Action 2040"));

    // For a list box both -1 and -2 append, whereas -1 on a combo box selects a matching entry.
    form->SetItemText(2040, "top", 0);
    form->SetItemText(2040, "end", -1);
    form->SetItemText(2040, "end2", -2);
    EXPECT_EQ(driver.Rows(*form, 2040), (Strings{"top", "row0", "row1", "row2", "end", "end2"}));
    form->ClearItem(2040, 0);
    EXPECT_EQ(driver.Rows(*form, 2040).front(), "row0");
    form->ClearItem(2040, -3);
    EXPECT_TRUE(driver.Rows(*form, 2040).empty());
}

TEST_F(WrapperContractTest, ExtendedSelectionListBoxReportsABitmask) {
    for (const char* row : {"a", "b", "c", "d", "e"}) form->SetItemText(2041, row, -2);
    form->SetItemInt(2041, 1, -1);
    form->SetItemInt(2041, 3, -1);  // adds to the selection
    EXPECT_EQ(driver.SelectedRows(*form, 2041), (std::vector<int>{1, 3}));
    form->SelectItem(2041, -1);  // out of range: deselects every row
    EXPECT_TRUE(driver.SelectedRows(*form, 2041).empty());

    // Three chosen rows give one report with the fixed text 'Bitmask' and the count 3. The rows
    // themselves reach the form as a selection value, which the checks on lastKind and selected
    // cover.
    driver.SelectRows(*form, 2041, {0, 2, 4});
    EXPECT_THAT(*log, ElementsAre("ItemChange 2041 'Bitmask' 3"));
    EXPECT_EQ(form->lastKind, kSelectionValue);
    EXPECT_EQ(form->selected, (std::vector<int32_t>{0, 2, 4}));

    // Multiple selection without the extended style is reported as a single selection.
    log->clear();
    for (const char* row : {"x", "y"}) form->SetItemText(2042, row, -2);
    driver.SelectRows(*form, 2042, {1});
    EXPECT_THAT(*log, ElementsAre("ItemSelect 2042 1 1", "ItemChange 2042 'y' 1"));
}

TEST_F(WrapperContractTest, ProgressBarPositionIsClamped) {
    int min = 0, max = 0;
    driver.Range(*form, 2050, &min, &max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 200);
    struct Case {
        double value;
        int position;
    };
    // Fractions are cut off (50.9 gives 50), 1e12 stops at the maximum 200, and -5 and NaN end at
    // 0. In C++, converting 1e12 or NaN straight to int is undefined, so the range has to be
    // applied to the double first. The last case leaves the bar at 150, a position the next check
    // can tell from 10.
    for (Case c : {Case{50.9, 50}, Case{1e12, 200}, Case{-5, 0}, Case{std::nan(""), 0}, Case{150, 150}}) {
        form->SetItemFloat(2050, c.value, -1);
        EXPECT_EQ(driver.Position(*form, 2050), c.position) << c.value;
    }
    form->SetItemInt(2050, 10, -1);  // the text path: the bar stays
    EXPECT_EQ(driver.Position(*form, 2050), 150);
}

TEST_F(WrapperContractTest, UpDownReportsThePositionTheUserPicks) {
    int min = 0, max = 0;
    driver.Range(*form, 2051, &min, &max);
    EXPECT_EQ(min, -10);
    EXPECT_EQ(max, 10);
    // 7.8 is cut to 7, and a value far below the range stops at the minimum, -10. Neither call may
    // report anything.
    form->SetItemFloat(2051, 7.8, -1);
    EXPECT_EQ(driver.Position(*form, 2051), 7);
    form->SetItemFloat(2051, -1e9, -1);
    EXPECT_EQ(driver.Position(*form, 2051), -10);
    EXPECT_TRUE(log->empty());
    // Three steps up from -10 give -7, the new position rather than the size of the step.
    driver.StepUpDown(*form, 2051, 3);
    EXPECT_THAT(*log, ElementsAre("ItemChange 2051 '-7' -1"));
}

TEST_F(WrapperContractTest, TrackbarReportsEitherTheFinalOrEveryPosition) {
    int min = 0, max = 0;
    driver.Range(*form, 2052, &min, &max);
    EXPECT_EQ(max, 50);
    // A single step moves the slider from 0 to 1 and is reported at once, even for the slider that
    // holds back its drag positions.
    driver.Scroll(*form, 2052, QAbstractSlider::SliderSingleStepAdd);
    EXPECT_THAT(*log, ElementsAre("ItemChange 2052 '1' -1"));
    log->clear();
    driver.DragThumb(*form, 2052, {10, 20, 30});  // only when released
    EXPECT_THAT(*log, ElementsAre("ItemChange 2052 '30' -1"));
    log->clear();
    // Releasing the thumb at 20 adds no third line, because that position was already reported
    // during the drag.
    driver.DragThumb(*form, 2053, {10, 20});  // every position while dragged, not the final one again
    EXPECT_THAT(*log, ElementsAre("ItemChange 2053 '10' -1", "ItemChange 2053 '20' -1"));

    form->SetItemInt(2052, 25, -1);
    EXPECT_EQ(driver.Position(*form, 2052), 25);
    // 1e10 does not fit into a 32-bit integer, so this too depends on limiting the value before it
    // is converted.
    form->SetItemFloat(2052, 1e10, -1);
    EXPECT_EQ(driver.Position(*form, 2052), 50);
}

TEST_F(WrapperContractTest, ScrollBarReportsWhereToGoAndMovesOnlyWhenTold) {
    driver.Scroll(*form, 2054, QAbstractSlider::SliderSingleStepAdd);
    EXPECT_THAT(*log, ElementsAre("ItemChange 2054 '1' 1"));
    EXPECT_EQ(driver.Position(*form, 2054), 0);  // the bar stays until the form moves it
    form->SetItemInt(2054, 40, -1);
    EXPECT_EQ(driver.Position(*form, 2054), 40);
    log->clear();
    // None of the three requests moves the bar, so each starts from 40: a page of 10 back asks for
    // 30, then the ends ask for 90 and 0. The last number in each report is the Win32 scroll code:
    // 2 for SB_PAGEUP, 7 for SB_BOTTOM and 6 for SB_TOP, as 1 above is SB_LINEDOWN.
    driver.Scroll(*form, 2054, QAbstractSlider::SliderPageStepSub);
    driver.Scroll(*form, 2054, QAbstractSlider::SliderToMaximum);
    driver.Scroll(*form, 2054, QAbstractSlider::SliderToMinimum);
    EXPECT_THAT(*log,
                ElementsAre("ItemChange 2054 '30' 2", "ItemChange 2054 '90' 7", "ItemChange 2054 '0' 6"));

    form->SetItemInt(2054, 200, -13);  // page: 95 percent of the value
    EXPECT_EQ(W<QScrollBar>(2054)->pageStep(), 190);
    // Index -12 sets the range. It has to grow to 1000 before the clamping below can give 811.
    form->SetItemInt(2054, 1000, -12);
    form->SetItemInt(2054, 5000, -1);  // clamped to the last position a page of 190 leaves: 1000 - 190 + 1
    EXPECT_EQ(driver.Position(*form, 2054), 811);
    form->SetItemInt(2054, -5, -1);
    EXPECT_EQ(driver.Position(*form, 2054), 0);
    // A position away from both ends makes it visible that index -2 neither moves the bar to 7 nor
    // resets it.
    form->SetItemInt(2054, 600, -1);
    form->SetItemInt(2054, 7, -2);  // other indexes: nothing
    EXPECT_EQ(driver.Position(*form, 2054), 600);
}

TEST_F(WrapperContractTest, StaticIconAndBitmapShowTheirResources) {
    form->SetItemInt(2060, 701, -1);
    ASSERT_FALSE(W<QLabel>(2060)->pixmap().isNull());
    form->SetItemInt(2061, 702, -1);  // pure green turns into the button face
    QImage bitmap = W<QLabel>(2061)->pixmap().toImage();
    ASSERT_FALSE(bitmap.isNull());
    // The mask strips the alpha byte, so only red, green and blue are compared.
    EXPECT_NE(bitmap.pixel(3, 3) & 0xFFFFFF, 0x00FF00u);

    // The path is relative to the working directory, and the same text is given to the control
    // below, so saving and loading must run from the same place.
    QDir().mkpath("screenshots");
    QImage file(4, 4, QImage::Format_ARGB32);
    file.fill(Qt::blue);
    ASSERT_TRUE(file.save("screenshots/bitmap-file.png", "PNG"));
    // A number picks an image resource, a text names an image file; both replace the picture
    // shown.
    form->SetItemText(2061, "screenshots/bitmap-file.png", -1);
    EXPECT_EQ(W<QLabel>(2061)->pixmap().toImage().pixel(1, 1) & 0xFFFFFF, 0x0000FFu);
    form->SetItemText(2061, "screenshots/no-such-file.png", -1);  // keeps the picture it has
    EXPECT_EQ(W<QLabel>(2061)->pixmap().toImage().pixel(1, 1) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(WrapperContractTest, DateTimePickerRoundTripsTheFileTime) {
    int64_t shown = FileTimeOf(2024, 3, 5, 14, 30, 15);
    form->SetItemInt64(2070, shown, -1);
    EXPECT_EQ(W<QDateTimeEdit>(2070)->dateTime(), QDateTime(QDate(2024, 3, 5), QTime(14, 30, 15)));
    EXPECT_TRUE(log->empty());

    // The user's edit arrives as a 64-bit file time, and the log line carries the same number in
    // decimal. Checking the size with ASSERT first keeps front() off an empty log.
    driver.EditDateTime(*form, 2070, QDateTime(QDate(2024, 3, 5), QTime(14, 31, 0)));
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(form->lastKind, kInt64ValueKind);
    EXPECT_EQ(form->lastInt64, FileTimeOf(2024, 3, 5, 14, 31, 0));
    EXPECT_EQ(log->front(), "ItemChange 2070 '" + std::to_string(form->lastInt64) + "' 0");

    // A text sets the display format and leaves the time alone. The quoted colon stays a literal,
    // and the Windows marker tt turns into Qt's AP.
    form->SetItemText(2070, "HH':'mm", -1);
    EXPECT_EQ(W<QDateTimeEdit>(2070)->displayFormat(), "HH':'mm");
    form->SetItemText(2070, "dd MMM yyyy tt", -1);
    EXPECT_EQ(W<QDateTimeEdit>(2070)->displayFormat(), "dd MMM yyyy AP");
    form->SetItemInt64(2070, -5, -1);  // not a time: ignored
    EXPECT_EQ(W<QDateTimeEdit>(2070)->date(), QDate(2024, 3, 5));
}

TEST_F(WrapperContractTest, MonthCalendarReportsNewDatesAtMidnightOnly) {
    // The time is set to 10:00 on purpose: the date picked next must come back as 00:00:00,
    // without the earlier hour.
    form->SetItemInt64(2071, FileTimeOf(2024, 3, 5, 10, 0, 0), -1);
    EXPECT_EQ(W<QCalendarWidget>(2071)->selectedDate(), QDate(2024, 3, 5));
    driver.PickDate(*form, 2071, QDate(2024, 3, 7));
    ASSERT_EQ(log->size(), 1u);
    EXPECT_EQ(form->lastInt64, FileTimeOf(2024, 3, 7, 0, 0, 0));
    driver.PickDate(*form, 2071, QDate(2024, 3, 7));  // the same date again: nothing
    EXPECT_EQ(log->size(), 1u);
}

TEST_F(WrapperContractTest, CustomProgressDrawsItsBar) {
    QWidget* bar = driver.Widget(*form, 2080);
    ASSERT_NE(bar, nullptr);
    const int cx = bar->width(), cy = bar->height();
    const QRgb barColor = qRgb(0x33, 0x99, 0xFF);
    // Events are processed between setting the value and grabbing the widget, so that pending
    // updates are handled before the picture is taken.
    auto shot = [&](double value) {
        form->SetItemFloat(2080, value, -1);
        driver.ProcessEvents();
        return bar->grab().toImage();
    };
    QImage half = shot(50);
    half.save("screenshots/custom-progress-half.png", "PNG");
    // At half way the pixel at a quarter of the width is filled and the one at three quarters is
    // not. The pixel just past the middle pins the edge of the bar, and the one at x = 2 shows
    // that the fill starts right inside the frame.
    EXPECT_EQ(half.pixel(cx / 4, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF);
    EXPECT_NE(half.pixel(cx * 3 / 4, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF);
    EXPECT_NE(half.pixel(cx / 2 + 1, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF);
    EXPECT_EQ(half.pixel(2, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF);

    // 150 is above the maximum of 100 and must fill the bar up to the right-hand frame, no
    // further.
    QImage full = shot(150);
    EXPECT_EQ(full.pixel(cx - 4, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF);
    // A negative value and NaN both have to draw an empty bar. The grey left edge and the white
    // right edge show that the frame is still painted.
    for (double empty : {-5.0, std::nan("")}) {
        QImage image = shot(empty);
        EXPECT_NE(image.pixel(4, cy / 2) & 0xFFFFFF, barColor & 0xFFFFFF) << empty;
        EXPECT_EQ(image.pixel(0, cy / 2) & 0xFFFFFF, 0x969696u) << "the sunken frame stays";
        EXPECT_EQ(image.pixel(cx - 1, cy / 2) & 0xFFFFFF, 0xFFFFFFu);
    }
}

// The members are static because the factory creates the object while the form is being built, and
// the test gets no pointer to it.
class RecordingCctrl : public Cctrl {
public:
    using Cctrl::Cctrl;
    void Attach(Form*, uint32_t arg) override { attachedWith = static_cast<int>(arg); }
    void SetInt(int32_t value, int32_t) override { lastInt = value; }
    static inline int attachedWith = -1;
    static inline int lastInt = 0;
};

TEST_F(WrapperContractTest, CustomControlDefaultsAndFactories) {
    EXPECT_EQ(driver.Text(*form, 2081), "");  // the default object answers an empty text
    form->ShowItem(2081, false, -1);
    EXPECT_FALSE(driver.Visible(*form, 2081));
    EXPECT_FALSE(driver.Enabled(*form, 2081));  // hiding also disables
    form->ShowItem(2081, true, -1);
    EXPECT_TRUE(driver.Visible(*form, 2081));
    EXPECT_TRUE(driver.Enabled(*form, 2081));
    EXPECT_EQ(form->GetItemX(2081, 0), driver.Widget(*form, 2081)->x());

    // The factory must be in place before a form is constructed, since that is when the control
    // objects are made. The fixture's own form already exists and keeps its default object.
    ASSERT_TRUE(RegisterCctrlFactory(
        2081, [](uint32_t, win::ControlWindow* w) -> Cctrl* { return new RecordingCctrl(w); }));
    {
        RecordingForm withFactory(log, kControls, kDefs);
        EXPECT_EQ(RecordingCctrl::attachedWith, 77);  // the argument of its definition
        withFactory.SetItemInt(2081, 5, -1);
        EXPECT_EQ(RecordingCctrl::lastInt, 5);
        // An explicit Close inside the block takes this form out of the registry before TearDown
        // counts the forms.
        withFactory.Close();
    }
    // Factories outlive the form, so one left registered would replace the default control in
    // later tests.
    ClearCctrlFactories();
}

}  // namespace

namespace {
TEST_F(WrapperContractTest, ComboBoxWithAnEditFieldReportsFocusOnce) {
    // Focus lines are off by default, which is why the edit test can move the focus without seeing
    // them in its log.
    form->logFocus = true;
    driver.Focus(*form, 2020);
    log->clear();
    // An editable combo box contains a line edit that can take the focus itself. The form must
    // still see one "in" and one "out" for the control as a whole, with no extra pair from the
    // inner field.
    driver.Focus(*form, 2031);
    driver.Focus(*form, 2020);
    EXPECT_THAT(*log, ElementsAre("ItemFocus 2020 out", "ItemFocus 2031 in", "ItemFocus 2031 out",
                                  "ItemFocus 2020 in"));
}
}  // namespace

namespace {

// Records what the "formcctrl" window procedure hands to its object.
class ProcedureCctrl : public Cctrl {
public:
    using Cctrl::Cctrl;
    void OnMouse(uint32_t button, uint32_t action, int32_t x, int32_t y, uint32_t keys) override {
        calls.push_back("mouse " + std::to_string(button) + " " + std::to_string(action) + " " +
                        std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(keys));
    }
    void OnKey(uint32_t key, bool down, uint32_t flags) override {
        calls.push_back("key " + std::to_string(key) + (down ? " down " : " up ") + std::to_string(flags));
    }
    void OnChar(uint32_t ch) override { calls.push_back("char " + std::to_string(ch)); }
    void OnCommand(uint32_t id, uint32_t code) override {
        calls.push_back("command " + std::to_string(id) + " " + std::to_string(code));
    }
    void OnUserMessage(uint32_t msg, uintptr_t, intptr_t) override {
        calls.push_back("user " + std::to_string(msg));
    }
    void OnSize(int32_t cx, int32_t cy) override {
        calls.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
    }
    // Claims a single message, WM_USER + 7. Returning true ends the handling, so that message
    // gives its result of 99 and adds no "user" line; the others go on to the handlers above.
    bool PreTranslate(intptr_t* result, uint32_t msg, uintptr_t, intptr_t) override {
        if (msg != win::WM_USER + 7) return false;
        *result = 99;  // answered before any other handling
        return true;
    }
    static inline std::vector<std::string> calls;
};

TEST_F(WrapperContractTest, CustomControlProcedureMapsMessages) {
    ProcedureCctrl::calls.clear();
    ASSERT_TRUE(RegisterCctrlFactory(
        2081, [](uint32_t, win::ControlWindow* w) -> Cctrl* { return new ProcedureCctrl(w); }));
    RecordingForm custom(log, kControls, kDefs);
    // The form already has its object, so the factory can go at once, and a failing ASSERT below
    // cannot leave it behind for other tests.
    ClearCctrlFactories();
    win::ControlWindow* window = nullptr;
    for (win::ControlWindow* c : custom.Internal()->Window()->Controls())
        if (c->Id() == 2081) window = c;
    ASSERT_NE(window, nullptr);
    win::CustomWindowProc* proc = window->CustomProc();
    ASSERT_NE(proc, nullptr);
    // Building the form may already have sent messages to the object; clearing here leaves just
    // the ones sent by hand below.
    ProcedureCctrl::calls.clear();
    // Packs two signed 16-bit coordinates as Windows does, x in the low word and y in the high
    // word. For (-2, 7) this gives 0x0007FFFE, and the procedure must extend the sign to report -2
    // rather than 65534.
    auto point = [](int x, int y) { return static_cast<intptr_t>((x & 0xFFFF) | ((y & 0xFFFF) << 16)); };

    // The first move after construction or after a leave counts as entering ("mouse 2"), a later
    // one as moving ("mouse 3"). Among the rest, the key flags are the high word of 0x00150000,
    // which is 21, the command splits into id 42 and code 3, and WM_USER + 3 is 1024 + 3 = 1027.
    proc->OnMessage(win::WM_MOUSEMOVE, 0, point(3, 4));                // entered
    proc->OnMessage(win::WM_MOUSEMOVE, win::MK_LBUTTON, point(5, 6));  // moved with a button held
    proc->OnMessage(win::WM_LBUTTONDOWN, win::MK_LBUTTON, point(-2, 7));
    proc->OnMessage(win::WM_RBUTTONDBLCLK, 0, point(1, 1));
    proc->OnMessage(win::WM_MOUSELEAVE, 0, 0);
    proc->OnMessage(win::WM_MOUSEMOVE, 0, point(8, 8));  // entered again
    proc->OnMessage(win::WM_KEYDOWN, win::VK_DOWN, 0x00150000);
    proc->OnMessage(win::WM_CHAR, 'x', 0);
    proc->OnMessage(win::WM_COMMAND, (3u << 16) | 42u, 0);
    proc->OnMessage(win::WM_USER + 3, 0, 0);
    proc->OnMessage(win::WM_SIZE, 0, point(30, 20));
    EXPECT_THAT(ProcedureCctrl::calls,
                ElementsAre("mouse 2 0 3,4 0", "mouse 3 1 5,6 1", "mouse 0 1 -2,7 1", "mouse 1 2 1,1 0",
                            "mouse 4 0 0,0 0", "mouse 2 0 8,8 0", "key 40 down 21", "char 120",
                            "command 42 3", "user 1027", "size 30x20"));
    // 133 is 1 + 4 + 128, the Win32 flags DLGC_WANTARROWS, DLGC_WANTALLKEYS and DLGC_WANTCHARS, by
    // which the control asks to get all keys instead of leaving them to dialog navigation.
    EXPECT_EQ(proc->OnMessage(win::WM_GETDLGCODE, 0, 0), 133);
    EXPECT_EQ(proc->OnMessage(win::WM_USER + 7, 0, 0), 99);
    // The buffer starts with junk so that the test sees the terminator being written; a return of
    // 0 on its own would not show that.
    char text[8] = "junk";
    EXPECT_EQ(proc->OnMessage(win::WM_GETTEXT, sizeof text, reinterpret_cast<intptr_t>(text)), 0);
    EXPECT_STREQ(text, "");
    custom.Close();
}

}  // namespace
