/*
 * Checks how nested records are written to streams and read back. A record is a 12-byte header of
 * type, version and body length, low byte first, followed by fields and child records in the order
 * they were written. A writer's length is filled in when it goes out of scope or on UpdateHeader,
 * so the tests close their writers in inner scopes before looking at the bytes. Readers must take
 * the fields in the same order; reads return the bytes consumed, and opening a child moves its
 * parent past it. Damaged input is built by hand with lengths that do not match the bytes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/vlString.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes out, so the result stays valid when the stream is cleared or written again.
Bytes Contents(bStreamPlus& stream) {
    const Blob& blob = stream;
    return Bytes(blob.Data(), blob.Data() + blob.Size());
}

// Builds a record of the given header and body bytes, as a reader would find it on disk.
Bytes Record(uint32_t type, uint32_t version, uint32_t length, const Bytes& body) {
    // The length word comes from the argument, not from the body's size, so a test can build a
    // record that claims more or less than it holds.
    Bytes bytes(12 + body.size());
    std::memcpy(&bytes[0], &type, 4);
    std::memcpy(&bytes[4], &version, 4);
    std::memcpy(&bytes[8], &length, 4);
    std::copy(body.begin(), body.end(), bytes.begin() + 12);
    return bytes;
}

}  // namespace

TEST(RecordWriter, NestedChildGivesGoldenBytes) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        // The scope matters: child is destroyed before top, so both lengths are final before the
        // bytes are compared. The child's is 4, and top's is 0x10, the child's 12 header bytes
        // plus its 4 body bytes.
        pStreamWriter top(out.get(), 1, 1);
        pStreamWChild child(&top, 2, 3);
        child.WriteU32(5);
    }
    const Bytes expected = {1, 0, 0, 0, 1, 0, 0, 0, 0x10, 0, 0, 0, 2, 0,
                            0, 0, 3, 0, 0, 0, 4, 0, 0,    0, 5, 0, 0, 0};
    EXPECT_EQ(Contents(*out), expected);
}

TEST(RecordWriter, StringsByHandAndByWriteString) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        pStreamWriter top(out.get(), 100, 100);
        top.WriteU32(4);
        // Four bytes, not three: the terminator is stored and counted in the length word before
        // it.
        top.WriteBytes("abc", 4);
    }
    const Bytes expected = {0x64, 0, 0, 0, 0x64, 0, 0, 0, 8, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_EQ(Contents(*out), expected);

    out->Clear();
    {
        pStreamWriter top(out.get(), 100, 100);
        // 8 is the 4-byte length word plus "abc" and its terminator. The bytes must equal those
        // written by hand above.
        EXPECT_EQ(top.WriteString("abc"), 8);
    }
    EXPECT_EQ(Contents(*out), expected);
}

// The lengths add up from the inside: b has 8 + 8 + 7 = 23 bytes, a has 2 + 35 + 4 + 12 = 53, and
// top has 1 + 65 + 4 + 8 = 78. With top's header that is 90 bytes, well over the 16 the stream is
// created with.
TEST(RecordWriter, DeepNestingPatchesEveryLengthAndEveryFieldWidth) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(16));
    const uint8_t blobBytes[] = {0xAA, 0xBB, 0xCC};
    BlobWrapper blob(blobBytes, 3);
    {
        pStreamWriter top(out.get(), 10, 1);
        top.WriteU8(0x11);
        {
            pStreamWChild a(&top, 20, 2);
            a.WriteU16(0x2222);
            {
                pStreamWChild b(&a, 30, 3);
                b.WriteI64(-2);
                b.WriteDouble(1.5);
                b.WriteBlob(&blob);
            }
            // Written after b has closed, so it lands behind b's record and counts towards a's
            // length only.
            a.WriteFloat(2.5f);
            { pStreamWChild empty(&a, 31, 3); }
        }
        top.WriteI32(-7);
        top.WriteU64(0x0102030405060708ull);
        EXPECT_FALSE(top.Failed());
    }

    pStreamReader reader;
    ASSERT_TRUE(reader.OpenBlob(out.get()));
    EXPECT_EQ(reader.Type(), 10u);
    EXPECT_EQ(reader.Length(), static_cast<uint32_t>(static_cast<const Blob&>(*out).Size() - 12));
    uint8_t u8 = 0;
    ASSERT_EQ(reader.Read8(&u8), 1);
    EXPECT_EQ(u8, 0x11);

    // Opening a child takes its whole record from the parent. That is why reader goes on with the
    // -7 further down, although a is read through its own cursor.
    pStreamR a(&reader);
    EXPECT_EQ(a.Type(), 20u);
    EXPECT_EQ(a.Version(), 2);
    uint16_t u16 = 0;
    a.Read16(&u16);
    EXPECT_EQ(u16, 0x2222);
    pStreamR b(&a);
    EXPECT_EQ(b.Type(), 30u);
    int64_t i64 = 0;
    double d = 0;
    b.Read64(&i64);
    b.Read64(&d);
    EXPECT_EQ(i64, -2);
    EXPECT_EQ(d, 1.5);
    RefHolder<Blob> readBlob;
    // 7 is the 4-byte length word plus the 3 bytes of the blob.
    EXPECT_EQ(b.ReadBlob(&readBlob), 7);
    ASSERT_EQ(readBlob->Size(), 3);
    EXPECT_EQ(std::memcmp(readBlob->Data(), blobBytes, 3), 0);
    EXPECT_EQ(b.Remaining(), 0u);
    float f = 0;
    a.Read32(&f);
    EXPECT_EQ(f, 2.5f);
    pStreamR empty(&a);
    // A record with a header and no body is still a record; IsEmpty tells of a missing or
    // unreadable one.
    EXPECT_FALSE(empty.IsEmpty());
    EXPECT_EQ(empty.Type(), 31u);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(a.Remaining(), 0u);

    int32_t i32 = 0;
    uint64_t u64 = 0;
    reader.Read32(&i32);
    reader.Read64(&u64);
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(reader.Remaining(), 0u);
}

// The writer stays open until the test ends, so the lengths found by both readers can only come
// from UpdateHeader.
TEST(RecordWriter, UpdateHeaderKeepsTheWriterUsable) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    pStreamWriter top(out.get(), 7, 1);
    top.WriteU32(1);
    top.UpdateHeader();
    pStreamReader early;
    ASSERT_TRUE(early.OpenBlob(out.get()));
    EXPECT_EQ(early.Length(), 4u);
    top.WriteU32(2);
    // The new type and version must reach the bytes along with the length, which has grown from 4
    // to 8.
    top.SetTypeVersion(8, 2);
    top.UpdateHeader();
    pStreamReader late;
    ASSERT_TRUE(late.OpenBlob(out.get()));
    EXPECT_EQ(late.Type(), 8u);
    EXPECT_EQ(late.Version(), 2);
    EXPECT_EQ(late.Length(), 8u);
}

TEST(RecordWriter, RecordsAfterOtherBytesAndInFiles) {
    // A record that does not start at offset 0 patches its own header, not the stream's first bytes.
    std::unique_ptr<bStream> file(CreatebStreamFileTemp());
    ASSERT_TRUE(file);
    file->Write("XYZ", 3);
    {
        pStreamWriter top(file.get(), 5, 6);
        pStreamWChild child(&top, 7, 8);
        child.WriteString("hello");
    }
    // Patching a length means writing at an earlier offset; the position must be back at the end,
    // or the next write would overwrite the record.
    EXPECT_EQ(file->Tell(), file->Size());
    ASSERT_TRUE(file->Seek(3));
    pStreamReader reader;
    ASSERT_TRUE(reader.ReadRecord(file.get()));
    EXPECT_EQ(reader.Type(), 5u);
    // A reader filled from a file must keep its body reachable after a move, so the child is
    // opened through the new object.
    pStreamReader moved(std::move(reader));
    pStreamR child(&moved);
    char text[16];
    // 4 bytes of length word plus "hello" and its terminator.
    EXPECT_EQ(child.ReadString(text, sizeof text), 10);
    EXPECT_STREQ(text, "hello");
}

// The header takes 12 of the 20 bytes and the first value 4. The 4 that are left cannot hold the
// child's 12-byte header, so the child fails as soon as it is opened and top fails with it.
TEST(RecordWriter, FullStreamIsReportedNotHidden) {
    uint8_t buffer[20];
    std::unique_ptr<bStream> small(CreatebStreamMem(buffer, sizeof buffer));
    pStreamWriter top(small.get(), 1, 1);
    EXPECT_EQ(top.WriteU32(1), 4);
    EXPECT_FALSE(top.Failed());
    pStreamWChild child(&top, 2, 2);
    EXPECT_TRUE(child.Failed());
    EXPECT_EQ(child.WriteU32(2), 0);
    EXPECT_TRUE(top.Failed());

    // Without a parent or a stream a writer starts out failed, and its writes return 0 instead of
    // going through the null pointer.
    pStreamWChild orphan(nullptr, 3, 3);
    EXPECT_EQ(orphan.WriteString("x"), 0);
    EXPECT_TRUE(orphan.Failed());
    pStreamWriter nowhere(nullptr, 1, 1);
    EXPECT_EQ(nowhere.WriteU32(1), 0);
    EXPECT_TRUE(nowhere.Failed());
}

TEST(RecordWriter, ANestedRecordThatCannotBeCompletedFailsTheWholeRecord) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(64));
    pStreamWriter top(out.get(), 1, 1);
    pStreamWChild outer(&top, 2, 2);
    {
        pStreamWChild inner(&outer, 3, 3);
        // A negative count writes nothing and marks inner as failed.
        EXPECT_EQ(inner.WriteBytes("x", -1), 0);
        EXPECT_TRUE(inner.Failed());
    }
    // Checked after inner has closed: the failure has passed through both levels, so asking the
    // outermost writer is enough to learn that something inside went wrong.
    EXPECT_TRUE(outer.Failed());
    EXPECT_TRUE(top.Failed());
    // A failed parent takes no new children, even though the stream still has room.
    pStreamWChild later(&top, 4, 4);
    EXPECT_TRUE(later.Failed());
}

// The limit is the known version plus 1000: with 100 known, 1100 passes and 1101 does not.
TEST(CheckpStreamRecord, AcceptsUpToAThousandVersionsAhead) {
    struct Case {
        uint32_t type;
        uint32_t version;
        bool ok;
        const char* err;
    };
    const Case cases[] = {
        {42, 0, true, nullptr},
        {42, 100, true, nullptr},
        {42, 1100, true, nullptr},
        {42, 1101, false, "unexpected version"},
        {43, 100, false, "unexpected type"},
        {42, 0xFFFFFFFFu, true, nullptr},  // a negative version is older than any
    };
    for (const Case& c : cases) {
        const Bytes bytes = Record(c.type, c.version, 0, {});
        pStreamReader reader;
        ASSERT_TRUE(reader.OpenBytes(bytes.data(), bytes.size()));
        const char* err = nullptr;
        EXPECT_EQ(CheckpStreamRecord(&reader, 42, 100, &err), c.ok) << c.version;
        // The message is compared only for refused records.
        if (c.err) {
            EXPECT_STREQ(err, c.err) << c.version;
        }
    }
    pStreamReader empty;
    const char* err = nullptr;
    // Type 0 and version 0 are asked for on purpose: an unopened reader must not pass as a record
    // whose type is 0.
    EXPECT_FALSE(CheckpStreamRecord(&empty, 0, 0, &err));
    EXPECT_STREQ(err, "unexpected type");
}

TEST(RecordReader, OptionalFieldsByVersion) {
    // A reader that knows version 2 reads the field added in version 2 only when the record has it.
    auto readLimit = [](const Bytes& bytes) {
        pStreamReader reader;
        reader.OpenBytes(bytes.data(), bytes.size());
        const char* err = nullptr;
        if (!CheckpStreamRecord(&reader, 77, 2, &err)) return -1;
        // The preset 50 stands in for the field when an older record lacks it.
        int32_t base = 0, limit = 50;
        reader.Read32(&base);
        if (reader.Version() >= 2) reader.Read32(&limit);
        return base + limit;
    };
    // Version 1 has no second field, so 1 + 50 = 51. With version 2 the stored 9 replaces the
    // preset and gives 10, and in version 900 the four extra bytes at the end are left unread.
    EXPECT_EQ(readLimit(Record(77, 1, 4, {1, 0, 0, 0})), 51);
    EXPECT_EQ(readLimit(Record(77, 2, 8, {1, 0, 0, 0, 9, 0, 0, 0})), 10);
    EXPECT_EQ(readLimit(Record(77, 900, 12, {1, 0, 0, 0, 9, 0, 0, 0, 0xFF, 0, 0, 0})), 10);
    // With version 2 known the limit is 1002, so 1003 is refused before a field is read.
    EXPECT_EQ(readLimit(Record(77, 1003, 8, {1, 0, 0, 0, 9, 0, 0, 0})), -1);
}

TEST(RecordReader, DamagedOrShortInputOpensAsTheEmptyRecord) {
    const Bytes good = Record(1, 1, 4, {5, 0, 0, 0});
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // The rows cover a header one byte short, a body one byte short, a length that is negative as
    // a signed number, one far beyond the 3 bytes present, and no bytes at all.
    const Case cases[] = {
        {"11 bytes", Bytes(good.begin(), good.begin() + 11)},
        {"length past the end", Record(1, 1, 5, {5, 0, 0, 0})},
        {"negative length", Record(1, 1, 0x80000000u, {})},
        {"huge length", Record(1, 1, 0xFFFFFFF0u, {1, 2, 3})},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        pStreamReader reader;
        EXPECT_FALSE(reader.OpenBytes(c.bytes.data(), c.bytes.size())) << c.what;
        EXPECT_TRUE(reader.IsEmpty()) << c.what;
        // The 7 shows that a failed read leaves its destination as it was, so callers can preset a
        // default.
        uint32_t v = 7;
        EXPECT_EQ(reader.Read32(&v), 0) << c.what;
        EXPECT_EQ(v, 7u) << c.what;
        pStreamR child(&reader);
        EXPECT_TRUE(child.IsEmpty()) << c.what;

        std::unique_ptr<bStreamPlus> stream(CreatebStreamPlus(64));
        // An empty vector may have a null data pointer, so that row leaves the stream empty
        // instead of writing zero bytes from it.
        if (!c.bytes.empty()) stream->Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        // Writing leaves the position at the end; without going back, the reader would find
        // nothing and the rows would pass for the wrong reason.
        stream->Seek(0);
        EXPECT_FALSE(reader.ReadRecord(stream.get())) << c.what;
        EXPECT_TRUE(reader.IsEmpty()) << c.what;
    }
    pStreamReader reader;
    EXPECT_TRUE(reader.OpenBytes(good.data(), good.size()));
    EXPECT_FALSE(reader.OpenBlob(nullptr));
    EXPECT_FALSE(reader.ReadRecord(nullptr));
}

TEST(RecordReader, ChildThatLiesAboutItsLengthLeavesTheParentCursor) {
    // Parent body: a child header claiming 100 bytes, then only 4.
    Bytes body = Record(2, 1, 100, {1, 2, 3, 4});
    const Bytes bytes = Record(1, 1, static_cast<uint32_t>(body.size()), body);
    pStreamReader reader;
    ASSERT_TRUE(reader.OpenBytes(bytes.data(), bytes.size()));
    pStreamR child(&reader);
    EXPECT_TRUE(child.IsEmpty());
    // The refused child consumes nothing, so its 12 header bytes and 4 body bytes can still be
    // read from the parent as plain bytes.
    EXPECT_EQ(reader.Position(), 0u);
    // A child at the very end of the parent is the empty record too.
    uint8_t skip[16];
    ASSERT_EQ(reader.ReadBytes(skip, 16), 16);
    pStreamR atEnd(&reader);
    EXPECT_TRUE(atEnd.IsEmpty());
}

TEST(RecordReader, ShortFieldReadsLeaveTheCursor) {
    const Bytes bytes = Record(1, 1, 3, {1, 2, 3});
    pStreamReader reader;
    ASSERT_TRUE(reader.OpenBytes(bytes.data(), bytes.size()));
    uint32_t v = 99;
    // Four bytes are wanted and three are there, so nothing is taken, not even a part. The
    // two-byte read that follows therefore gets the first two bytes, low byte first.
    EXPECT_EQ(reader.Read32(&v), 0);
    EXPECT_EQ(v, 99u);
    EXPECT_EQ(reader.Position(), 0u);
    uint16_t w = 0;
    EXPECT_EQ(reader.Read16(&w), 2);
    EXPECT_EQ(w, 0x0201);
}

TEST(RecordReader, StringsAreCutToTheDestinationAndSkippedWhole) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        pStreamWriter top(out.get(), 1, 1);
        top.WriteString("abcdefghijklmnopqrst");
        top.WriteU8(0x42);
    }
    pStreamReader reader;
    ASSERT_TRUE(reader.OpenBlob(out.get()));
    char small[8];
    // The result counts what was stored, 4 + 20 letters + 1 terminator = 25, not what fitted. The
    // destination gets 7 letters and a terminator, and the cursor still lands on the 0x42 behind
    // the text.
    EXPECT_EQ(reader.ReadString(small, sizeof small), 25);
    EXPECT_STREQ(small, "abcdefg");
    uint8_t after = 0;
    EXPECT_EQ(reader.Read8(&after), 1);
    EXPECT_EQ(after, 0x42);
}

// Texts and blobs treat a bad length differently. A text is refused with 0 and comes back empty; a
// blob is cut to the bytes that are there, so a length of 10 with 2 bytes left returns 4 + 2 = 6.
TEST(RecordReader, LyingStringAndBlobLengths) {
    struct Case {
        const char* what;
        Bytes body;
        int32_t stringResult;
        int32_t blobResult;
        int32_t blobSize;
    };
    const Case cases[] = {
        {"length past the end", {10, 0, 0, 0, 'a', 'b'}, 0, 6, 2},
        {"negative length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 0, 4, 0},
        {"no length word", {1, 0}, 0, 0, 0},
        {"length word only", {0, 0, 0, 0}, 0, 4, 0},
        {"exact", {2, 0, 0, 0, 'a', 0}, 6, 6, 2},
    };
    for (const Case& c : cases) {
        const Bytes bytes = Record(1, 1, static_cast<uint32_t>(c.body.size()), c.body);
        pStreamReader reader;
        ASSERT_TRUE(reader.OpenBytes(bytes.data(), bytes.size()));
        // The old content shows that a refused text overwrites the destination with an empty one.
        char text[8] = "junk";
        EXPECT_EQ(reader.ReadString(text, sizeof text), c.stringResult) << c.what;
        if (c.stringResult == 0) {
            EXPECT_STREQ(text, "") << c.what;
        }

        // A second reader starts at the length word again, wherever the text read left the first
        // one.
        pStreamReader again;
        ASSERT_TRUE(again.OpenBytes(bytes.data(), bytes.size()));
        RefHolder<Blob> blob;
        EXPECT_EQ(again.ReadBlob(&blob), c.blobResult) << c.what;
        // The holder must contain a blob even when there was no length word and the read returned
        // 0.
        ASSERT_TRUE(blob) << c.what;
        EXPECT_EQ(blob->Size(), c.blobSize) << c.what;
    }
}

// Records the damage a reader is told of, with its place from the start of the body.
class DamageLog : public pStreamReadProgress {
public:
    // Keeps only the pointer, so the body must outlive the log and be the same buffer the reader
    // walks through.
    explicit DamageLog(const uint8_t* body) : body_(body) {}
    void Reached(const uint8_t*) override {}
    void Damaged(const uint8_t* at, const std::string& what) override {
        // Turns the address into an offset from the body's start, which the table below can state
        // as a fixed number.
        told.push_back(std::to_string(at - body_) + ": " + what);
    }
    std::vector<std::string> told;

private:
    const uint8_t* body_;
};

// A stored text or blob whose length word lies is told at that word, each way it can lie: longer than
// its record, one more or one less than the text and its terminator, or no text at all. A text whose
// length fits is silent, and the field after it is read where it lies.
TEST(RecordReader, EachLyingTextOrBlobLengthIsToldAtItsLengthWord) {
    // Offsets are 4 because the leading field fills bytes 0 to 3. In "one more" the 4 bytes are
    // 'a', 'b', 0, 'X', so the terminator is the third byte instead of the last; in "one less" the
    // 2 bytes are 'a', 'b' and hold no terminator.
    const struct {
        const char* what;
        Bytes field;  // after a 4-byte field the record starts with
        bool blob;
        const char* told;  // null: nothing
    } cases[] = {
        {"text longer than its record",
         {20, 0, 0, 0, 'a', 'b', 0, 'X'},
         false,
         "4: a text of 20 bytes runs past the end of the record (type 7, version 3), which has 4 bytes left"},
        {"text one more",
         {4, 0, 0, 0, 'a', 'b', 0, 'X'},
         false,
         "4: a text's length of 4 bytes does not fit the text (its terminator is byte 3) in the record (type "
         "7)"},
        {"text one less",
         {2, 0, 0, 0, 'a', 'b', 0, 'X'},
         false,
         "4: a text's length of 2 bytes does not fit the text (it has no terminator) in the record (type 7)"},
        {"text of no bytes",
         {0, 0, 0, 0, 'X'},
         false,
         "4: a text's length of 0 bytes does not fit the text (it has no terminator) in the record (type 7)"},
        {"text that fits", {3, 0, 0, 0, 'a', 'b', 0, 'X'}, false, nullptr},
        {"blob longer than its record",
         {9, 0, 0, 0, 1, 2},
         true,
         "4: a blob of 9 bytes runs past the end of the record (type 7, version 3), which has 2 bytes left"},
        {"blob that fits", {2, 0, 0, 0, 1, 2}, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes body = {0x11, 0x11, 0x11, 0x11};
        body.insert(body.end(), c.field.begin(), c.field.end());
        DamageLog log(body.data());
        // OpenBody gets the header apart from the body, so no 12 header bytes precede the fields.
        // Type 7 and version 3 are the numbers quoted in the expected messages.
        pStreamHeader header{7, 3, static_cast<uint32_t>(body.size())};
        pStreamReader reader;
        reader.OpenBody(header, body.data(), &log);
        uint32_t first = 0;
        // Consumes the leading field so that the length word under test is next.
        ASSERT_EQ(reader.Read32(&first), 4);
        if (c.blob) {
            RefHolder<Blob> blob;
            reader.ReadBlob(&blob);
        } else {
            char text[8];
            reader.ReadString(text, sizeof text);
        }
        // front() is evaluated only when the check fails, and then the list has an entry.
        if (c.told)
            EXPECT_EQ(log.told, std::vector<std::string>{c.told});
        else
            EXPECT_TRUE(log.told.empty()) << log.told.front();
    }
}

TEST(vlString, RecordRoundTripAndEmptyText) {
    std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
    {
        pStreamWriter top(out.get(), 1, 1);
        vlString("").Write(&top);
        vlString("pump").Write(&top);
    }
    const Bytes bytes = Contents(*out);
    const Bytes emptyRecord = {100, 0, 0, 0, 100, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0};
    // Stops the test before the slice below could run past the end of a short result.
    ASSERT_GE(bytes.size(), 12 + emptyRecord.size());
    // Skips top's 12 header bytes. Even an empty text is a full record: its body is a length word
    // of 1 and the terminator, 5 bytes in all.
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 12 + emptyRecord.size()), emptyRecord);

    pStreamReader reader;
    ASSERT_TRUE(reader.OpenBlob(out.get()));
    // Each constructor takes the next record from the reader, so the declaration order must match
    // the order of writing.
    vlString empty(&reader);
    vlString pump(&reader);
    // Size counts the terminator, hence 1 for an empty text and 5 for "pump".
    EXPECT_EQ(empty.Size(), 1);
    EXPECT_STREQ(pump.Text(), "pump");
    EXPECT_EQ(pump.Size(), 5);
    EXPECT_TRUE(pump.Equals("pump"));
    EXPECT_FALSE(pump.Equals("Pump"));
    // Both records are used up, so this string finds none and becomes empty text.
    vlString missing(&reader);
    EXPECT_STREQ(missing.Text(), "");
    // The source is the string's own buffer, so Assign must not lose it before copying.
    pump.Assign(pump.Text());
    EXPECT_STREQ(pump.Text(), "pump");
    pump.Assign("valve");
    const vlString valve("valve");
    EXPECT_TRUE(pump.Equals(&valve));
    EXPECT_EQ(pump.Size(), 6);
}
