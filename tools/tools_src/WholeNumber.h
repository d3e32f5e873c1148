#pragma once
// Whole numbers typed by people (command lines, paths), read strictly.

#include <cstdint>

// A whole decimal number that is all of `text` (strtoll's reading: leading blanks and a sign allowed),
// from `lowest` to `highest`. False for null, empty, other characters or a number out of range.
bool ParseWholeNumber(const char* text, int64_t lowest, int64_t highest, int64_t* out);
