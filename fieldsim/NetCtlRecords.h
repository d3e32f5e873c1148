#pragma once
// Tagged records as the network controller writes and reads them (written apart from the
// program's record code so the two check each other): a 12-byte header {type, version,
// body length} and little-endian fields; a text is an i32 length (its zero included), the
// characters and the zero.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fieldsim/NetCtlFrame.h"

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

inline uint32_t GetLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Answers that do not depend on the request beyond its code.
using NetCtlAnswer = std::function<bool(const NetFrame& request, NetFrame* reply)>;

inline NetCtlAnswer DataAnswer(std::vector<uint8_t> payload) {
    return [payload = std::move(payload)](const NetFrame& request, NetFrame* reply) {
        reply->command = request.command + 0x8000;
        reply->payload = payload;
        return true;
    };
}

inline NetCtlAnswer AckAnswer() {
    return [](const NetFrame& request, NetFrame* reply) {
        reply->command = request.command + 0x2000;
        return true;
    };
}

// An error reply carrying its text.
inline bool Refuse(const NetFrame& request, NetFrame* reply, const std::string& text) {
    reply->command = request.command + 0x8000 + 0x4000;
    reply->payload.assign(text.begin(), text.end());
    return true;
}

}  // namespace fieldsim
