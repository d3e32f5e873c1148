// History blobs: the version-102 layout byte for byte, reading version 100, the check against
// blobs that leave their bounds, and the usage table.

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

#include "history/HistBlob.h"
#include "history/HistUsage.h"
#include "history/HistViews.h"
#include "tests/support/history/HistTestData.h"
#include "tools/tools_src/ByteOrder.h"

namespace {

using namespace histtest;
using Bytes = std::vector<uint8_t>;

// Appends little-endian fields, as the hand-made expected blobs are written.
struct ByteWriter {
    // Offsets that are not known yet are written as 0 and patched later through PutAt, which needs
    // those four bytes to be present already.
    Bytes bytes;
    // Copies the value as it lies in memory, so the output is little-endian only on a
    // little-endian host. PutAt goes through PutU32 instead.
    void U32(uint32_t v) { Raw(&v, 4); }
    void U64(uint64_t v) { Raw(&v, 8); }
    void F32(float v) { Raw(&v, 4); }
    // The extra byte is the terminating zero, which the name offsets rely on.
    void Text(const char* s) { Raw(s, std::strlen(s) + 1); }
    void Raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void Zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    size_t Size() const { return bytes.size(); }
    void PutAt(size_t at, uint32_t v) { PutU32(bytes.data() + at, v); }
};

Bytes BlobBytes(const Blob* blob) {
    return Bytes(blob->Data(), blob->Data() + blob->Size());
}

std::unique_ptr<Blob> Write(HistData* history) {
    // The writer returns a blob the caller must free; the wrapper takes that over.
    return std::unique_ptr<Blob>(WriteHistDataBlob(history));
}

std::unique_ptr<HistData> Read(const Blob& blob) {
    // Reading gives a history even for input that is refused, one with no segments, so the tests
    // use the result without a null check.
    return std::unique_ptr<HistData>(ReadHistDataBlob(&blob));
}

// The header up to the offset table: magic, flag, version, cord, N, S, point block offset.
void Header(ByteWriter& w, uint32_t version, const DeviceCord& cord, uint32_t points, uint32_t segments) {
    w.U32(kHistBlobMagic1);
    w.U32(kHistBlobMagic2);
    w.U32(1);
    w.U32(version);
    w.Raw(&cord, sizeof cord);
    w.U32(points);
    w.U32(segments);
    // The point block comes right after the offset table. The header takes 172 bytes, with N at
    // 160, S at 164 and this offset at 168, and each segment adds one four-byte offset: 176 for
    // one segment, 180 for two.
    w.U32(172 + 4 * segments);
}

void NamesFlat(ByteWriter& w, const std::vector<const char*>& names) {
    // Offsets count from the start of this block, and the first text follows the count word and
    // the offset words. For "Temp", "Set" and "Out" they are 16, 21 and 25.
    uint32_t at = 4 + 4 * static_cast<uint32_t>(names.size());
    w.U32(static_cast<uint32_t>(names.size()));
    for (const char* name : names) {
        w.U32(at);
        at += static_cast<uint32_t>(std::strlen(name) + 1);
    }
    for (const char* name : names) w.Text(name);
}

void Record(ByteWriter& w, double t, int32_t points) {
    // A record is an eight-byte time and then three floats for each point, so 8 + 12 * N bytes.
    // Sample depends only on the time and the point index, which lets tests work out the expected
    // values by hand.
    w.U64(At(t));
    for (int32_t p = 0; p < points; ++p) {
        const HistValue v = Sample(t, p);
        w.F32(v.value);
        w.F32(v.min);
        w.F32(v.max);
    }
}

TEST(HistBlobWrite, TheEmptyBlobIs176BytesWithFlagZero) {
    EmptyHistData empty;
    auto blob = Write(&empty);
    ByteWriter expected;
    expected.U32(kHistBlobMagic1);
    expected.U32(kHistBlobMagic2);
    expected.U32(0);
    expected.U32(102);
    // Four words of 16 bytes and 160 zero bytes make the 176, so the counts and the point block
    // offset are all 0.
    expected.Zeros(160);
    EXPECT_EQ(BlobBytes(blob.get()), expected.bytes);
    // The check refuses the empty blob although the writer produces it. Reading it still gives a
    // history with no segments, so a caller who must tell the two apart needs IsEmptyHistDataBlob.
    EXPECT_FALSE(CheckHistDataBlob(blob.get()));
    EXPECT_EQ(Read(*blob)->SegmentCount(), 0);
}

// The empty blob is a history without records, told apart from damage: any of its words changed (the
// flag, the version, a count or an offset) or a byte more or less is no longer the empty blob.
TEST(HistBlobRead, TheEmptyBlobIsAHistoryWithoutRecordsAndNothingElseIs) {
    EmptyHistData empty;
    const Bytes written = BlobBytes(Write(&empty).get());
    BlobWrapper intact(written.data(), static_cast<int32_t>(written.size()));
    EXPECT_TRUE(IsEmptyHistDataBlob(&intact));
    // The two magic words, the flag, the version, N, S and the point block offset, by byte
    // position.
    for (size_t word : {0u, 4u, 8u, 12u, 160u, 164u, 168u}) {
        Bytes changed = written;
        // Flipping the lowest bit changes the word whatever it held, so no case can pass by
        // writing the old value back.
        PutU32(changed.data() + word, GetU32(changed.data() + word) ^ 1);
        BlobWrapper blob(changed.data(), static_cast<int32_t>(changed.size()));
        EXPECT_FALSE(IsEmptyHistDataBlob(&blob)) << "word at " << word;
    }
    for (size_t size : {written.size() - 1, written.size() + 1}) {
        Bytes resized = written;
        // Growing appends a zero byte, so the longer copy differs from the empty blob in its size
        // alone.
        resized.resize(size);
        BlobWrapper blob(resized.data(), static_cast<int32_t>(resized.size()));
        EXPECT_FALSE(IsEmptyHistDataBlob(&blob)) << size << " bytes";
    }
    auto points = Points({"Temp"});
    auto ram = Ram(&points, {{0, 10}});
    EXPECT_FALSE(IsEmptyHistDataBlob(Write(ram.get()).get()));
    EXPECT_FALSE(IsEmptyHistDataBlob(nullptr));
}

TEST(HistBlobWrite, OneSegmentOfTwoRecordsAndThreePointsByteForByte) {
    auto points = Points({"Temp", "Set", "Out"});
    // One segment with records at times 0 and 10.
    auto ram = Ram(&points, {{0, 10}});
    auto blob = Write(ram.get());

    ByteWriter w;
    Header(w, 102, Cord(), 3, 1);
    w.U32(0);  // segment 0 offset, filled below
    // The offset to the definitions is relative to the start of the point block, while the segment
    // offsets count from the start of the blob. Both positions are kept for patching.
    const size_t defsAt = w.Size();
    w.U32(100);
    w.U32(3);
    const size_t defsOffsetAt = w.Size();
    w.U32(0);
    NamesFlat(w, {"Temp", "Set", "Out"});
    w.PutAt(defsOffsetAt, static_cast<uint32_t>(w.Size() - defsAt));
    for (int32_t i = 0; i < 3; ++i) {
        OVPointDef def;
        // Def returns a pointer to the definition, and the bytes are taken from there; the local
        // is only the space passed in for it.
        w.Raw(points.Def(&def, i), sizeof def);
    }
    w.PutAt(172, static_cast<uint32_t>(w.Size()));
    w.U32(10);     // interval
    w.U32(2);      // records
    w.U32(3);      // points
    w.U32(0b111);  // every point present
    Record(w, 0, 3);
    Record(w, 10, 3);
    // Header, one table entry, point block, a segment header of four words and two records of 8 +
    // 3 * 12 = 44 bytes. This guards the hand-made blob itself before it is compared.
    EXPECT_EQ(w.Size(), 172 + 4 + PointDefListBlobSize(&points) + 16 + 2 * (8 + 36));
    EXPECT_EQ(BlobBytes(blob.get()), w.bytes);
}

TEST(HistBlobWrite, ThirtyTwoPointsTakeTwoBitmapWords) {
    MutableOVPointDefListImpl points;
    // 32 points fill the first bitmap word exactly.
    for (int32_t p = 0; p < 32; ++p) points.Add(("P" + std::to_string(p)).c_str(), OVPointDef());
    auto ram = Ram(&points, {{7}});
    auto blob = Write(ram.get());
    const uint8_t* segment = blob->Data() + GetU32(blob->Data() + 172);
    EXPECT_EQ(GetU32(segment + 12), 0xFFFFFFFFu);
    // The second word is written although no point needs it. The first record therefore starts at
    // 20 and not at 16, so a bitmap size of N / 32 rounded up would misplace every record.
    EXPECT_EQ(GetU32(segment + 16), 0u);
    EXPECT_EQ(GetI64(segment + 20), static_cast<int64_t>(At(7)));
    // With a single record the blob must end right after its 32 values, without padding.
    EXPECT_EQ(blob->Data() + blob->Size(), segment + 20 + 8 + 32 * 12);
}

TEST(HistBlobRead, WritingWhatWasReadGivesTheSameBytes) {
    auto points = Points({"A", "B", "C"});
    auto ram = Ram(&points, {Times(12), Times(3, 500)}, Cord("Plant", "Line1", "17"));
    // A point subset shows a segment without some points, so the bitmap carries real information.
    std::unique_ptr<HistData> subset(MakeHistDataPoints(ram.get(), {2, 0}, {}));
    // The cast gives both elements one pointer type, which the braced list needs to deduce its
    // own.
    for (HistData* history : {static_cast<HistData*>(ram.get()), subset.get()}) {
        auto first = Write(history);
        ASSERT_TRUE(CheckHistDataBlob(first.get()));
        auto read = Read(*first);
        EXPECT_TRUE(read->GetDeviceCord()->Equals(Cord("Plant", "Line1", "17")));
        EXPECT_EQ(SegmentTimes(read.get()), SegmentTimes(history));
        EXPECT_EQ(PointNames(read.get()), PointNames(history));
        EXPECT_EQ(read->SegmentInterval(0), 10);
        // Comparing bytes also catches fields that the checks above do not read, such as the
        // bitmap and the definitions.
        EXPECT_EQ(BlobBytes(Write(read.get()).get()), BlobBytes(first.get()));
    }
}

TEST(HistBlobRead, ReadsOutsideTheCountsGiveTheFallbacks) {
    auto points = Points({"A", "B"});
    auto ram = Ram(&points, {{0, 10}});
    auto blob = Write(ram.get());
    auto read = Read(*blob);
    // Segment 0 has records 0 and 1, and there is no segment 1. Both reads give time 0, which is
    // also a legal record time, so a caller cannot use it to detect a bad index.
    EXPECT_EQ(read->RecordTime(0, 2), 0u);
    EXPECT_EQ(read->RecordTime(1, 0), 0u);
    EXPECT_TRUE(IsHistMissing(read->Value(0, 0, 2).value));
    // The arguments are segment, record and point. A negative record is treated like one past the
    // end, and the minimum and maximum are missing along with the value.
    EXPECT_TRUE(IsHistMissing(read->Value(0, -1, 0).max));
    EXPECT_FALSE(read->HasPoint(0, 2));
    EXPECT_FALSE(read->HasPoint(1, 0));
    EXPECT_TRUE(read->HasPoint(0, 1));
    // Contrast to the fallbacks: record 1 is at time 10, and point 1 adds 1.
    EXPECT_FLOAT_EQ(read->Value(0, 1, 1).value, 11);
}

// A version-100 blob: names alone, no bitmap; a repeated name keeps its own column.
Bytes Version100Blob() {
    ByteWriter w;
    Header(w, 100, Cord(), 3, 2);
    w.U32(0);
    w.U32(0);
    NamesFlat(w, {"A", "B", "A"});
    // With two segments the names start at 180 and take 22 bytes, so segment 0 lies at 202. That
    // is not a multiple of four, so the reader must cope with unaligned fields.
    w.PutAt(172, static_cast<uint32_t>(w.Size()));
    // The segment header is three words here: interval, records and points. The first record
    // follows at once.
    w.U32(10);
    w.U32(2);
    w.U32(3);
    Record(w, 0, 3);
    Record(w, 10, 3);
    w.PutAt(176, static_cast<uint32_t>(w.Size()));
    w.U32(60);
    w.U32(1);
    w.U32(3);
    Record(w, 100, 3);
    return w.bytes;
}

TEST(HistBlobRead, ReadsVersion100) {
    const Bytes bytes = Version100Blob();
    BlobWrapper blob(bytes.data(), static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(CheckHistDataBlob(&blob));
    auto read = Read(blob);
    EXPECT_EQ(PointNames(read.get()), (std::vector<std::string>{"A", "B", "A"}));
    ASSERT_EQ(read->GetPointDefs()->Count(), 3);
    OVPointDef def;
    // This version stores no definitions, so what is read back carries the kind kNone.
    EXPECT_EQ(read->GetPointDefs()->Def(&def, 1)->kind, OVPointDef::kNone);
    EXPECT_EQ(SegmentTimes(read.get()), (std::vector<std::vector<double>>{{0, 10}, {100}}));
    EXPECT_EQ(read->SegmentInterval(1), 60);
    // Segment 1, record 0, point 2: time 100 plus point index 2. Point 2 is the second "A", so a
    // lookup by name that merged the two columns would give 100.
    EXPECT_FLOAT_EQ(read->Value(1, 0, 2).value, 102);
    EXPECT_TRUE(read->HasPoint(0, 2));
    // What was read is written as version 102 and reads back the same.
    auto again = Write(read.get());
    auto reread = Read(*again);
    EXPECT_EQ(SegmentTimes(reread.get()), SegmentTimes(read.get()));
    EXPECT_FLOAT_EQ(reread->Value(1, 0, 2).value, 102);
}

// Every shortened copy is refused; every one-byte change is refused or reads within the blob.
void SweepDamage(const Bytes& good) {
    // Tries every length from 0 up to one byte short of the whole, so each boundary between fields
    // is cut at least once.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        BlobWrapper blob(good.data(), static_cast<int32_t>(cut));
        ASSERT_FALSE(CheckHistDataBlob(&blob)) << "cut to " << cut;
        ASSERT_EQ(Read(blob)->SegmentCount(), 0);
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // The last value differs from the original for every byte, with 0xFF wrapping to 0, so
        // each position sees at least one real change. The others push counts and offsets to their
        // extremes.
        for (uint8_t value : {uint8_t{0}, uint8_t{0xFF}, uint8_t{0x80}, static_cast<uint8_t>(good[at] + 1)}) {
            Bytes bad = good;
            bad[at] = value;
            // Exactly sized, so that the address sanitizer sees any read past the end.
            auto copy = std::make_unique<uint8_t[]>(bad.size());
            std::memcpy(copy.get(), bad.data(), bad.size());
            BlobWrapper blob(copy.get(), static_cast<int32_t>(bad.size()));
            // Whether the changed blob is accepted is left open, since a changed byte inside a
            // sample is still valid data. Writing the result again makes the reader go through
            // what it accepted.
            auto read = Read(blob);
            auto rewritten = Write(read.get());
            // Never more than the bytes given could describe (version 100 names grow into definitions).
            ASSERT_LE(rewritten->Size(), 16 * static_cast<int32_t>(bad.size())) << "byte " << at;
        }
    }
}

TEST(HistBlobRead, DamagedVersion102BlobsAreRefusedOrStayInBounds) {
    auto points = Points({"A", "B"});
    // Two segments of different lengths, so the sweep reaches both table entries and both segment
    // headers.
    auto ram = Ram(&points, {{0, 10}, {50}});
    SweepDamage(BlobBytes(Write(ram.get()).get()));
}

TEST(HistBlobRead, DamagedVersion100BlobsAreRefusedOrStayInBounds) {
    SweepDamage(Version100Blob());
}

TEST(HistBlobRead, HostileCountsAndOffsetsAreRefusedWhole) {
    auto points = Points({"A", "B"});
    auto ram = Ram(&points, {{0, 10}, {50}});
    const Bytes good = BlobBytes(Write(ram.get()).get());
    // The two table entries follow the 172-byte header. The cases below use these offsets to reach
    // fields inside a segment: the record count at +4 and the point count at +8.
    const uint32_t segment0 = GetU32(good.data() + 172);
    const uint32_t segment1 = GetU32(good.data() + 176);
    // Two counts are chosen to wrap in 32 bits. 12 * 0x15555556 is 2^32 + 8, which leaves 8, and
    // with two points a record takes 32 bytes, so 0x08000000 records come to exactly 2^32, which
    // leaves 0. A size check done in 32 bits would accept both.
    const struct {
        const char* what;
        uint32_t at;
        uint32_t value;
    } cases[] = {
        {"segment count past the table", 164, 0x40000000},
        {"no segment", 164, 0},
        {"point count that wraps 12 N", 160, 0x15555556},
        {"point count above the names", 160, 3},
        {"point block offset past the end", 168, 0xFFFFFFF0},
        {"point block inside the header", 168, 8},
        {"segment offset near 2^32", 172, 0xFFFFFFFC},
        {"segment offset inside the header", 172, 20},
        {"record count that wraps R (8 + 12 N)", segment1 + 4, 0x08000000},
        {"record count above the i32 range", segment1 + 4, 0x80000000},
        {"record count one too many", segment1 + 4, 2},
        {"segment point count other than the header's", segment0 + 8, 1},
        {"one segment named twice", 176, segment0},
    };
    for (const auto& c : cases) {
        Bytes bad = good;
        PutU32(bad.data() + c.at, c.value);
        BlobWrapper blob(bad.data(), static_cast<int32_t>(bad.size()));
        EXPECT_FALSE(CheckHistDataBlob(&blob)) << c.what;
        // A single bad segment rejects the whole blob: the intact segment is not returned either.
        EXPECT_EQ(Read(blob)->SegmentCount(), 0) << c.what;
    }
    BlobWrapper none(nullptr, 0);
    EXPECT_FALSE(CheckHistDataBlob(&none));
    EXPECT_FALSE(CheckHistDataBlob(nullptr));
    EXPECT_EQ(std::unique_ptr<HistData>(ReadHistDataBlob(nullptr))->SegmentCount(), 0);
}

TEST(HistBlobWrite, TheRequestChainOfViewsWritesTheWindowAtTheInterval) {
    auto points = Points({"A", "B", "C"});
    auto ram = Ram(&points, {Times(30), Times(30, 1000)});
    // Each view is built on the one before it. The pointers are declared in that order, so they
    // are released in reverse and a source outlasts the views made from it.
    std::unique_ptr<HistData> level(MakeHistDataLevel(ram.get(), 20, {}));
    std::unique_ptr<HistData> subset(MakeHistDataPoints(level.get(), {1}, {}));
    // The window begins inside the first segment and ends inside the second, so both are trimmed
    // and both remain.
    std::unique_ptr<HistData> window(MakeHistDataTime(subset.get(), {At(100), At(1100)}, {}));
    std::unique_ptr<HistData> resampled(MakeHistDataDT(window.get(), 20, {}));
    auto blob = Write(resampled.get());
    auto read = Read(*blob);
    EXPECT_EQ(PointNames(read.get()), (std::vector<std::string>{"B"}));
    // The times step by 20 within a segment. The last one, 1100, comes only 15 after 1085 because
    // it is the end of the window.
    EXPECT_EQ(SegmentTimes(read.get()),
              (std::vector<std::vector<double>>{{105, 125, 145, 165, 185, 205, 225, 245, 265, 285},
                                                {1005, 1025, 1045, 1065, 1085, 1100}}));
    EXPECT_EQ(read->SegmentInterval(0), 20);
    // Time 1100 plus 1, as B was point 1 in the source. It is asked for as point 0, since the
    // subset numbers its points afresh.
    EXPECT_FLOAT_EQ(read->Value(1, 5, 0).value, 1101);
}

TEST(HistUsage, KeysAndValuesOfAUsageBlock) {
    ByteWriter w;
    w.U32(3);
    // The keys are unsorted, one is negative and 5 occurs twice, so order, sign and duplicates are
    // tested together.
    for (auto [key, value] : {std::pair{5, int64_t{50}}, {-2, int64_t{1} << 40}, {5, int64_t{55}}}) {
        w.U32(static_cast<uint32_t>(key));
        // A nonzero filler between key and value shows that the reader skips these four bytes and
        // does not take them as part of either.
        w.U32(0xDEADBEEF);
        w.Raw(&value, 8);
    }
    HistUsageBlobImpl usage(w.bytes.data(), static_cast<uint32_t>(w.Size()));
    int32_t first = 0, last = 0;
    usage.FirstKey(&first);
    usage.LastKey(&last);
    // First and last mean smallest and largest by signed comparison, not by position in the block.
    EXPECT_EQ(first, -2);
    EXPECT_EQ(last, 5);
    // Of two entries with the same key, the later one counts.
    EXPECT_EQ(usage.ValueAt(5), 55);
    EXPECT_EQ(usage.ValueAt(-2), int64_t{1} << 40);
    EXPECT_EQ(usage.ValueAt(0), 0);  // between two keys

    // A count beyond the block reads only the whole entries that are there.
    w.PutAt(0, 1000);
    // The block is 4 + 3 * 16 = 52 bytes, and one byte less leaves room for two whole entries. The
    // second entry for key 5 drops out, so its value falls back to 50.
    HistUsageBlobImpl cut(w.bytes.data(), static_cast<uint32_t>(w.Size() - 1));
    EXPECT_EQ(cut.ValueAt(-2), int64_t{1} << 40);
    EXPECT_EQ(cut.ValueAt(5), 50);

    // A count of zero and one that is negative as a signed number both give a table with the
    // single key 0 and value 0.
    for (uint32_t count : {0u, 0x80000000u}) {
        w.PutAt(0, count);
        HistUsageBlobImpl none(w.bytes.data(), static_cast<uint32_t>(w.Size()));
        // Both variables still hold -2 and 5 from above, so the zeros expected below prove that
        // the calls wrote them.
        none.FirstKey(&first);
        none.LastKey(&last);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 0);
        EXPECT_EQ(none.ValueAt(0), 0);
        EXPECT_EQ(none.Count(), 1);
    }
}

}  // namespace
