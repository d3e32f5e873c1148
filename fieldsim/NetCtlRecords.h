#pragma once
// Byte-level builders of the tagged records the network controller answers with, written apart
// from the program's record code so the two check each other.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fieldsim/NetCtlFrame.h"

namespace fieldsim {

inline uint32_t GetLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void Put32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Put64(std::vector<uint8_t>* out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}

// A text: its length with the NUL, the characters, the NUL.
inline void PutText(std::vector<uint8_t>* out, const std::string& text) {
    Put32(out, static_cast<uint32_t>(text.size() + 1));
    out->insert(out->end(), text.begin(), text.end());
    out->push_back(0);
}

// Header (type, version, body length) and body.
inline std::vector<uint8_t> Record(uint32_t type, uint32_t version, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> record;
    Put32(&record, type);
    Put32(&record, version);
    Put32(&record, static_cast<uint32_t>(body.size()));
    record.insert(record.end(), body.begin(), body.end());
    return record;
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
