/*
 * Converts bytes to hexadecimal digits and back in buffers the caller supplies, and passes a
 * digest through the first conversion, so the same size limits apply to it.
 */
#include "tools/tools_src/HexText.h"

#include <cstring>

namespace {

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

char* BytesToHex(char* out, uint32_t outSize, const uint8_t* data, int32_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    if (!out || outSize == 0) return out;
    uint32_t used = 0;
    // Room for two digits and the terminator is needed: outSize 5 takes two bytes, outSize 4 only
    // one.
    for (int32_t i = 0; i < n && data && used + 2 < outSize; ++i) {
        out[used++] = kDigits[data[i] >> 4];
        out[used++] = kDigits[data[i] & 15];
    }
    out[used] = 0;
    return out;
}

int32_t HexToBytes(uint8_t* out, int32_t outMax, const char* hex, int32_t len) {
    if (!out || !hex) return 0;
    if (len == 0) len = static_cast<int32_t>(strnlen(hex, 0x7FFFFFFE));
    if (len < 2) return 0;
    int32_t count = 0;
    // An odd last digit is dropped, so "ABC" gives the single byte 0xAB.
    for (int32_t i = 0; i + 1 < len && count < outMax; i += 2) {
        out[count++] = static_cast<uint8_t>(HexDigitValue(hex[i]) << 4 | HexDigitValue(hex[i + 1]));
    }
    return count;
}

char* Sha256Hex(char* out, int32_t outSize, const uint8_t* data, int32_t len) {
    uint8_t digest[32];
    // A negative length is hashed as empty input.
    Sha256(data, len > 0 ? static_cast<uint64_t>(len) : 0, digest);
    return BytesToHex(out, outSize > 0 ? static_cast<uint32_t>(outSize) : 0, digest, 32);
}
