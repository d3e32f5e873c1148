/*
 * Pins down the limits of the small text helpers: where long text is cut, what null, empty and
 * blank input give, and what a call leaves in the buffer. Several checks offer more text than
 * there is room for and compare the exact prefix kept, with one place of the room going to the
 * terminator. The trim cases run from a table, each on a freshly filled buffer.
 */
#include "tools/tools_src/TextBasics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tools/tools_src/StatusText.h"

namespace {

TEST(StatusText, LongTextIsCutAt255AndCopiesKeepIt) {
    const std::string long300(300, 'x');
    StatusText status(7, "%s", long300.c_str());
    EXPECT_EQ(std::strlen(status.text), 255u);
    StatusText copy = status;
    EXPECT_EQ(copy.code, 7u);
    EXPECT_EQ(std::string(copy.text), std::string(255, 'x'));
    EXPECT_STREQ(kSuccessStatus.text, "Success");
    EXPECT_EQ(kSuccessStatus.code, 0u);
}

TEST(ErrorHandler, KeepsAtMost1023Characters) {
    ErrorHandler handler;
    EXPECT_STREQ(handler.ErrorText(), "");
    const std::string long2000(2000, 'e');
    handler.SetError("%s", long2000.c_str());
    EXPECT_EQ(std::strlen(handler.ErrorText()), 1023u);
}

TEST(IsBlankText, Cases) {
    EXPECT_TRUE(IsBlankText(nullptr));
    EXPECT_TRUE(IsBlankText(""));
    EXPECT_TRUE(IsBlankText(", \t"));
    EXPECT_FALSE(IsBlankText(" a "));
}

TEST(TrimText, Cases) {
    struct Case {
        const char* input;
        const char* extra;
        const char* expected;
    };
    const Case cases[] = {
        {", \r\nabc \r\n,", nullptr, "abc"},
        {"--abc--", "-", "abc"},
        {"--abc--", nullptr, "--abc--"},
        {" , \t", nullptr, ""},
        {"a", "", "a"},
        {"", nullptr, ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::memset(buffer, 'Z', sizeof buffer);
        std::strcpy(buffer, c.input);
        const size_t oldLength = std::strlen(c.input);
        TrimText(buffer, c.extra);
        EXPECT_STREQ(buffer, c.expected) << "input: '" << c.input << "'";
        // The places freed by trimming must be zeroed, not just cut off by one terminator. The
        // first case shrinks from 11 characters to 3, so indexes 3 to 10 are checked.
        for (size_t i = std::strlen(c.expected); i < oldLength; ++i) EXPECT_EQ(buffer[i], 0) << c.input;
    }
    EXPECT_EQ(TrimText(nullptr, nullptr), nullptr);
}

TEST(FormatText, CutsAndTerminates) {
    char small[6];
    // The whole text, 42-abcdef, needs 9 characters and a terminator. Six bytes keep five
    // characters, and the cut is told by -1 instead of a length.
    EXPECT_EQ(FormatText(small, sizeof small, "%d-%s", 42, "abcdef"), -1);
    EXPECT_STREQ(small, "42-ab");
    char eight[8];
    EXPECT_EQ(FormatText(eight, sizeof eight, "%s", "0123456789"), -1);
    EXPECT_STREQ(eight, "0123456");
    EXPECT_EQ(FormatText(eight, sizeof eight, "%s", "0123456"), 7);
    char field[4];
    CopyText(field, "abcdef");
    EXPECT_STREQ(field, "abc");
    CopyText(field, nullptr);
    EXPECT_STREQ(field, "");
}

TEST(SystemErrorText, KnownAndUnknownCodes) {
    EXPECT_FALSE(SystemErrorText(2).empty());
    EXPECT_TRUE(SystemErrorText(987654).empty());
    EXPECT_EQ(Win32ErrorText(987654).Message(), nullptr);
}

}  // namespace
