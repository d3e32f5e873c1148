#pragma once
// The fields every numbered transfer chunk carries: the whole length, this chunk's length, its number
// from 1, the number of chunks, then this chunk's bytes.

#include <cstdint>

#include "tools/tools_src/RecordStream.h"

inline void WriteChunkFields(pStreamW* w, uint32_t total, uint32_t length, uint32_t index, uint32_t count,
                             const uint8_t* data) {
    w->WriteU32(total);
    w->WriteU32(length);
    w->WriteU32(index);
    w->WriteU32(count);
    w->WriteBytes(data, static_cast<int32_t>(length));
}
