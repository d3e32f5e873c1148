#pragma once
// Reading the definitions' records: fixed-width text fields, and looking ahead for a nested record
// before a count is trusted.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/tools_src/RecordStream.h"

// Reads the N bytes of a fixed-width text field and ends it with a zero in its last byte. When the
// record holds fewer than N bytes the field keeps what it held.
template <size_t N>
void ReadFixedText(pStreamR& r, char (&field)[N]) {
    char raw[N];
    if (r.ReadBytes(raw, N) != static_cast<int32_t>(N)) return;
    std::memcpy(field, raw, N);
    field[N - 1] = 0;
}

// True when a nested record starts at the cursor; the cursor does not move.
inline bool NextRecordFollows(const pStreamR& cursor) {
    pStreamR probe = cursor;
    return !pStreamR(&probe).IsEmpty();
}
