// Outside texts made fit for one line: what a log line, the log pane or a terminal would take as a
// line break or a control becomes '?', printable text of any script stays.

#include "tools/tools_src/PeerText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(PeerTextTest, EveryLineBreakControlAndInvalidByteBecomesAQuestionMark) {
    const Case cases[] = {
        {"plain ASCII", "Sample.bin upload complete", "Sample.bin upload complete"},
        {"CR LF", "a\r\nb", "a??b"},
        {"tab, bell, ESC", "a\tb\ac\x1b[2J", "a?b?c?[2J"},
        {"DEL",
         "a\x7f"
         "b",
         "a?b"},
        {"C1 raw (CSI, OSC, NEL)",
         "a\x9b"
         "2J\x9d"
         "0;t\x85z",
         "a?2J?0;t?z"},
        {"C1 as UTF-8 (U+0085, U+009B, U+0080, U+009F)",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c\xc2\x80\xc2\x9f",
         "a?b?c??"},
        {"U+2028 and U+2029", "x\xe2\x80\xa8y\xe2\x80\xa9z", "x?y?z"},
        {"neighbours that print: U+00A0, U+00FC, U+2027, U+202A, U+20AC, U+1F600",
         "\xc2\xa0\xc3\xbc\xe2\x80\xa7\xe2\x80\xaa\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xbc\xe2\x80\xa7\xe2\x80\xaa\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"Latin-1 byte (not UTF-8)", "Gr\xfc\xdf", "Gr??"},
        {"overlong LF and overlong slash",
         "a\xc0\x8a"
         "b\xe0\x80\xaf",
         "a??b???"},
        {"surrogate", "\xed\xa0\x80", "???"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "????"},
        {"cut-short sequence at the end", "ok\xe2\x80", "ok??"},
        {"lead byte followed by a control", "\xc3\n", "??"},
    };
    for (const Case& c : cases) EXPECT_EQ(PeerText(c.in), c.out) << c.what;
}

TEST(PeerTextTest, ABufferEndsAtItsFirstZeroAndAWholeStringKeepsNone) {
    const char frame[] = {'o', 'k', 0, '\n', 'x'};
    EXPECT_EQ(PeerText(frame, sizeof frame), "ok");
    EXPECT_EQ(PeerText(frame, 1), "o");
    EXPECT_EQ(PeerText(nullptr, 4), "");
    EXPECT_EQ(PeerText(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(PeerText(std::string("a\0b", 3)), "a?b");
}

}  // namespace
