/*
 * Checks name lists in their three forms: an editable list, a stored record of equally long items,
 * and a flat block with an offset table. Helpers build records byte by byte, so the expected
 * layout does not come from the code under test. Lists are saved through a stream writer and read
 * back through a reader opened on the enclosing record. Damaged records and blocks must give an
 * empty list, not a null pointer or part of the names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/NameList.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The list owns what it was given by Add, and the caller owns the list. No names at all give a
// valid list of count 0.
std::unique_ptr<MutableNameList> Names(std::initializer_list<const char*> names) {
    std::unique_ptr<MutableNameList> list(CreateMutableNameList());
    for (const char* name : names) list->Add(name);
    return list;
}

// A top-level record of type 1 holding the given body.
Bytes Wrap(const Bytes& body) {
    Bytes bytes(12 + body.size());
    // The three words are type, a second number and the body length, each 4 bytes, so the body
    // begins at byte 12.
    const uint32_t header[3] = {1, 1, static_cast<uint32_t>(body.size())};
    std::memcpy(bytes.data(), header, 12);
    std::copy(body.begin(), body.end(), bytes.begin() + 12);
    return bytes;
}

// A claimedLength of 0 means the true body length; another value puts a false one in the header.
// With one 2-byte item the body has 10 bytes, and a claim of 200 runs past the parent record.
Bytes NameListRecord(uint32_t type, uint32_t count, uint32_t itemSize, const Bytes& items,
                     uint32_t claimedLength = 0) {
    Bytes body(8 + items.size());
    std::memcpy(&body[0], &count, 4);
    std::memcpy(&body[4], &itemSize, 4);
    std::copy(items.begin(), items.end(), body.begin() + 8);
    Bytes record(12 + body.size());
    const uint32_t length = claimedLength ? claimedLength : static_cast<uint32_t>(body.size());
    const uint32_t header[3] = {type, 100, length};
    std::memcpy(record.data(), header, 12);
    std::copy(body.begin(), body.end(), record.begin() + 12);
    return record;
}

// The wrapped bytes and the reader end with this function, while the returned list is used after
// it.
std::unique_ptr<NameList> ReadBack(const Bytes& recordBytes) {
    const Bytes bytes = Wrap(recordBytes);
    pStreamReader reader;
    EXPECT_TRUE(reader.OpenBytes(bytes.data(), bytes.size()));
    return std::unique_ptr<NameList>(CreateNameListFrompStream(&reader));
}

}  // namespace

TEST(NameList, SaveWritesPaddedItems) {
    auto list = Names({"a", "abc"});
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        // The inner scope ends the writer before the blob's bytes are looked at.
        pStreamWriter top(out.get(), 1, 1);
        list->Save(&top);
    }
    const Blob& blob = *out;
    // Skips the 12-byte header of the outer record, leaving just the list's own record.
    const Bytes written(blob.Data() + 12, blob.Data() + blob.Size());
    // The item size comes from the longest name with its terminator: "abc" needs 4, so "a" is
    // padded with three zeros.
    EXPECT_EQ(written, NameListRecord(20002, 2, 4, {'a', 0, 0, 0, 'a', 'b', 'c', 0}));

    std::unique_ptr<NameList> empty(CreateEmptyNameList());
    out->Clear();
    {
        pStreamWriter top(out.get(), 1, 1);
        empty->Save(&top);
    }
    const Bytes emptyWritten(blob.Data() + 12, blob.Data() + blob.Size());
    // An empty list still writes an item size of 1, not 0, and no item bytes.
    EXPECT_EQ(emptyWritten, NameListRecord(20002, 0, 1, {}));
}

TEST(NameList, StoredFormRoundTripsAndClampsIndexes) {
    auto read =
        ReadBack(NameListRecord(20002, 3, 5, {'p', 0, 0, 0, 0, 'q', 'q', 0, 0, 0, 'r', 'r', 'r', 'r', 0}));
    ASSERT_EQ(read->Count(), 3);
    // An index outside the list is moved to the nearest end: -5 gives item 0 and 6 gives item 2.
    // IndexOf, in contrast, answers -1 for a name not found, and case counts.
    EXPECT_STREQ(read->Name(-5), "p");
    EXPECT_STREQ(read->Name(1), "qq");
    EXPECT_STREQ(read->Name(3 + 3), "rrrr");
    EXPECT_EQ(read->IndexOf("rrrr"), 2);
    EXPECT_EQ(read->IndexOf("RRRR"), -1);

    // Saving the stored form writes back the same item size and bytes.
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(64));
    {
        pStreamWriter top(out.get(), 1, 1);
        read->Save(&top);
    }
    pStreamReader again;
    ASSERT_TRUE(again.OpenBlob(out.get()));
    std::unique_ptr<NameList> copy(CreateNameListFrompStream(&again));
    EXPECT_TRUE(NameListsEqual(copy.get(), read.get()));

    std::unique_ptr<MutableNameList> appended(CreateMutableNameList());
    appended->Add("first");
    // A fresh reader is opened because the one above has already been read from.
    pStreamReader third;
    ASSERT_TRUE(third.OpenBlob(out.get()));
    appended->AddFrompStream(&third);
    // The three stored names go behind "first", so index 3 is the last of them.
    EXPECT_EQ(appended->Count(), 4);
    EXPECT_STREQ(appended->Name(3), "rrrr");
}

TEST(NameList, MalformedRecordsReadAsEmptyLists) {
    struct Case {
        const char* what;
        Bytes record;
    };
    // Each record breaks one rule. Two items of 4 bytes need 8 where 4 are present. 0x10000 x
    // 0x10000 is 2 to the 32nd, which is 0 in 32 bits and would pass a careless size check. The
    // bytes 22 4E are 20002 in little-endian order, here with a body length of 0, so even the
    // count is absent.
    const Case cases[] = {
        {"another type", NameListRecord(20003, 1, 2, {'a', 0})},
        {"items past the body", NameListRecord(20002, 2, 4, {'a', 0, 0, 0})},
        {"count times size wraps 32 bits", NameListRecord(20002, 0x10000, 0x10000, {'a', 0})},
        {"item without terminator", NameListRecord(20002, 1, 2, {'a', 'b'})},
        {"zero item size", NameListRecord(20002, 5, 0, {})},
        {"header only", Bytes{0x22, 0x4E, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
        {"length past the parent", NameListRecord(20002, 1, 2, {'a', 0}, 200)},
    };
    for (const Case& c : cases) {
        auto read = ReadBack(c.record);
        EXPECT_EQ(read->Count(), 0) << c.what;
    }
    // No reader at all also gives an empty list, so callers need no null check on the result.
    std::unique_ptr<NameList> none(CreateNameListFrompStream(nullptr));
    EXPECT_EQ(none->Count(), 0);
}

// The items of a list are read as a whole: one without its terminator drops the list, which the file's
// reader is told of, so that the names are not lost without a word.
TEST(NameList, AnItemWithoutItsTerminatorIsDamageToldToTheFilesReader) {
    struct Told : pStreamReadProgress {
        void Reached(const uint8_t*) override {}
        void Damaged(const uint8_t* at, const std::string& what) override { damage.emplace_back(at, what); }
        std::vector<std::pair<const uint8_t*, std::string>> damage;
    };
    // Both rounds differ in one byte, the last of "Calc", so the damage can come only from its
    // terminator.
    for (const bool whole : {true, false}) {
        const Bytes items = {'S', 'e', 't', 'p', 0,
                             'R', 'u', 'n', 0,   0,
                             'C', 'a', 'l', 'c', whole ? uint8_t{0} : uint8_t{'X'}};
        const Bytes record = NameListRecord(20002, 3, 5, items);
        // The record is 12 + 8 + 15 = 35 bytes. OpenBody takes this header apart from the body, so
        // no outer record has to be built.
        const pStreamHeader header{1, 1, static_cast<uint32_t>(record.size())};
        Told told;
        pStreamReader reader;
        reader.OpenBody(header, record.data(), &told);
        std::unique_ptr<NameList> read(CreateNameListFrompStream(&reader));
        if (whole) {
            EXPECT_EQ(read->Count(), 3);
            EXPECT_TRUE(told.damage.empty());
            continue;
        }
        EXPECT_EQ(read->Count(), 0);
        // One bad item gives one report, though the two good names before it are dropped as well.
        ASSERT_EQ(told.damage.size(), 1u);
        EXPECT_EQ(told.damage[0].first, record.data() + 20);  // the first item, after header and sizes
        // The text counts names from 1, so the item at index 2 is "name 3", while the reported
        // position stays at the start of the items.
        EXPECT_EQ(
            told.damage[0].second,
            "name 3 of the 3 of a name list has no terminator in its 5 bytes; the list is read as empty");
    }
}

TEST(NameList, MutableListEditsAndCompares) {
    auto list = Names({"a", "b", "c"});
    list->RemoveAt(1);
    // RemoveAt ignores an index out of range instead of clamping it as Name does: with two names
    // left, -1 and 2 remove nothing.
    list->RemoveAt(-1);
    list->RemoveAt(2);
    EXPECT_EQ(list->Count(), 2);
    EXPECT_STREQ(list->Name(1), "c");
    auto other = Names({"x"});
    other->AddList(list.get());
    EXPECT_TRUE(NameListsEqual(other.get(), Names({"x", "a", "c"}).get()));
    EXPECT_FALSE(NameListsEqual(other.get(), Names({"x", "a"}).get()));
    EXPECT_FALSE(NameListsEqual(other.get(), Names({"x", "a", "C"}).get()));
    // The result follows the order of the second list and skips names not found: "c" is at 2, "zz"
    // is left out, "x" is at 0.
    EXPECT_EQ(IndexesOfNames(other.get(), Names({"c", "zz", "x"}).get()), (std::vector<int32_t>{2, 0}));
    // This compares the pointers, not the characters.
    EXPECT_EQ(list->Token(0), list->Name(0));
    std::unique_ptr<NameList> empty(CreateEmptyNameList());
    // With no item to clamp to, an empty list answers null.
    EXPECT_EQ(empty->Name(0), nullptr);
    EXPECT_EQ(empty->Token(0), nullptr);
}

TEST(NameListFlat, LayoutAndBlobList) {
    auto list = Names({"a", "bc"});
    // 4 bytes of count, two offsets of 4 and the names with terminators, 2 + 3, make 17.
    ASSERT_EQ(NameListFlatSize(list.get()), 17u);
    uint8_t flat[17];
    PutNameListFlat(list.get(), flat);
    // Offsets count from the start of the block: the first name follows the 12 bytes of count and
    // table, the second lies 2 bytes later at 14.
    const Bytes expected = {2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 0, 'b', 'c', 0};
    EXPECT_EQ(Bytes(flat, flat + 17), expected);

    std::unique_ptr<NameList> blobList(CreateNameListBlob(list.get()));
    EXPECT_TRUE(NameListsEqual(blobList.get(), list.get()));
    std::unique_ptr<NameList> emptyBlob(CreateNameListBlob(Names({}).get()));
    EXPECT_EQ(emptyBlob->Count(), 0);
}

TEST(NameListFlat, ForeignBlocksAreCheckedBeforeUse) {
    struct Case {
        const char* what;
        Bytes block;
        bool ok;
    };
    // With one name the table ends at byte 8, so offset 2 points into it and 40 is beyond the 10
    // bytes. A count of 9 would need 4 + 36 = 40 bytes for the table alone. Three bytes cannot
    // even hold the count.
    const Case cases[] = {
        {"good", {2, 0, 0, 0, 12, 0, 0, 0, 14, 0, 0, 0, 'a', 0, 'b', 'c', 0}, true},
        {"offset past the end", {1, 0, 0, 0, 40, 0, 0, 0, 'a', 0}, false},
        {"offset into the table", {1, 0, 0, 0, 2, 0, 0, 0, 'a', 0}, false},
        {"name without terminator", {1, 0, 0, 0, 8, 0, 0, 0, 'a', 'b'}, false},
        {"count too large", {9, 0, 0, 0, 8, 0, 0, 0, 'a', 0}, false},
        {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0, 0, 'a', 0}, false},
        {"too short", {0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckNameListFlat(c.block.data(), static_cast<uint32_t>(c.block.size())), c.ok) << c.what;
        // The holder is empty, so no blob keeps the memory alive; the case's own block outlives
        // the list.
        std::unique_ptr<NameList> list(
            CreateNameListOverFlat(c.block.data(), static_cast<uint32_t>(c.block.size()), RefHolder<Blob>()));
        // A refused block gives an empty list, so the count alone shows whether it was accepted.
        EXPECT_EQ(list->Count() > 0, c.ok) << c.what;
    }
}
