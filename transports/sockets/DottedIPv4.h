#pragma once
// The strict dotted IPv4 parser: exactly four groups of one to three decimal digits, each at most 255.

#include <array>
#include <cstdint>

// {a, b, c, d, valid}; all five 0 for anything else (null, blanks, a fifth group, a trailing dot).
std::array<uint8_t, 5> ParseDottedIPv4(const char* text);
