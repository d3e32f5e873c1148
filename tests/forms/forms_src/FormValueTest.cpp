// Values, markers, the bit set, item definitions, the wrapper choice, anchors and time conversion.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "forms/forms_src/ChainedBitSet.h"
#include "forms/forms_src/FileTimeConvert.h"
#include "forms/forms_src/FormValue.h"
#include "forms/forms_src/FrmItemType.h"
#include "forms/forms_src/ItemDef.h"
#include "forms/window/WinDefs.h"

namespace {

// Checks the value and definition layer of the forms library without opening a window: conversions
// between text, integers and doubles, a growing bit set, lookup of item definitions, and the pure
// functions for wrapper choice, anchoring, font height and file time. Larger groups run as tables,
// where each row holds an input with its expected result and a scoped trace names the failing row.
// The tests share no state and can run in any order. The bit set is tested alone first, then
// through the selection value built from it.
struct TextCase {
    const char* text;
    int32_t asInt;
    int64_t asInt64;
    double asDouble;
};

// Absent and unparsable are different results. Empty, blank and AUTO texts give the integer
// markers, while "abc" gives a plain 0. For doubles only the empty text has a marker; blanks and
// AUTO read as 0.0. Digits before other characters still count, so "12abc" is 12, and integers too
// large for 32 bits stop at the limit instead of wrapping.
TEST(TextValueTest, ConvertsTextsAndMarksAbsentValues) {
    const TextCase cases[] = {
        {"", kNoIntValue, kNoInt64Value, -9.999999933815813e36},
        {"  ", kNoIntValue, kNoInt64Value, 0.0},
        {" ,\t\r\n", kNoIntValue, kNoInt64Value, 0.0},
        {"AUTO", kNoIntValue, kNoInt64Value, 0.0},
        {"auto", kNoIntValue, kNoInt64Value, 0.0},
        {"12abc", 12, 12, 12.0},
        {"-7.5", -7, -7, -7.5},
        {"99999999999", std::numeric_limits<int32_t>::max(), 99999999999LL, 99999999999.0},
        {"-99999999999", std::numeric_limits<int32_t>::min(), -99999999999LL, -99999999999.0},
        {"abc", 0, 0, 0.0},
    };
    for (const TextCase& c : cases) {
        TextValue value(c.text);
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value.GetKind(), kTextValueKind);
        EXPECT_STREQ(value.GetText(), c.text);
        EXPECT_EQ(value.GetInt(), c.asInt);
        EXPECT_EQ(value.GetInt64(), c.asInt64);
        EXPECT_DOUBLE_EQ(value.GetDouble(), c.asDouble);
        EXPECT_EQ(value.GetSelectList(), nullptr);
    }
}

TEST(TextValueTest, KeepsAtMost8191CharactersAndWidensByteForByte) {
    // The input is longer than the limit on purpose: of 10000 characters, 8191 remain.
    std::string longText(10000, 'x');
    TextValue value(longText);
    EXPECT_EQ(std::string(value.GetText()).size(), 8191u);
    // The hex escape ends at 'z', which is no hex digit, so the text is two bytes. Where char is
    // signed, 0xE4 is negative, and widening it without going through unsigned char would not give
    // 0xE4.
    TextValue latin("\xE4z");
    EXPECT_EQ(latin.GetWText()[0], static_cast<wchar_t>(0xE4));
    EXPECT_EQ(latin.GetWText()[1], L'z');
}

TEST(NumericValueTest, NumAndInt64ValuesFormatAndConvert) {
    NumValue n(-42);
    EXPECT_EQ(n.GetKind(), kNumberValue);
    EXPECT_STREQ(n.GetText(), "-42");
    EXPECT_STREQ(n.GetWText(), L"-42");
    EXPECT_EQ(n.GetInt(), -42);
    EXPECT_EQ(n.GetInt64(), -42);
    EXPECT_FLOAT_EQ(n.GetFloat(), -42.0f);

    // This value needs more than 32 bits. Its GetInt drops the high part, unlike a text value,
    // which stops at the int32 limit.
    Int64Value big(0x123456789LL);
    EXPECT_EQ(big.GetKind(), kInt64ValueKind);
    EXPECT_STREQ(big.GetText(), "4886718345");
    EXPECT_EQ(big.GetInt(), 0x23456789);  // the low 32 bits
    EXPECT_EQ(big.GetInt64(), 0x123456789LL);
}

// Converting an out-of-range double or a NaN to an integer is undefined in C++, so the range has
// to be checked before the cast. In-range values lose their fraction toward zero: -2.9 becomes -2,
// not -3.
TEST(NumericValueTest, DoubleToIntegerConversionsAreClamped) {
    EXPECT_EQ(ClampToInt32(std::nan("")), 0);
    EXPECT_EQ(ClampToInt32(1e300), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ClampToInt32(-1e300), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(ClampToInt32(-2.9), -2);
    EXPECT_EQ(ClampToInt64(std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(ClampToInt64(std::nan("")), 0);
}

TEST(ChainedBitSetTest, GrowsByBlocksOnSetAndNeverOnTest) {
    ChainedBitSet bits;
    EXPECT_EQ(bits.Capacity(), 1024u);
    EXPECT_FALSE(bits.Test(0));
    // A negative index is ignored: it neither sets a bit nor adds a block.
    bits.Set(-1);
    EXPECT_FALSE(bits.Test(-1));
    EXPECT_EQ(bits.Capacity(), 1024u);

    // 1023 is the last bit of the first 1024-bit block and 1024 the first bit of the second, so
    // only the latter grows the set.
    bits.Set(1023);
    EXPECT_EQ(bits.Capacity(), 1024u);
    bits.Set(1024);
    EXPECT_EQ(bits.Capacity(), 2048u);
    // Bit 5000 lies in block 4 (5000 / 1024), so five blocks are needed: 5 * 1024 = 5120. The jump
    // from two blocks also creates those in between, and earlier bits must survive it.
    bits.Set(5000);
    EXPECT_EQ(bits.Capacity(), 5120u);
    EXPECT_TRUE(bits.Test(1023));
    EXPECT_TRUE(bits.Test(1024));
    EXPECT_TRUE(bits.Test(5000));
    EXPECT_FALSE(bits.Test(4999));
    EXPECT_FALSE(bits.Test(5001));

    // Beyond the capacity: false, and the set stays as it is.
    EXPECT_FALSE(bits.Test(9000));
    EXPECT_EQ(bits.Capacity(), 5120u);
}

TEST(SelectListValueTest, ReportsSelectedRowsAndCapacity) {
    ChainedBitSet bits;
    bits.Set(3);
    bits.Set(2000);
    SelectListValue value(bits);
    EXPECT_EQ(value.GetKind(), kSelectionValue);
    EXPECT_STREQ(value.GetText(), "Bitmask");
    EXPECT_STREQ(value.GetWText(), L"Bitmask");
    // GetInt gives the capacity, not the number of selected rows: row 2000 needs a second block,
    // so 2 * 1024. GetInt64 does not mirror it and stays 0.
    EXPECT_EQ(value.GetInt(), 2048);
    EXPECT_EQ(value.GetInt64(), 0);
    // An assertion that ends the test, because the following lines dereference the pointer.
    ASSERT_NE(value.GetSelectList(), nullptr);
    EXPECT_TRUE(value.GetSelectList()->IsSelected(3));
    EXPECT_TRUE(value.GetSelectList()->IsSelected(2000));
    EXPECT_FALSE(value.GetSelectList()->IsSelected(4));
    EXPECT_FALSE(value.GetSelectList()->IsSelected(-3));
}

TEST(ItemDefTest, FindsTheFirstMatchAndTestsItsKindOnly) {
    static const char* const kTexts[] = {"a", "b", nullptr};
    AnyItemDef anchor(1001, kAnchorMoveDown);
    ComboItemDef combo(1002, kTexts, 0);
    ProgressItemDef shadowed(1001, 0, 10, 1, 0);
    // The null entry ends the table. Two entries share id 1001, so their order decides which one
    // is found.
    const ItemDef* const table[] = {&anchor, &combo, &shadowed, nullptr};

    EXPECT_EQ(FindItemDef(1001, table), &anchor);
    EXPECT_EQ(FindItemDef(1002, table), &combo);
    EXPECT_EQ(FindItemDef(1003, table), nullptr);
    EXPECT_EQ(FindItemDef(1001, nullptr), nullptr);
    // A control id has one definition: the progress definition behind the first match is not seen.
    EXPECT_EQ(DefOfKind<ProgressItemDef>(FindItemDef(1001, table), kProgressItemDef), nullptr);
    EXPECT_EQ(DefOfKind<ComboItemDef>(FindItemDef(1002, table), kComboItemDef), &combo);

    FormItemDef form(104, 5, 6, 3);
    EXPECT_TRUE(form.IsKind(kFormItemDef));
    EXPECT_EQ(form.GetFlags(), 3u);
}

TEST(WrapperChoiceTest, ClassAndStyleChooseTheWrapper) {
    struct Case {
        const char* className;
        uint32_t style;
        uint32_t defKind;  // 0: no definition
        WrapperKind expected;
    };
    // Class names match whole and without regard to case, so "RichEdit" is not taken for an edit.
    // Extra style bits such as WS_GROUP must not disturb the button type. A group box is the one
    // class here whose result depends on the definition kind, and unknown classes fall back to the
    // plain item.
    const Case cases[] = {
        {"Button", win::BS_PUSHBUTTON, 0, WrapperKind::kPushBtn},
        {"BUTTON", win::BS_DEFPUSHBUTTON, 0, WrapperKind::kPushBtn},
        {"button", win::BS_AUTOCHECKBOX, 0, WrapperKind::kCheckBtn},
        {"button", win::BS_CHECKBOX, 0, WrapperKind::kCheckBtn},
        {"button", win::BS_3STATE, 0, WrapperKind::kPushBtn},
        {"button", win::BS_AUTO3STATE, 0, WrapperKind::kPushBtn},
        {"button", win::BS_RADIOBUTTON, 0, WrapperKind::kRadioBtn},
        {"button", win::BS_AUTORADIOBUTTON | win::WS_GROUP, 0, WrapperKind::kRadioBtn},
        {"button", win::BS_OWNERDRAW, 0, WrapperKind::kPushBtn},
        {"button", win::BS_GROUPBOX, 0, WrapperKind::kItem},
        {"button", win::BS_GROUPBOX, kAnyItemDef, WrapperKind::kItem},
        {"button", win::BS_GROUPBOX, kSectionTitlesDef, WrapperKind::kScrlSect},
        {"button", win::BS_GROUPBOX, kSectionColumnsDef, WrapperKind::kScrlSect},
        {"button", win::BS_GROUPBOX, kMultiLineGroupDef, WrapperKind::kMultiLineGroup},
        {"Edit", win::ES_MULTILINE, 0, WrapperKind::kEdit},
        {"RichEdit", 0, 0, WrapperKind::kItem},
        {"static", win::SS_BITMAP, 0, WrapperKind::kBmp},
        {"static", win::SS_ICON, 0, WrapperKind::kIcon},
        {"static", win::SS_GRAYFRAME, 0, WrapperKind::kFrame},
        {"static", win::SS_CENTER, 0, WrapperKind::kItem},
        {"combobox", win::CBS_DROPDOWNLIST, 0, WrapperKind::kCombo},
        {"LISTBOX", 0, 0, WrapperKind::kListBox},
        {"msctls_progress32", 0, 0, WrapperKind::kProgress},
        {"msctls_updown32", 0, 0, WrapperKind::kUpDown},
        {"msctls_trackbar32", 0, 0, WrapperKind::kSlider},
        {"ScrollBar", 0, 0, WrapperKind::kScrlBar},
        {"SysDateTimePick32", 0, 0, WrapperKind::kDateTime},
        {"SysMonthCal32", 0, 0, WrapperKind::kCal},
        {"SysListView32", 0, 0, WrapperKind::kList},
        {"SysTreeView32", 0, 0, WrapperKind::kTree},
        {"SysTabControl32", 0, 0, WrapperKind::kTab},
        {"ToolbarWindow32", 0, 0, WrapperKind::kToolBar},
        {"formcctrl", 0, 0, WrapperKind::kCctrl},
        {"CustomProgress", 0, 0, WrapperKind::kCustomProgress},
        {"frame", 0, 0, WrapperKind::kItem},
        {"clsACCELERATOR", 0, 0, WrapperKind::kItem},
        {"null", 0, 0, WrapperKind::kItem},
        {"NoSuchClass", 0, 0, WrapperKind::kItem},
    };
    for (const Case& c : cases) {
        ItemDef def(1, c.defKind, 0);
        SCOPED_TRACE(std::string(c.className) + " style " + std::to_string(c.style));
        // Kind 0 passes a null pointer, so the choice must also work for controls that have no
        // definition.
        EXPECT_EQ(ChooseWrapper(c.className, c.style, c.defKind ? &def : nullptr), c.expected);
    }
}

TEST(AnchorTest, MovesAndStretchesByFlags) {
    struct Case {
        uint32_t flags;
        int dx, dy;
        win::Rect expected;
        bool changed;
    };
    const win::Rect start{10, 20, 110, 70};
    // Start is 100 wide and 50 high. In the fourth row dy 40 moves top from 20 to 60, while bottom
    // gets it twice, once for moving and once for stretching: 70 + 80 = 150. The result is true
    // only if the rectangle changed.
    const Case cases[] = {
        {0, 30, 40, start, false},
        {kAnchorMoveDown | kAnchorMoveRight, 30, 40, {40, 60, 140, 110}, true},          // 5: keeps its size
        {kAnchorStretchHeight | kAnchorStretchWidth, 30, 40, {10, 20, 140, 110}, true},  // 10: stretches
        {kAnchorMoveDown | kAnchorStretchHeight, 0, 40, {10, 60, 110, 150}, true},       // 3: bottom by 2 dy
        {kAnchorMoveDown, 30, 0, start, false},  // only a horizontal change: a vertical anchor stays
        {kAnchorStretchWidth, -30, 0, {10, 20, 80, 70}, true},
    };
    for (const Case& c : cases) {
        // ApplyAnchor writes through the pointer, so each case gets a fresh copy.
        win::Rect r = start;
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(ApplyAnchor(&r, c.dx, c.dy, c.flags), c.changed);
        EXPECT_EQ(r, c.expected);
    }
}

// With 72 points to the inch, 200 tenths at 96 dpi are 200 * 96 / 72 = 266 tenths of a pixel after
// truncation, and (266 + 5) / 10 gives 27.
TEST(FontTest, HeightIsRoundedHalfUpFromTenthsOfAPoint) {
    EXPECT_EQ(FontPixelHeight(200, 96), 27);  // 20 pt at 96 dpi: 266 tenths of a pixel
    EXPECT_EQ(FontPixelHeight(80, 96), 11);   // 106 -> 10.6 -> 11
    EXPECT_EQ(FontPixelHeight(75, 96), 10);   // 100 -> 10.0
    EXPECT_EQ(FontPixelHeight(0, 96), 0);
}

TEST(FileTimeTest, RoundTripsCalendarFields) {
    struct Case {
        win::SystemTime time;
        int64_t fileTime;
    };
    // File times count 100-nanosecond units from the start of 1601, hence the 0. In the last row
    // the 15.250 seconds appear as the final 152500000 units, and 2000 is a leap year because it
    // divides by 400.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
        {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000LL},
        {{2000, 2, 2, 29, 12, 30, 15, 250}, 125963010152500000LL},
    };
    for (const Case& c : cases) {
        // Starts at -1 so that the expected 0 of the first case cannot come from an untouched
        // variable.
        int64_t ft = -1;
        ASSERT_TRUE(PickerTimeToFileTime(c.time, &ft));
        EXPECT_EQ(ft, c.fileTime);
        win::SystemTime back;
        ASSERT_TRUE(FileTimeToPickerTime(ft, &back));
        // The comparison covers the weekday, the third field, so the way back has to work it out
        // from the date.
        EXPECT_EQ(back, c.time);
    }
    int64_t ft = 0;
    EXPECT_FALSE(PickerTimeToFileTime({2001, 2, 0, 29, 0, 0, 0, 0}, &ft));  // no 29 February in 2001
    EXPECT_FALSE(PickerTimeToFileTime({2001, 13, 0, 1, 0, 0, 0, 0}, &ft));
    win::SystemTime t;
    // Times before 1601 are refused instead of converted.
    EXPECT_FALSE(FileTimeToPickerTime(-1, &t));
}

}  // namespace
