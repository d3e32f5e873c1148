/*
 * Searches, numbers and escapes short texts. Functions that fill a caller's buffer cut the result
 * to its size, while those that build a std::string return it by value. NextUniqueName relies on
 * ParseTrailingNumber to find where the number in a name starts; the two escapers work byte by
 * byte and know nothing of multi-byte characters.
 */
#include "tools/tools_src/TextUtils.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "tools/tools_src/TextBasics.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value wraps modulo 2^32 without notice: "4294967296" reads as 0.
uint32_t DigitsValue(const char* begin, const char* end) {
    uint32_t value = 0;
    for (const char* p = begin; p < end; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    return value;
}

// The codes from 224 up are single Latin-1 bytes. Null means only that there is no replacement;
// the caller decides whether the byte is kept or dropped.
const char* HtmlReplacement(uint8_t c) {
    switch (c) {
        case 10:
            return " <br> ";
        case 9:
            return "&nbsp;&nbsp;&nbsp;&nbsp;";
        case '"':
            return "'";
        case '\\':
            return "&#92;";
        case 233:
            return "&eacute;";
        case 224:
            return "&agrave;";
        case 232:
            return "&egrave;";
        case 249:
            return "&ugrave;";
        case 231:
            return "&ccedil;";
        case 244:
            return "&ocirc;";
        case 238:
            return "&icirc;";
        case 226:
            return "&acirc;";
        case 234:
            return "&ecirc;";
        default:
            return nullptr;
    }
}

}  // namespace

const char* FindTextNoCase(const char* text, const char* part) {
    if (!text || !part) return nullptr;
    const size_t partLength = std::strlen(part);
    for (const char* start = text;; ++start) {
        size_t i = 0;
        while (i < partLength && start[i] &&
               std::tolower(static_cast<unsigned char>(start[i])) ==
                   std::tolower(static_cast<unsigned char>(part[i])))
            ++i;
        // Tested before the end of `text`, so a match that reaches the last character counts and
        // an empty part is found even in an empty text.
        if (i == partLength) return start;
        if (!*start) return nullptr;
    }
}

const char* ParseTrailingNumber(uint32_t* value, const char* text) {
    uint32_t last = 0;
    const char* runStart = nullptr;
    if (text) {
        for (const char* p = text; *p; ++p) {
            if (IsDigit(*p)) {
                if (!runStart) runStart = p;
                // A run is evaluated at its last digit. In "A12B7" the 12 is stored in `last` and
                // the run is closed, then 7 ends the text and its start is returned. "A12B" gives
                // null with the value 12.
                if (!p[1] || !IsDigit(p[1])) {
                    last = DigitsValue(runStart, p + 1);
                    if (!p[1]) {
                        if (value) *value = last;
                        return runStart;
                    }
                    runStart = nullptr;
                }
            }
        }
    }
    if (value) *value = last;
    return nullptr;
}

std::string NextUniqueName(const char* name) {
    char base[256];
    CopyText(base, name);
    uint32_t number = 0;
    char result[256];
    if (const char* digits = ParseTrailingNumber(&number, base)) {
        // `digits` points into `base`, so this cuts the number off before the new one is appended.
        // Leading zeros go with it: "Pump007" becomes "Pump8".
        base[digits - base] = 0;
        FormatText(result, sizeof result, "%s%u", base, number + 1);
    } else {
        FormatText(result, sizeof result, "%s_1", base);
    }
    return result;
}

bool TextFitsIn(const char* text, int32_t size) {
    // memchr stops at `size` bytes, so a field without a terminator can be tested, which strlen
    // could not do.
    return text && size >= 1 && std::memchr(text, 0, static_cast<size_t>(size)) != nullptr;
}

void CopyTextChecked(char* dst, const char* src, uint32_t size) {
    CopyText(dst, size, src);
}

bool CharInSet(uint8_t c, const char* set) {
    if (!set) return false;
    for (; *set; ++set) {
        if (static_cast<uint8_t>(*set) == c) return true;
    }
    return false;
}

void HtmlEscape(const char* text, uint32_t /*textSize*/, char* out, uint32_t outSize) {
    if (!out || outSize == 0) return;
    uint32_t used = 0;
    auto append = [&](const char* piece, size_t n) {
        // `used` never exceeds outSize - 1, which keeps this subtraction from wrapping and leaves
        // one byte for the terminator. A replacement is cut wherever the room ends: a tab with
        // outSize 4 gives "&nb".
        const size_t room = outSize - 1 - used;
        const size_t copied = n < room ? n : room;
        std::memcpy(out + used, piece, copied);
        used += static_cast<uint32_t>(copied);
    };
    for (const char* p = text ? text : ""; *p && used < outSize - 1; ++p) {
        const auto c = static_cast<uint8_t>(*p);
        if (const char* replacement = HtmlReplacement(c)) {
            append(replacement, std::strlen(replacement));
        } else if (c >= 32 && c < 128) {
            append(p, 1);
        }
    }
    out[used] = 0;
}

std::string UrlEncode(const char* text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // The unsigned value is needed for the hex digits below: byte 233 gives indexes 14 and 9,
        // thus "%e9", whereas a negative char would index outside the table.
        const auto c = static_cast<uint8_t>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            CharInSet(c, "-_.~:/")) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}
