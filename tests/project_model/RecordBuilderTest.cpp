// The test record builder checked against the byte examples of the record format, so that reader tests
// built on it do not rest on the production writer.

#include "tests/support/records/RecordBuilder.h"

#include <gtest/gtest.h>

using testrec::RecordBuilder;

TEST(RecordBuilder, NestedRecordBytes) {
    RecordBuilder b;
    b.Begin(1, 1).Begin(2, 3).U32(5).End().End();
    std::vector<uint8_t> expected = {1, 0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 2, 0,
                                     0, 0, 3, 0, 0, 0, 4, 0, 0,    0, 5, 0, 0, 0};
    EXPECT_BYTES_EQ(expected, b.Bytes());
}

TEST(RecordBuilder, TextRecordAndStrings) {
    RecordBuilder b;
    b.TextRecord("abc");
    std::vector<uint8_t> expected = {100, 0, 0, 0, 100, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_BYTES_EQ(expected, b.Bytes());
    RecordBuilder s;
    s.String("abc").Fixed("abcdef", 4).Fixed("a", 3);
    EXPECT_BYTES_EQ((std::vector<uint8_t>{4, 0, 0, 0, 'a', 'b', 'c', 0, 'a', 'b', 'c', 'd', 'a', 0, 0}),
                    s.Bytes());
}

TEST(RecordBuilder, LyingLengthAndHexDiff) {
    RecordBuilder b;
    b.Begin(7, 1).U8(1).EndWithLength(1000);
    EXPECT_EQ(b.Bytes()[8], 0xE8);
    EXPECT_EQ(b.Bytes()[9], 0x03);
    std::string diff = testrec::HexDiff({1, 2, 3}, {1, 9, 3, 4});
    EXPECT_NE(diff.find("expected 3, actual 4"), std::string::npos);
    EXPECT_NE(diff.find("*09"), std::string::npos);
    EXPECT_TRUE(testrec::HexDiff({1}, {1}).empty());
}
