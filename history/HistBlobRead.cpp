// Checking and reading history blobs of versions 102 and 100 in place.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "history/HistBlob.h"
#include "project_model/PointDefList.h"
#include "tools/tools_src/ByteOrder.h"

namespace {

// Copies the bytes because a record may start at an address that is not a multiple of 8.
uint64_t GetU64(const uint8_t* src) {
    uint64_t v;
    std::memcpy(&v, src, 8);
    return v;
}

// What the check learnt of a blob: everything a reader follows, already bounded.
struct HistBlobLayout {
    // recordsAt differs by version, so the record code can serve both without asking which one it
    // has.
    uint32_t version = 0;
    uint32_t points = 0;
    uint32_t defsOffset = 0;
    // Where the records of a segment start, from the segment's offset.
    uint32_t recordsAt = 0;
    std::vector<uint32_t> segments;
};

// 8 bytes of time, then 12 for each point's HistValue: 10 points make 128 bytes. The result is
// never zero, so it can be divided by.
uint64_t RecordBytes(uint64_t points) {
    return 8 + 12 * points;
}

// Every offset and count is taken as a 64-bit number, so no sum or product can wrap. Segments may
// not overlap, so a blob cannot name one segment many times over and make a reader write out far
// more than it was given.
bool ParseHistBlob(const uint8_t* data, uint64_t size, HistBlobLayout* out) {
    // The lower bound makes the fixed header readable before any field is fetched; the upper one
    // lets offsets be narrowed to 32 bits later.
    if (!data || size < kEmptyHistBlobSize || size > INT32_MAX) return false;
    if (GetU32(data) != kHistBlobMagic1 || GetU32(data + 4) != kHistBlobMagic2 || GetU32(data + 8) != 1)
        return false;
    const uint32_t version = GetU32(data + 12);
    if (version != kHistBlobVersion && version != kHistBlobVersion100) return false;
    const uint64_t points = GetU32(data + 160);
    const uint64_t segments = GetU32(data + 164);
    const uint64_t defsOffset = GetU32(data + 168);
    if (segments == 0 || points > INT32_MAX) return false;
    // With 2 segments the table ends at 172 + 8 = 180. Checking this against size comes before the
    // reserve below, so a huge segment count cannot ask for more memory than the blob's own length
    // accounts for.
    const uint64_t tableEnd = kHistBlobHeaderSize + 4 * segments;
    if (tableEnd > size || defsOffset < tableEnd || defsOffset >= size) return false;

    // Version 102 has 12 header bytes and then a presence bitmap of points / 32 + 1 words: 40
    // points give 12 + 8 = 20. Version 100 has no bitmap, so its records follow the header
    // directly.
    const uint64_t recordsAt = version == kHistBlobVersion ? 16 + 4 * (points / 32) : 12;
    const uint64_t recordBytes = RecordBytes(points);
    std::vector<std::pair<uint64_t, uint64_t>> extents;
    out->segments.clear();
    out->segments.reserve(segments);
    for (uint64_t s = 0; s < segments; ++s) {
        const uint64_t at = GetU32(data + kHistBlobHeaderSize + 4 * s);
        // recordsAt is compared with size first, or the subtraction after it could wrap below
        // zero. Once this passes, the segment's 12 header bytes can be read.
        if (at < tableEnd || recordsAt > size || at > size - recordsAt) return false;
        const uint64_t records = GetU32(data + at + 4);
        if (GetU32(data + at + 8) != points || records > INT32_MAX) return false;
        // Dividing the room that is left avoids a large product: 1000 bytes hold 7 records of 128,
        // so a count of 8 is refused.
        if (records > (size - at - recordsAt) / recordBytes) return false;
        extents.emplace_back(at, at + recordsAt + records * recordBytes);
        out->segments.push_back(static_cast<uint32_t>(at));
    }
    // In order of start, comparing neighbours is enough to find an overlap. An extent's end is
    // exclusive, so segments that touch are accepted.
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second) return false;
    // These fields are set only on success, while segments fills up during the loop; a layout is
    // usable only after true is returned.
    out->version = version;
    out->points = static_cast<uint32_t>(points);
    out->defsOffset = static_cast<uint32_t>(defsOffset);
    out->recordsAt = static_cast<uint32_t>(recordsAt);
    return true;
}

// The records of both versions; the point names and definitions come from the version's own block.
class HistDataBlobBase : public HistData {
public:
    // Expects a layout that ParseHistBlob accepted for these same bytes. The device names are
    // copied so that they can be terminated without writing to the blob, while the records are
    // still read through data_.
    HistDataBlobBase(const uint8_t* data, HistBlobLayout layout) : data_(data), layout_(std::move(layout)) {
        std::memcpy(&cord_, data + 16, sizeof(DeviceCord));
        // The names come from outside: make sure each one ends inside its field.
        cord_.controller[sizeof(cord_.controller) - 1] = 0;
        cord_.comm[sizeof(cord_.comm) - 1] = 0;
        cord_.device[sizeof(cord_.device) - 1] = 0;
    }

    const DeviceCord* GetDeviceCord() override { return &cord_; }
    int32_t SegmentCount() override { return static_cast<int32_t>(layout_.segments.size()); }
    int32_t RecordCount(int32_t s) override {
        const uint8_t* segment = Segment(s);
        return segment ? static_cast<int32_t>(GetU32(segment + 4)) : 0;
    }
    uint64_t RecordTime(int32_t s, int32_t r) override {
        const uint8_t* record = Record(s, r);
        return record ? GetU64(record) : 0;
    }
    // An index out of range gives a default-constructed HistValue. The limit is the name count,
    // which Whole has matched to the layout's points before a reader is handed out.
    HistValue Value(int32_t s, int32_t r, int32_t p) override {
        const uint8_t* record = Record(s, r);
        HistValue v;
        if (record && p >= 0 && p < GetPointNames()->Count())
            std::memcpy(&v, record + 8 + sizeof(HistValue) * static_cast<size_t>(p), sizeof(HistValue));
        return v;
    }
    int32_t SegmentInterval(int32_t s) override {
        const uint8_t* segment = Segment(s);
        return segment ? static_cast<int32_t>(GetU32(segment)) : 1;
    }

protected:
    // A null result is how the accessors learn that an index is out of range.
    const uint8_t* Segment(int32_t s) const {
        if (s < 0 || s >= static_cast<int32_t>(layout_.segments.size())) return nullptr;
        return data_ + layout_.segments[static_cast<size_t>(s)];
    }
    const uint8_t* Record(int32_t s, int32_t r) {
        const uint8_t* segment = Segment(s);
        if (!segment || r < 0 || r >= RecordCount(s)) return nullptr;
        // The product is taken in 64 bits, so a high record number cannot wrap the offset.
        return segment + layout_.recordsAt + RecordBytes(layout_.points) * static_cast<uint64_t>(r);
    }

    const uint8_t* data_;
    HistBlobLayout layout_;
    DeviceCord cord_;
};

class HistDataBlobImpl : public HistDataBlobBase {
public:
    // The base is built first and takes over the layout, so defs_ must use the member layout_; the
    // parameter has been moved from by then.
    HistDataBlobImpl(const uint8_t* data, uint32_t size, HistBlobLayout layout)
        : HistDataBlobBase(data, std::move(layout)),
          defs_(data + layout_.defsOffset, size - layout_.defsOffset) {}

    // The definition list must count as many points as the header, or names and record columns
    // would not line up.
    bool Whole() { return static_cast<uint32_t>(defs_.Count()) == layout_.points; }

    NameList* GetPointNames() override { return &names_; }
    OVPointDefList* GetPointDefs() override { return &defs_; }
    bool HasPoint(int32_t s, int32_t p) override {
        const uint8_t* segment = Segment(s);
        if (!segment || p < 0 || static_cast<uint32_t>(p) >= layout_.points) return false;
        // Point 10 is bit 2 of the second bitmap byte, at segment offset 13.
        return (segment[12 + p / 8] >> (p % 8)) & 1;
    }

private:
    // names_ is handed the address of defs_, so defs_ stays declared above it and is built first.
    OVPointDefListWraper defs_;
    OVPointDefListNameListImpl names_{&defs_};
};

// Version 100 carries names only; every point gets an empty definition. A name that repeats keeps
// its own entry, so that names, definitions and values stay aligned.
class NamesOnlyPointList : public OVPointDefList {
public:
    // The names are borrowed: the list must outlive this object.
    explicit NamesOnlyPointList(const NameList* names) : names_(names) {}
    int32_t Count() override { return names_->Count(); }
    const char* Name(int32_t i) override { return i >= 0 && i < Count() ? names_->Name(i) : ""; }
    OVPointDef* Def(OVPointDef* out, int32_t) override {
        *out = OVPointDef();
        return out;
    }

private:
    const NameList* names_;
};

class HistDataBlobImpl_V100 : public HistDataBlobBase {
public:
    HistDataBlobImpl_V100(const uint8_t* data, uint32_t size, HistBlobLayout layout)
        : HistDataBlobBase(data, std::move(layout)),
          names_(CreateNameListOverFlat(data + layout_.defsOffset, size - layout_.defsOffset,
                                        RefHolder<Blob>())),
          defs_(names_.get()) {}

    bool Whole() { return static_cast<uint32_t>(names_->Count()) == layout_.points; }

    NameList* GetPointNames() override { return names_.get(); }
    OVPointDefList* GetPointDefs() override { return &defs_; }

private:
    // defs_ is initialised from names_.get(), so names_ must stay declared first.
    std::unique_ptr<NameList> names_;
    NamesOnlyPointList defs_;
};

// The second stage of the check, which needs a built reader. A reader that fails is deleted here;
// one that passes goes to the caller, who owns it.
template <typename Reader>
HistData* ReadWhole(const uint8_t* data, uint32_t size, HistBlobLayout layout) {
    auto reader = std::make_unique<Reader>(data, size, std::move(layout));
    if (!reader->Whole()) return nullptr;
    return reader.release();
}

// Both the check and the reading go through here, so a blob passes the check exactly when it reads
// as a real history. A size of zero or less is turned away before the cast to unsigned could make
// it huge.
HistData* ReadLayout(const Blob* blob) {
    if (!blob || !blob->Data() || blob->Size() <= 0) return nullptr;
    const auto size = static_cast<uint32_t>(blob->Size());
    HistBlobLayout layout;
    if (!ParseHistBlob(blob->Data(), size, &layout)) return nullptr;
    if (layout.version == kHistBlobVersion100)
        return ReadWhole<HistDataBlobImpl_V100>(blob->Data(), size, std::move(layout));
    return ReadWhole<HistDataBlobImpl>(blob->Data(), size, std::move(layout));
}

}  // namespace

// Builds a reader and drops it again, because the point count can only be compared through one.
bool CheckHistDataBlob(const Blob* blob) {
    std::unique_ptr<HistData> history(ReadLayout(blob));
    return history != nullptr;
}

bool IsEmptyHistDataBlob(const Blob* blob) {
    if (!blob || !blob->Data() || blob->Size() != static_cast<int32_t>(kEmptyHistBlobSize)) return false;
    const uint8_t* data = blob->Data();
    // The word at byte 8 must be 0 here and 1 in ParseHistBlob, so no blob counts as both empty
    // and whole.
    return GetU32(data) == kHistBlobMagic1 && GetU32(data + 4) == kHistBlobMagic2 && GetU32(data + 8) == 0 &&
           GetU32(data + 12) == kHistBlobVersion && GetU32(data + 160) == 0 && GetU32(data + 164) == 0 &&
           GetU32(data + 168) == 0;
}

bool IsDamagedHistDataBlob(const Blob* blob) {
    // A null blob or one without bytes is not damaged, merely absent.
    return blob && blob->Size() > 0 && !IsEmptyHistDataBlob(blob) && !CheckHistDataBlob(blob);
}

HistData* ReadHistDataBlob(const Blob* blob) {
    HistData* history = ReadLayout(blob);
    // The result is never null, so callers can use it without a test.
    return history ? history : new EmptyHistData;
}
