#pragma once
// Name comparisons (exact, or with ASCII letter case folded) and fixed text fields used by the definitions.

#include <cstddef>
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

// Copies `text` into a fixed field, cut to N - 1 characters, with zero bytes after it (the field is
// stored as it stands).
template <size_t N>
void CopyField(char (&field)[N], const char* text) {
    size_t i = 0;
    if (text)
        for (; i + 1 < N && text[i]; ++i) field[i] = text[i];
    for (; i < N; ++i) field[i] = 0;
}
