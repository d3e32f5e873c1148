// Outside texts made fit for one line: what a log line, the log pane or a terminal would take as a
// line break or a control becomes '?', printable text of any script stays.

#include "tools/tools_src/PeerText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: what names it in a failure, in goes into PeerText, and out is the exact
// text that must come back.
struct Case {
    const char* what;
    // Built from a literal, the string ends before its first zero byte, so a row cannot hold a
    // zero; the next test covers that with an explicit length.
    std::string in;
    std::string out;
};

TEST(PeerTextTest, EveryLineBreakControlAndInvalidByteBecomesAQuestionMark) {
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows: "\x7fb" in one piece would be a single escape, not DEL and then 'b'.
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
        {"neighbours that print: U+00A0, U+00FC, U+2027, U+2030, U+205F, U+2070, U+20AC, U+FEFE, U+1F600",
         "\xc2\xa0\xc3\xbc\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9f\xe2\x81\xb0\xe2\x82\xac\xef\xbb\xbe"
         "\xf0\x9f\x98\x80",
         "\xc2\xa0\xc3\xbc\xe2\x80\xa7\xe2\x80\xb0\xe2\x81\x9f\xe2\x81\xb0\xe2\x82\xac\xef\xbb\xbe"
         "\xf0\x9f\x98\x80"},
        {"right-to-left override before a reversed text",
         "Prog:\xe2\x80\xae"
         "KO deifirev",
         "Prog:?KO deifirev"},
        {"every embedding and override U+202A to U+202E",
         "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "?????"},
        {"isolates U+2066 to U+2069", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
        {"marks U+200E, U+200F, U+061C",
         "4\xe2\x80\x8e"
         "2\xe2\x80\x8f"
         "4\xd8\x9c"
         "2",
         "4?2?4?2"},
        {"zero width U+200B to U+200D, U+2060 to U+2064, U+FEFF, U+180E",
         "a\xe2\x80\x8b\xe2\x80\x8c\xe2\x80\x8d"
         "b\xe2\x81\xa0\xe2\x81\xa4"
         "c\xef\xbb\xbf\xe1\xa0\x8e",
         "a???b??c??"},
        {"the other characters a text view draws as nothing (soft hyphen, grapheme joiner, fillers, "
         "variation selectors, tags, U+2065 to U+206F, U+FFF0 to U+FFFB)",
         "Bo"
         "\xc2\xad\xcd\x8f\xe1\x85\x9f\xe1\x9e\xb4\xe1\xa0\x8b\xe2\x81\xa5\xe2\x81\xaa\xe3\x85\xa4"
         "\xef\xb8\x8f\xef\xbe\xa0\xef\xbf\xb0\xef\xbf\xb9\xf0\x9b\xb2\xa0\xf0\x9d\x85\xb3\xf3\xa0\x80\x81"
         "\xf3\xa0\x81\x81\xf3\xa0\x84\x80"
         "iler",
         "Bo?????????????????iler"},
        {"their neighbours that print: U+00AC, U+00AE, U+034E, U+0350, U+1161, U+FE10, U+FFFC, U+1D172, "
         "U+1D17B",
         "\xc2\xac\xc2\xae\xcd\x8e\xcd\x90\xe1\x85\xa1\xef\xb8\x90\xef\xbf\xbc\xf0\x9d\x85\xb2\xf0\x9d\x85"
         "\xbb",
         "\xc2\xac\xc2\xae\xcd\x8e\xcd\x90\xe1\x85\xa1\xef\xb8\x90\xef\xbf\xbc\xf0\x9d\x85\xb2\xf0\x9d\x85"
         "\xbb"},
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

// With a pointer the first zero or the given length ends the text, whichever comes first; with a
// std::string only its size does.
TEST(PeerTextTest, ABufferEndsAtItsFirstZeroAndAWholeStringKeepsNone) {
    // The array has no terminator of its own, and the bytes after the zero would show up as "?x"
    // if reading went on.
    const char frame[] = {'o', 'k', 0, '\n', 'x'};
    EXPECT_EQ(PeerText(frame, sizeof frame), "ok");
    EXPECT_EQ(PeerText(frame, 1), "o");
    EXPECT_EQ(PeerText(nullptr, 4), "");
    EXPECT_EQ(PeerText(static_cast<const char*>(nullptr)), "");
    // The explicit length 3 keeps the zero inside the string, where it is replaced like other
    // controls.
    EXPECT_EQ(PeerText(std::string("a\0b", 3)), "a?b");
}

}  // namespace
