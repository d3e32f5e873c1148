#pragma once
// Building and reading the tagged records the Dev32 commands carry: texts are cut to their field
// on both sides, and a field the reply is too short for keeps what it held.

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "tools/tools_src/RecordStream.h"

namespace dev32rec {

// One record of `type` and `version` whose body `body` writes.
std::vector<uint8_t> EncodeRecord(uint32_t type, uint32_t version,
                                  const std::function<void(pStreamW&)>& body);
// Opens the payload as one record of `type` (version up to `version` + 1000); null on success, else
// why the payload was refused.
const char* OpenRecord(pStreamReader* record, const uint8_t* payload, uint32_t length, uint32_t type,
                       uint32_t version);
// Opens the payload as that record and hands it to `body`, which returns nothing or, where it can
// refuse the body, null or why; null on success, else why the payload was refused.
template <typename Body>
const char* DecodeRecord(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t version,
                         Body&& body) {
    pStreamReader record;
    if (const char* refused = OpenRecord(&record, payload, length, type, version)) return refused;
    if constexpr (std::is_void_v<std::invoke_result_t<Body&, pStreamReader&>>) {
        body(record);
        return nullptr;
    } else {
        return body(record);
    }
}

// Writes the field's text, never reading past the field even when it lacks its NUL.
template <size_t N>
void WriteText(pStreamW& w, const char (&field)[N]) {
    const auto length = static_cast<int32_t>(strnlen(field, N));
    w.WriteI32(length + 1);
    w.WriteBytes(field, length);
    w.WriteU8(0);
}

// Reads a text into the field, cut to N - 1 characters; a missing text leaves the field as it was.
template <size_t N>
bool ReadText(pStreamR& r, char (&field)[N]) {
    char text[N] = {};
    if (!r.ReadString(text, N)) return false;
    std::memcpy(field, text, N);
    return true;
}

}  // namespace dev32rec
