/*
 * Turns typed requests into record payloads and reply payloads back into structures. Encoders hand
 * EncodeRecord a type, a version and a function that writes the fields; decoders hand DecodeRecord
 * the same kind of triple with a function that reads them and returns null or a reason for
 * refusal. The order of the writes and reads is the record's layout, so changing it changes what
 * the controller sees. Paths go through one shared writer and reader, which keeps their form equal
 * in the records that carry them.
 */
#include "network_controller/esp32/Dev32BlockRecords.h"

#include <cstring>

#include "network_controller/esp32/Dev32RecordCodec.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/RecordStream.h"

namespace dev32rec {
namespace {

// Writes at most width characters and stops at an earlier terminator, so the name need not be
// terminated within width. The zeroed buffer supplies the final zero, which is why a width of 64
// or more is cut to 63.
void WriteName(pStreamW& w, const char* name, size_t width) {
    char text[64] = {};
    std::memcpy(text, name, strnlen(name, width < sizeof text ? width : sizeof text - 1));
    w.WriteString(text);
}

void WritePath(pStreamW& w, const PointNamePath& path) {
    w.WriteI32(path.depth);
    for (const char* name : path.part) WriteName(w, name, sizeof path.part[0] - 1);
}

// Stops at the first field that cannot be read, so after false the path may be partly filled and
// must not be used.
bool ReadPath(pStreamR& r, PointNamePath* path) {
    if (!r.Read32(&path->depth)) return false;
    for (char* name : path->part)
        if (!r.ReadString(name, sizeof path->part[0])) return false;
    return true;
}

// Cuts a path to its device level: depth 4 becomes 3, while depth 2 stays 2. The fourth name
// remains in the copy, only outside its depth.
PointNamePath DevicePart(const PointNamePath& point) {
    PointNamePath device = point;
    if (device.depth > 3) device.depth = 3;
    return device;
}

}  // namespace

std::vector<uint8_t> EncodePointPath(const PointNamePath& path) {
    return EncodeRecord(kPointPath, 1, [&](pStreamW& w) { WritePath(w, path); });
}

// Has the same type and version as the form without the byte, so the record's header does not tell
// the two apart.
std::vector<uint8_t> EncodePointPath(const PointNamePath& path, uint8_t value) {
    return EncodeRecord(kPointPath, 1, [&](pStreamW& w) {
        WritePath(w, path);
        w.WriteU8(value);
    });
}

// This form, the one without an index and the one with block names share type and version. Nothing
// in the header says which was written, so the form must suit the command it is sent with.
std::vector<uint8_t> EncodeValueAt(const PointNamePath& path, uint32_t index, float value) {
    return EncodeRecord(kValue, 2, [&](pStreamW& w) {
        WritePath(w, path);
        w.WriteU32(index);
        w.WriteFloat(value);
    });
}

std::vector<uint8_t> EncodeValue(const PointNamePath& path, float value) {
    return EncodeRecord(kValue, 2, [&](pStreamW& w) {
        WritePath(w, path);
        w.WriteFloat(value);
    });
}

std::vector<uint8_t> EncodeValueNames(const PointNamePath& path, const NameList* names) {
    return EncodeRecord(kValue, 2, [&](pStreamW& w) {
        WritePath(w, path);
        // A null list is written as a count of 0 with no names after it.
        const int32_t count = names ? names->Count() : 0;
        w.WriteU32(static_cast<uint32_t>(count));
        for (int32_t i = 0; i < count; ++i) w.WriteString(names->Name(i));
    });
}

std::vector<uint8_t> EncodeIndexList(const PointNamePath& path, const std::vector<uint32_t>& indexes) {
    return EncodeRecord(kIndexList, 2, [&](pStreamW& w) {
        WritePath(w, path);
        w.WriteU32(static_cast<uint32_t>(indexes.size()));
        for (uint32_t index : indexes) w.WriteU32(index);
    });
}

std::vector<uint8_t> EncodePointList(const std::vector<PointNamePath>& paths) {
    return EncodeRecord(kPointList, 1, [&](pStreamW& w) {
        w.WriteU32(static_cast<uint32_t>(paths.size()));
        for (const PointNamePath& path : paths) WritePath(w, path);
    });
}

std::vector<uint8_t> EncodeHistRequest(const PointNamePath& device, uint64_t from, uint64_t to,
                                       uint32_t interval, const NameList* names) {
    return EncodeRecord(kHistRequest, 1, [&](pStreamW& w) {
        WritePath(w, device);
        w.WriteU64(from);
        w.WriteU64(to);
        w.WriteU32(interval);
        // The list is part of the layout, so without names an empty list is saved in its place
        // rather than nothing.
        if (names) {
            names->Save(&w);
        } else {
            EmptyNameList none;
            none.Save(&w);
        }
    });
}

// The names come first, then rate and flag, which differs from the order of the structure's
// members. DecodeRecordingSettings reads in this same order, so the two must change together.
std::vector<uint8_t> EncodeRecordingSettings(const RecordingSettings& settings) {
    return EncodeRecord(kRecordingSettings, 1, [&](pStreamW& w) {
        WriteName(w, settings.accountName, sizeof settings.accountName - 1);
        WriteName(w, settings.cloudHistoryName, sizeof settings.cloudHistoryName - 1);
        w.WriteU32(settings.recordingRate);
        w.WriteU8(settings.recordingFlag);
    });
}

std::vector<uint8_t> EncodeRecList(const std::vector<PointNamePath>& points, uint64_t identifier) {
    // Each device is written with its first point's path: the block name in it means nothing.
    std::vector<const PointNamePath*> firsts;
    // Collects the first point of each device. Points A/x, B/y, A/z give two entries, and the
    // record then lists A with x and z, and B with y. The pointers refer to the caller's vector,
    // which stays unchanged throughout.
    for (const PointNamePath& point : points) {
        bool known = false;
        for (const PointNamePath* first : firsts)
            known = known || PointNamePath::Equals(DevicePart(*first), DevicePart(point));
        if (!known) firsts.push_back(&point);
    }
    return EncodeRecord(kRecList, 1, [&](pStreamW& w) {
        w.WriteU64(identifier);
        w.WriteU32(static_cast<uint32_t>(firsts.size()));
        for (const PointNamePath* first : firsts) {
            const PointNamePath device = DevicePart(*first);
            WritePath(w, device);
            std::vector<const char*> blocks;
            // Scanning all the points again keeps each device's blocks in the caller's order; a
            // point given twice is written twice.
            for (const PointNamePath& point : points)
                if (PointNamePath::Equals(device, DevicePart(point))) blocks.push_back(point.part[3]);
            w.WriteU32(static_cast<uint32_t>(blocks.size()));
            for (const char* block : blocks) WriteName(w, block, sizeof first->part[3] - 1);
        }
    });
}

std::vector<uint8_t> EncodeEmpty(uint32_t type) {
    return EncodeRecord(type, 1, [](pStreamW&) {});
}

std::vector<uint8_t> EncodeModbusProxy(const ModbusProxyFrame& frame) {
    // A length beyond the buffer is cut to its size, so 300 sends 256 bytes and the written count
    // matches the bytes that follow.
    const uint32_t length = frame.length <= sizeof frame.data ? frame.length : sizeof frame.data;
    return EncodeRecord(kModbusProxy, 1, [&](pStreamW& w) {
        w.WriteU32(length);
        w.WriteBytes(frame.data, static_cast<int32_t>(length));
    });
}

const char* DecodeRecordingSettings(const uint8_t* payload, uint32_t length, RecordingSettings* out) {
    return DecodeRecord(payload, length, kRecordingSettings, 1, [&](pStreamReader& r) -> const char* {
        r.ReadString(out->accountName, sizeof out->accountName);
        r.ReadString(out->cloudHistoryName, sizeof out->cloudHistoryName);
        r.Read32(&out->recordingRate);
        r.Read8(&out->recordingFlag);
        return nullptr;
    });
}

const char* DecodeRecList(const uint8_t* payload, uint32_t length, std::vector<PointNamePath>* points,
                          uint64_t* identifier) {
    return DecodeRecord(payload, length, kRecList, 1, [&](pStreamReader& r) -> const char* {
        uint32_t devices = 0;
        // The identifier goes straight to the caller, so it may be set even if a later field makes
        // the reply refused.
        if (!r.Read64(identifier) || !r.Read32(&devices)) return "reply record too short";
        // Filled aside and handed over only after the last name has been read, so a short record
        // leaves the caller's points as they were.
        std::vector<PointNamePath> read;
        // Every name read takes at least four bytes, so the counts cannot outrun the record.
        for (uint32_t d = 0; d < devices; ++d) {
            PointNamePath device;
            uint32_t blocks = 0;
            if (!ReadPath(r, &device) || !r.Read32(&blocks)) return "reply record too short";
            for (uint32_t b = 0; b < blocks; ++b) {
                PointNamePath point = device;
                // The device path gains a block name as its fourth part, so the depth has to count
                // it. Devices with 3 and 1 blocks give 4 points.
                point.depth = 4;
                if (!r.ReadString(point.part[3], sizeof point.part[3])) return "reply record too short";
                read.push_back(point);
            }
        }
        *points = std::move(read);
        return nullptr;
    });
}

const char* DecodeAutoMan(const uint8_t* payload, uint32_t length, BitBuffer* bits, uint32_t* count) {
    return DecodeRecord(payload, length, kAutoMan, 1, [&](pStreamReader& r) -> const char* {
        uint32_t recordBits = 0;
        if (!r.Read32(&recordBits)) return "reply record too short";
        // Without a buffer the capacity is 0, so nothing is copied and the reply is accepted with
        // a count of 0.
        const uint32_t capacity = bits && bits->bytes ? bits->capacityBits : 0;
        const uint32_t copied = recordBits < capacity ? recordBits : capacity;
        // Rounds up to whole bytes without adding to the bit count first, which could overflow
        // near the 32-bit limit. A record of 20 bits and a capacity of 12 give 12 bits in 2 bytes,
        // so the buffer must have room for its last byte in full.
        const uint32_t bytes = copied / 8 + (copied % 8 ? 1 : 0);
        if (bytes > r.Remaining()) return "reply record carries fewer bits than it counts";
        if (bytes) r.ReadBytes(bits->bytes, static_cast<int32_t>(bytes));
        *count = copied;
        return nullptr;
    });
}

const char* DecodeScanState(const uint8_t* payload, uint32_t length, uint8_t* on, uint64_t* stamp) {
    return DecodeRecord(payload, length, kScanState, 1, [&](pStreamReader& r) -> const char* {
        r.Read8(on);
        r.Read64(stamp);
        return nullptr;
    });
}

const char* DecodeImageInfo(const uint8_t* payload, uint32_t length, ImageInfoRecord* out) {
    return DecodeRecord(payload, length, kImageInfo, 2, [&](pStreamReader& r) -> const char* {
        // The leading byte exists from version 2 on. An older record starts with the program id,
        // so reading the byte there would shift every later field by one.
        if (r.Version() >= 2)
            r.Read8(&out->leadingByte);
        else
            out->leadingByte = 0;
        r.Read64(&out->programId);
        r.ReadString(out->projectName, sizeof out->projectName);
        r.ReadString(out->deviceName, sizeof out->deviceName);
        r.ReadString(out->version, sizeof out->version);
        for (uint8_t& extra : out->extra) r.Read8(&extra);
        return nullptr;
    });
}

const char* DecodeModbusProxy(const uint8_t* payload, uint32_t length, ModbusProxyFrame* out) {
    return DecodeRecord(payload, length, kModbusProxy, 1, [&](pStreamReader& r) -> const char* {
        uint32_t n = 0;
        if (!r.Read32(&n)) return "reply record too short";
        // Both limits are tested before any byte is copied: a count of 300 exceeds the buffer, and
        // a count of 10 with 8 bytes left exceeds the record. Either refusal leaves out untouched.
        // Unlike the encoder, which shortens, this side refuses.
        if (n > sizeof out->data) return "reply longer than 256 bytes";
        if (n > r.Remaining()) return "reply longer than its record";
        r.ReadBytes(out->data, static_cast<int32_t>(n));
        out->length = n;
        return nullptr;
    });
}

}  // namespace dev32rec
