#pragma once
// Tagged records as the network controller writes and reads them: a 12-byte header {type, version,
// body length} and little-endian fields; a text is an i32 length (its zero included), the
// characters and the zero.

#include <cstdint>
#include <string>
#include <vector>

namespace fieldsim {

void PutU8(std::vector<uint8_t>* out, uint8_t v);
void PutU32(std::vector<uint8_t>* out, uint32_t v);
void PutU64(std::vector<uint8_t>* out, uint64_t v);
void PutText(std::vector<uint8_t>* out, const std::string& text);
std::vector<uint8_t> MakeRecord(uint32_t type, uint32_t version, const std::vector<uint8_t>& body);

// Reads the body of the record at the start of a payload; every read fails once one did.
class RecordReader {
public:
    // Opens a record of `type` whose body fits in the payload; ok() is false otherwise.
    RecordReader(const std::vector<uint8_t>& payload, uint32_t type);
    bool ok() const { return ok_; }
    bool AtEnd() const { return at_ == end_; }
    uint8_t U8();
    uint32_t U32();
    uint64_t U64();
    float F32();
    std::string Text();
    // i32 depth and always four names.
    std::vector<std::string> Path();

private:
    const uint8_t* Take(size_t n);

    const std::vector<uint8_t>& payload_;
    size_t at_ = 12;
    size_t end_ = 0;
    bool ok_ = false;
};

}  // namespace fieldsim
