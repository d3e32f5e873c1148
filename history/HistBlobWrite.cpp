// Writing a history blob (version 102).

#include <algorithm>
#include <cstring>
#include <memory>

#include "history/HistBlob.h"
#include "history/HistDataAccessor.h"
#include "project_model/PointDefList.h"
#include "tools/tools_src/ByteOrder.h"

namespace {

// 31 points take 4 bytes and 32 take 8, as an exact multiple of 32 gets a spare word. The reader's
// recordsAt follows the same rule, and the two must change together.
uint64_t BitmapBytes(uint64_t points) {
    return 4 * (points / 32 + 1);
}

// Has to agree with RecordBytes on the reading side.
uint64_t WrittenRecordBytes(uint64_t points) {
    return 8 + 12 * points;
}

uint64_t SegmentBytes(HistData* history, int32_t s, uint64_t points) {
    const int32_t records = history->RecordCount(s);
    // A negative record count is taken as zero, as FillHistDataBlob does, so that size and content
    // agree.
    return 12 + BitmapBytes(points) + uint64_t(records < 0 ? 0 : records) * WrittenRecordBytes(points);
}

// Only the two magics and the version are set; the flag, counts and offset stay zero, which is
// what IsEmptyHistDataBlob looks for.
Blob* EmptyHistBlob() {
    auto* blob = static_cast<BlobImpl*>(CreateBlob(kEmptyHistBlobSize));
    uint8_t* bytes = blob->MutableData();
    std::memset(bytes, 0, kEmptyHistBlobSize);
    PutU32(bytes, kHistBlobMagic1);
    PutU32(bytes + 4, kHistBlobMagic2);
    PutU32(bytes + 12, kHistBlobVersion);
    return blob;
}

}  // namespace

// Summed in 64 bits so that WriteHistDataBlob can compare the total with its limit before creating
// a blob.
uint64_t HistDataBlobSize(HistData* history) {
    const auto points = static_cast<uint64_t>(history->GetPointNames()->Count());
    const int32_t segments = history->SegmentCount();
    uint64_t size =
        kHistBlobHeaderSize + 4 * uint64_t(segments) + PointDefListBlobSize(history->GetPointDefs());
    for (int32_t s = 0; s < segments; ++s) size += SegmentBytes(history, s, points);
    return size;
}

bool FillHistDataBlob(BlobImpl* target, HistData* history) {
    const uint64_t size = HistDataBlobSize(history);
    // The size must match exactly; a larger target is refused too.
    if (!target || static_cast<uint64_t>(target->Size()) != size) return false;
    uint8_t* bytes = target->MutableData();
    // The presence bits are only ever ORed in, so the bytes must start at zero.
    std::memset(bytes, 0, size);
    const int32_t points = history->GetPointNames()->Count();
    const int32_t segments = history->SegmentCount();
    PutU32(bytes, kHistBlobMagic1);
    PutU32(bytes + 4, kHistBlobMagic2);
    PutU32(bytes + 8, 1);
    PutU32(bytes + 12, kHistBlobVersion);
    std::memcpy(bytes + 16, history->GetDeviceCord(), sizeof(DeviceCord));
    PutU32(bytes + 160, static_cast<uint32_t>(points));
    PutU32(bytes + 164, static_cast<uint32_t>(segments));
    // The layout runs header, segment table, point definitions, then the segments one after
    // another; at walks through it in that order.
    uint64_t at = kHistBlobHeaderSize + 4 * uint64_t(segments);
    PutU32(bytes + 168, static_cast<uint32_t>(at));
    WritePointDefListBlob(history->GetPointDefs(), bytes + at);
    at += PointDefListBlobSize(history->GetPointDefs());
    for (int32_t s = 0; s < segments; ++s) {
        // The 32-bit offset is enough because WriteHistDataBlob turns away sizes above INT32_MAX.
        PutU32(bytes + kHistBlobHeaderSize + 4 * uint64_t(s), static_cast<uint32_t>(at));
        const int32_t records = std::max(history->RecordCount(s), 0);
        uint8_t* segment = bytes + at;
        PutU32(segment, static_cast<uint32_t>(history->SegmentInterval(s)));
        PutU32(segment + 4, static_cast<uint32_t>(records));
        PutU32(segment + 8, static_cast<uint32_t>(points));
        for (int32_t p = 0; p < points; ++p)
            if (history->HasPoint(s, p)) segment[12 + p / 8] |= static_cast<uint8_t>(1u << (p % 8));
        // With 40 points the records start 20 bytes into the segment.
        uint8_t* record = segment + 12 + BitmapBytes(uint64_t(points));
        for (int32_t r = 0; r < records; ++r) {
            PutU64(record, history->RecordTime(s, r));
            record += 8;
            for (int32_t p = 0; p < points; ++p, record += sizeof(HistValue)) {
                const HistValue v = history->Value(s, r, p);
                std::memcpy(record, &v, sizeof(HistValue));
            }
        }
        // Advances by the same function that HistDataBlobSize sums, so the last segment ends
        // exactly at the blob's end.
        at += SegmentBytes(history, s, uint64_t(points));
    }
    return true;
}

Blob* WriteHistDataBlob(HistData* history) {
    if (!HistHasData(history)) return EmptyHistBlob();
    const uint64_t size = HistDataBlobSize(history);
    // ParseHistBlob refuses anything larger, and Blob sizes are handled as int32_t.
    if (size > INT32_MAX) return EmptyHistBlob();
    auto* blob = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(size)));
    if (!blob) return EmptyHistBlob();
    FillHistDataBlob(blob, history);
    return blob;
}
