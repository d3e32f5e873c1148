#pragma once
// Building and reading the tagged records the Dev32 commands carry: texts are cut to their field
// on both sides, and a field the reply is too short for keeps what it held.

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tools/tools_src/RecordStream.h"

namespace dev32rec {

// One record of `type` and `version` whose body `body` writes; `bodyCapacity` bounds the body.
std::vector<uint8_t> EncodeRecord(uint32_t type, uint32_t version, uint32_t bodyCapacity,
                                  const std::function<void(pStreamW&)>& body);
// Opens the payload as one record of `type` (version up to `version` + 1000) and hands it to
// `body`; null on success, else why the payload was refused.
const char* DecodeRecord(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t version,
                         const std::function<void(pStreamReader&)>& body);

// Bytes a text field of N characters takes in a record at most: its length word, the text, the NUL.
constexpr uint32_t TextBytes(uint32_t fieldSize) {
    return 4 + fieldSize + 1;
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
