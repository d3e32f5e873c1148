#pragma once
// Packed blocks: a 4-byte little-endian uncompressed length followed by the LZO1X-1 compressed bytes.

#include <cstdint>

// The largest uncompressed block: what a blob can hold.
inline constexpr uint32_t kLzoMaxUnpackedLength = 0x7FFFFFFF;

// Room `out` needs for `len` bytes: the compressor's worst case plus the header.
uint32_t LzoPackedBound(uint32_t len);

// Writes the header and the compressed data into `out` (LzoPackedBound(len) bytes); *outLen = the
// compressed size + 4. Thread-safe: each call has its own work memory.
bool LzoPack(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* outLen);

// Decompresses a packed block into a new buffer (delete[] by the caller) without ever writing past it;
// *outLen = the bytes produced. False, with nothing allocated, for a block shorter than its header, a
// stated length beyond kLzoMaxUnpackedLength or beyond what the packed bytes can expand to, damaged
// data, or a length that differs from the stated one.
bool LzoUnpack(const uint8_t* packed, uint32_t packedLen, uint8_t** outNew, uint32_t* outLen);
