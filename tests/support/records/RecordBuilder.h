#pragma once
// Test-only builder of tagged records: writes 12-byte headers {type, version, length} and little-endian
// fields by hand, so record readers are checked against bytes that no production writer produced.
// Lengths are patched on End(); EndWithLength() writes any length, true or not.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testrec {

class RecordBuilder {
public:
    RecordBuilder& Begin(uint32_t type, uint32_t version);
    RecordBuilder& End();
    RecordBuilder& EndWithLength(uint32_t length);

    RecordBuilder& U8(uint8_t v);
    RecordBuilder& U16(uint16_t v);
    RecordBuilder& U32(uint32_t v);
    RecordBuilder& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    RecordBuilder& U64(uint64_t v);
    RecordBuilder& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
    RecordBuilder& F32(float v);
    RecordBuilder& F64(double v);
    RecordBuilder& Raw(const void* data, size_t n);
    RecordBuilder& Raw(const std::vector<uint8_t>& bytes) { return Raw(bytes.data(), bytes.size()); }
    // `text` and zero bytes up to `width` (cut to width, no terminator when it fills the field).
    RecordBuilder& Fixed(const char* text, size_t width);
    // i32 length + 1, the text and its zero.
    RecordBuilder& String(const char* text);
    // The counted text record: type 100 version 100 {u32 length + 1; text; zero}.
    RecordBuilder& TextRecord(const char* text);
    // A record 1001 of the given version holding a 16-byte name field.
    RecordBuilder& Name16(const char* text, uint32_t version = 126);

    // The bytes so far; every Begin must have had its End.
    const std::vector<uint8_t>& Bytes() const;
    size_t Size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;
};

// Empty when equal; otherwise the sizes and a hex listing of 16-byte rows around each differing row.
std::string HexDiff(const std::vector<uint8_t>& expected, const std::vector<uint8_t>& actual);

// Calls `check` with every proper prefix of `bytes` (lengths 0 .. size - 1).
void ForEachTruncation(const std::vector<uint8_t>& bytes,
                       const std::function<void(std::vector<uint8_t>&)>& check);
// The byte values a robustness test puts in place of each byte: both ends and both sides of the sign bit.
inline const std::vector<uint8_t> kProbeValues = {0x00, 0x01, 0x7F, 0x80, 0xFF};
// Calls `check` with copies of `bytes` in which one byte at a time is replaced by each value of `values`.
void ForEachByteChange(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& values,
                       const std::function<void(std::vector<uint8_t>&)>& check);

}  // namespace testrec

// Fails the test with a hex diff when the two byte blocks differ.
#define EXPECT_BYTES_EQ(expected, actual)                             \
    do {                                                              \
        std::string diff_ = ::testrec::HexDiff((expected), (actual)); \
        EXPECT_TRUE(diff_.empty()) << diff_;                          \
    } while (0)
