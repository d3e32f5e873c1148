#pragma once
// Matching a word of a formula against a keyword.

#include <cstdint>
#include <cstring>

// True when the `length` characters at `text` spell `keyword` (lower case) with ASCII letters of either
// case.
inline bool IsKeywordAt(const char* text, int32_t length, const char* keyword) {
    if (length < 0 || std::strlen(keyword) != static_cast<size_t>(length)) return false;
    for (int32_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
        if (c != static_cast<unsigned char>(keyword[i])) return false;
    }
    return true;
}
