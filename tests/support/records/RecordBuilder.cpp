/*
 * Builds tagged records byte by byte, and compares or distorts byte blocks for reader tests. Begin
 * writes a header with a zero length and pushes the position of that length; End or EndWithLength
 * pops it and fills it in, so records nest and the innermost open one closes first. Integers are
 * written by shifts, low byte first, whatever the host's byte order, and the wider field writers
 * build on them. HexDiff and the two ForEach functions work on finished blocks and share no state
 * with the builder.
 */
#include "tests/support/records/RecordBuilder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace testrec {

RecordBuilder& RecordBuilder::Begin(uint32_t type, uint32_t version) {
    U32(type);
    U32(version);
    // What is pushed is the offset of the length field, not of the header's start; End and
    // EndWithLength both count from it.
    open_.push_back(bytes_.size());
    return U32(0);
}

RecordBuilder& RecordBuilder::End() {
    if (open_.empty()) throw std::logic_error("RecordBuilder::End without Begin");
    size_t at = open_.back();
    // The 4 bytes of the length field itself are not content. A first record with 3 payload bytes
    // has its length at 8 and ends at 15, so the length is 15 - 8 - 4 = 3. A nested record counts
    // with its header.
    return EndWithLength(static_cast<uint32_t>(bytes_.size() - at - 4));
}

RecordBuilder& RecordBuilder::EndWithLength(uint32_t length) {
    if (open_.empty()) throw std::logic_error("RecordBuilder::End without Begin");
    size_t at = open_.back();
    open_.pop_back();
    // Overwrites the placeholder in place, so the offsets held for outer records stay valid.
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(length >> (8 * i));
    return *this;
}

RecordBuilder& RecordBuilder::U8(uint8_t v) {
    bytes_.push_back(v);
    return *this;
}

RecordBuilder& RecordBuilder::U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

RecordBuilder& RecordBuilder::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

RecordBuilder& RecordBuilder::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
}

RecordBuilder& RecordBuilder::F32(float v) {
    uint32_t bits;
    // Copies the bit pattern, so NaN payloads and negative zero reach the record unchanged.
    std::memcpy(&bits, &v, 4);
    return U32(bits);
}

RecordBuilder& RecordBuilder::F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U64(bits);
}

RecordBuilder& RecordBuilder::Raw(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
    return *this;
}

RecordBuilder& RecordBuilder::Fixed(const char* text, size_t width) {
    size_t n = text ? std::strlen(text) : 0;
    // Without this cut, width - n below would wrap to a huge count. Null text has n = 0 and gives
    // a field of zeros.
    if (n > width) n = width;
    Raw(text, n);
    bytes_.insert(bytes_.end(), width - n, 0);
    return *this;
}

RecordBuilder& RecordBuilder::String(const char* text) {
    size_t n = std::strlen(text);
    I32(static_cast<int32_t>(n + 1));
    Raw(text, n);
    return U8(0);
}

RecordBuilder& RecordBuilder::TextRecord(const char* text) {
    Begin(100, 100);
    size_t n = std::strlen(text);
    // The count includes the closing zero: "abc" gives a count of 4 and a record length of 8.
    U32(static_cast<uint32_t>(n + 1));
    Raw(text, n);
    U8(0);
    return End();
}

RecordBuilder& RecordBuilder::Name16(const char* text, uint32_t version) {
    return Begin(1001, version).Fixed(text, 16).End();
}

const std::vector<uint8_t>& RecordBuilder::Bytes() const {
    // An open record still has its zero placeholder as length, so the bytes are refused until it
    // is closed.
    if (!open_.empty()) throw std::logic_error("RecordBuilder: a record is still open");
    return bytes_;
}

namespace {

void AppendRow(std::string& out, const char* label, const std::vector<uint8_t>& bytes, size_t row,
               const std::vector<uint8_t>& other) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %06zx:", label, row);
    out += buf;
    for (size_t i = row; i < row + 16; ++i) {
        if (i < bytes.size()) {
            // A byte past the other block's end counts as different, so a longer block's tail is
            // starred.
            bool differs = i >= other.size() || other[i] != bytes[i];
            std::snprintf(buf, sizeof buf, "%c%02x", differs ? '*' : ' ', bytes[i]);
            out += buf;
        } else {
            // Three blanks, as wide as a mark and two digits, keep short rows aligned.
            out += "   ";
        }
    }
    out += '\n';
}

}  // namespace

std::string HexDiff(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual) {
    if (expected == actual) return {};
    char buf[96];
    std::snprintf(buf, sizeof buf, "bytes differ: expected %zu, actual %zu (* marks a difference)\n",
                  expected.size(), actual.size());
    std::string out = buf;
    // Rounds up so that a partial last row is compared too: 17 bytes make 2 rows.
    size_t rows = (std::max(expected.size(), actual.size()) + 15) / 16;
    int shown = 0;
    // The limit of 16 counts differing rows, not rows looked at, so a late difference is still
    // found.
    for (size_t r = 0; r < rows && shown < 16; ++r) {
        size_t row = r * 16;
        bool differs = false;
        for (size_t i = row; i < row + 16; ++i) {
            bool inE = i < expected.size(), inA = i < actual.size();
            if (inE != inA || (inE && expected[i] != actual[i])) differs = true;
        }
        if (!differs) continue;
        AppendRow(out, "exp", expected, row, actual);
        AppendRow(out, "act", actual, row, expected);
        ++shown;
    }
    return out;
}

void ForEachTruncation(const std::vector<uint8_t>& bytes,
                       const std::function<void(std::vector<uint8_t>&)>& check) {
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A fresh copy each time, because the check may modify what it gets.
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        check(cut);
    }
}

void ForEachByteChange(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& values,
                       const std::function<void(std::vector<uint8_t>&)>& check) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        for (uint8_t v : values) {
            // Replacing a byte by itself would pass the unchanged input as a changed one. A 0x00
            // byte with the five probe values gives four calls.
            if (bytes[i] == v) continue;
            std::vector<uint8_t> changed = bytes;
            changed[i] = v;
            check(changed);
        }
    }
}

}  // namespace testrec
