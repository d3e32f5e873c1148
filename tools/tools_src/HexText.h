#pragma once
// Hexadecimal text and the SHA-256 digest.

#include <cstdint>

// Two upper-case digits per byte; stops before a pair that would leave no room for the terminator;
// always terminated (empty for n < 1). Returns `out`.
char* BytesToHex(char* out, uint32_t outSize, const uint8_t* data, int32_t n);

// Converts len / 2 pairs of `hex` (len 0: the text's length), at most outMax bytes; a character that
// is not a hexadecimal digit counts as 0. Returns the bytes written (0 when len < 2).
int32_t HexToBytes(uint8_t* out, int32_t outMax, const char* hex, int32_t len);

// The SHA-256 digest (FIPS 180-4) of `len` bytes.
void Sha256(const uint8_t* data, uint64_t len, uint8_t digest[32]);

// The SHA-256 digest as 64 upper-case hexadecimal characters (cut to fit when outSize < 65).
char* Sha256Hex(char* out, int32_t outSize, const uint8_t* data, int32_t len);
