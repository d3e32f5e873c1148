#pragma once
// The scrambled packet that wraps a transaction header: the program marker and the payload XORed
// with a random non-zero byte r, the payload length, a CRC-16 of the scrambled payload, and non-zero
// random filler up to a multiple of 256 bytes (little-endian):
//   0: marker ^ r (8)   8: len (u32)   12: r   13: random   14: CRC-16 (u16)   16: payload ^ r   then filler.

#include <cstdint>

inline constexpr int32_t kScrambleHeaderSize = 16;

// A new buffer (delete[] by the caller) of 16 + len rounded up to a multiple of 256 bytes;
// *outLen = its size. Null for a negative length, or a null data pointer with a length.
uint8_t* ScramblePacket(const uint8_t* data, int32_t len, uint32_t* outLen);

// Undoes ScramblePacket: checks the marker, the length against the packet and the CRC. On success
// *payload points at the payload inside `packet` (unscrambled in place) and *payloadLen is its length.
bool UnscramblePacket(uint8_t* packet, uint32_t packetLen, uint8_t** payload, uint32_t* payloadLen,
                      const char** err);
