#pragma once
// Name comparisons (exact, or with ASCII letter case folded) and fixed text fields used by the definitions.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Byte comparison; null counts as empty.
bool EqualsText(const char* a, const char* b);
// Byte comparison with ASCII letters folded; null counts as empty.
bool EqualsNoCase(const char* a, const char* b);
// The same over at most `n` characters.
bool EqualsNoCaseN(const char* a, const char* b, size_t n);
// Byte order with ASCII letters folded, for sorting by name.
bool LessNoCase(const char* a, const char* b);

// The first name of the series `base` (its first 255 characters), then NextUniqueName of each, that
// `isFree` accepts within `tries` names; none when every one was taken.
std::optional<std::string> FirstFreeName(const char* base, int32_t tries,
                                         const std::function<bool(const char*)>& isFree);
// The same for a name of which an address keeps only `kept` characters: a number added past those
// would not tell the names apart, so a long base that is taken gives way to its start.
std::optional<std::string> FirstFreeKeptName(const char* base, size_t kept, int32_t tries,
                                             const std::function<bool(const char*)>& isFree);

// Copies `text` into a fixed field, cut to N - 1 characters, with zero bytes after it (the field is
// stored as it stands).
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
    size_t i = 0;
    if (text)
        for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
    for (; i < N; ++i) field[i] = 0;
}
