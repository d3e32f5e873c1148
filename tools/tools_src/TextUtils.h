#pragma once
// Small text helpers: searching, trailing numbers, unique names, character sets, HTML and URL
// escaping.

#include <cstddef>
#include <cstdint>
#include <string>

// First occurrence of `part` in `text`, letters compared without case; null when there is none.
// An empty part is found at the start.
const char* FindTextNoCase(const char* text, const char* part);

// When `text` ends in decimal digits, returns the start of that run and stores its value; otherwise
// null, and `value` holds the number of the last run of digits met (0 when there is none).
const char* ParseTrailingNumber(uint32_t* value, const char* text);

// The next name in a series: "Pump7" gives "Pump8", "Pump" gives "Pump_1" (from the first 255
// characters of the name, cut to 255).
std::string NextUniqueName(const char* name);

// True when `text` is not null, size >= 1 and its terminator lies within the first `size` bytes.
bool TextFitsIn(const char* text, int32_t size);

// Copies a text into `size` bytes, cut to fit and always terminated.
void CopyTextChecked(char* dst, const char* src, uint32_t size);

// True when `c` is one of the characters of `set` (false for an empty or null set).
bool CharInSet(uint8_t c, const char* set);

// Writes `text` into `out` with line feeds, tabs, double quotes, backslashes and a few Latin-1
// letters replaced for HTML; other control characters and bytes of 128 or more are dropped. Cut at
// outSize - 1 and always terminated. `textSize` is not used.
void HtmlEscape(const char* text, uint32_t textSize, char* out, uint32_t outSize);

// Letters, digits and - _ . ~ : / kept, a blank as +, every other byte as % and two lower-case hex
// digits.
std::string UrlEncode(const char* text);
