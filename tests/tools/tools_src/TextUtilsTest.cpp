/*
 * Checks the search, numbering, escaping and byte-order helpers on literal inputs with exact
 * results. Many inputs sit at an edge, such as empty text, a buffer one byte too small or a name
 * already at full length. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/TextUtils.h"

TEST(FindTextNoCase, Cases) {
    const char* text = "aaab";
    // The attempt at index 0 fails on its third character, so the search has to resume at index 1
    // rather than behind the mismatch.
    EXPECT_EQ(FindTextNoCase(text, "aab"), text + 1);
    EXPECT_EQ(FindTextNoCase(text, ""), text);
    const char* hello = "Hello World";
    EXPECT_EQ(FindTextNoCase(hello, "wORLD"), hello + 6);
    EXPECT_EQ(FindTextNoCase(hello, "worlds"), nullptr);
    EXPECT_EQ(FindTextNoCase("", "a"), nullptr);
}

TEST(ParseTrailingNumber, Cases) {
    uint32_t value = 99;
    const char* text = "Pump12";
    EXPECT_EQ(ParseTrailingNumber(&value, text), text + 4);
    EXPECT_EQ(value, 12u);
    // The number is stored even when the result is null: a7b yields 7 though it does not end in
    // digits, and abc resets the value to 0.
    EXPECT_EQ(ParseTrailingNumber(&value, "a7b"), nullptr);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(ParseTrailingNumber(&value, "abc"), nullptr);
    EXPECT_EQ(value, 0u);
}

TEST(NextUniqueName, Cases) {
    EXPECT_EQ(NextUniqueName("Pump7"), "Pump8");
    EXPECT_EQ(NextUniqueName("Pump"), "Pump_1");
    EXPECT_EQ(NextUniqueName("12"), "13");
    EXPECT_EQ(NextUniqueName("x9"), "x10");
    EXPECT_EQ(NextUniqueName(""), "_1");
    const std::string longName(300, 'n');
    EXPECT_EQ(NextUniqueName(longName.c_str()).size(), 255u);
}

TEST(TextHelpers, FitsCopiesAndSets) {
    EXPECT_TRUE(TextFitsIn("abc", 4));
    EXPECT_FALSE(TextFitsIn("abc", 3));
    EXPECT_FALSE(TextFitsIn(nullptr, 10));
    EXPECT_FALSE(TextFitsIn("", 0));
    char field[4];
    CopyTextChecked(field, "abcdef", sizeof field);
    EXPECT_STREQ(field, "abc");
    EXPECT_TRUE(CharInSet(':', "-:"));
    EXPECT_FALSE(CharInSet('x', ""));
    // A zero character must not match the terminator of the set, as it would with strchr.
    EXPECT_FALSE(CharInSet(0, ""));
}

TEST(HtmlEscape, ReplacesDropsAndCuts) {
    char out[128];
    const char text[] = "a\"b\\c\td\ne\x01\x08\x80\xE9";
    HtmlEscape(text, 0, out, sizeof out);
    EXPECT_STREQ(out, "a'b&#92;c&nbsp;&nbsp;&nbsp;&nbsp;d <br> e&eacute;");
    char small[6];
    HtmlEscape("ab\\cd", 0, small, sizeof small);
    // The cut may fall inside an entity: ab&#92;cd keeps its first five characters.
    EXPECT_STREQ(small, "ab&#9");
    HtmlEscape(nullptr, 0, small, sizeof small);
    EXPECT_STREQ(small, "");
}

TEST(UrlEncode, KeepsSafeCharactersAndEscapesTheRest) {
    EXPECT_EQ(UrlEncode("a-b_c.d~e:f/g h&i\xff"), "a-b_c.d~e:f/g+h%26i%ff");
    EXPECT_EQ(UrlEncode(""), "");
}

TEST(ByteOrder, StoresAndLoads) {
    uint8_t bytes[12] = {};
    PutU32LE(0x11223344, bytes);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    PutU64(bytes + 3, 0x8877665544332211ull);
    EXPECT_EQ(GetI64(bytes + 3), static_cast<int64_t>(0x8877665544332211ull));
    PutU32(bytes + 1, 0xFFFE);
    // Reading -2 at the same address shows that the low half of the stored value comes first in
    // memory.
    EXPECT_EQ(GetI16(bytes + 1), -2);
    EXPECT_EQ(GetU32(bytes + 1), 0xFFFEu);
    float f;
    PutFloatBits(0x3FC00000, &f);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(Fold32To16(0x00010002) & 0xFFFF, 3u);
}
