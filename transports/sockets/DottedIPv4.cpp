/*
 * Parses into a scratch array, so that a failure at any point returns the untouched zeros and
 * never a half-read address.
 */
#include "transports/sockets/DottedIPv4.h"

#include <cstddef>

std::array<uint8_t, 5> ParseDottedIPv4(const char* text) {
    std::array<uint8_t, 5> out{};
    if (!text) return out;
    std::array<uint8_t, 5> parsed{};
    const char* p = text;
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (*p != '.') return out;
            ++p;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            // Keeps value at 999 or less, so it cannot overflow; "0001" is refused too.
            if (++digits > 3) return out;
            value = value * 10 + (*p - '0');
            ++p;
        }
        if (digits == 0 || value > 255) return out;
        parsed[static_cast<size_t>(group)] = static_cast<uint8_t>(value);
    }
    if (*p != 0) return out;
    parsed[4] = 1;
    return parsed;
}
