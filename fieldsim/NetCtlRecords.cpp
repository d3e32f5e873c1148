/*
 * Builds and reads tagged little-endian records. The Put functions append fields to a body, and
 * MakeRecord puts the 12-byte header in front of it. RecordReader checks that header once, and its
 * reads then go through Take, which holds the position, the bounds and the lasting failure state.
 * Failed reads give zeros or empty texts, so a caller can read a whole body and test ok() once at
 * the end.
 */
#include "fieldsim/NetCtlRecords.h"

#include <cstring>

namespace fieldsim {

void PutU8(std::vector<uint8_t>* out, uint8_t v) {
    out->push_back(v);
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<uint8_t>* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutText(std::vector<uint8_t>* out, const std::string& text) {
    // The length counts the closing zero: "abc" is written as 4, three characters and a zero, 8
    // bytes in all.
    PutU32(out, static_cast<uint32_t>(text.size() + 1));
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

std::vector<uint8_t> MakeRecord(uint32_t type, uint32_t version, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> record;
    PutU32(&record, type);
    PutU32(&record, version);
    PutU32(&record, static_cast<uint32_t>(body.size()));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// Only a reference to the payload is kept, so the payload must outlive the reader and stay
// unchanged.
RecordReader::RecordReader(const std::vector<uint8_t>& payload, uint32_t type) : payload_(payload) {
    if (payload.size() < 12) return;
    auto word = [&payload](size_t at) {
        return payload[at] | payload[at + 1] << 8 | payload[at + 2] << 16 |
               static_cast<uint32_t>(payload[at + 3]) << 24;
    };
    const uint64_t length = word(8);
    // Bytes after the record are allowed and never read: a payload of 20 with a body length of 5
    // ends at offset 17.
    if (word(0) != type || length > payload.size() - 12) return;
    end_ = 12 + length;
    ok_ = true;
}

const uint8_t* RecordReader::Take(size_t n) {
    // Comparing with what is left, rather than adding n to at_, cannot overflow for a huge length.
    // The ok_ test comes first because end_ is still 0 when the record was not opened.
    if (!ok_ || n > end_ - at_) {
        ok_ = false;
        return nullptr;
    }
    const uint8_t* p = payload_.data() + at_;
    at_ += n;
    return p;
}

uint8_t RecordReader::U8() {
    const uint8_t* p = Take(1);
    return p ? *p : 0;
}

uint32_t RecordReader::U32() {
    const uint8_t* p = Take(4);
    return p ? p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24 : 0;
}

uint64_t RecordReader::U64() {
    // The low half is read in its own statement, because the two operands of | may be evaluated in
    // either order.
    const uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
}

float RecordReader::F32() {
    const uint32_t bits = U32();
    float value = 0;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::string RecordReader::Text() {
    const uint32_t length = U32();
    // A length of 0 counts as a failure, since even an empty text has its zero and so a length of
    // 1.
    const uint8_t* p = length ? Take(length) : nullptr;
    if (!p) {
        ok_ = false;
        return {};
    }
    // Stops at the first zero but never passes the stated length, so a text without its zero is
    // still read within bounds.
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), length));
}

std::vector<std::string> RecordReader::Path() {
    // The depth is read only to move past it; four names follow whatever it says.
    U32();
    std::vector<std::string> names;
    for (int i = 0; i < 4; ++i) names.push_back(Text());
    return names;
}

}  // namespace fieldsim
