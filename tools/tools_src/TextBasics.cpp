/*
 * Provides the bounded, locale-independent text primitives that the other text code builds on.
 * Formatting and number parsing share one C locale object: formatting switches the calling thread
 * to it for the length of a call, while parsing passes it directly. Trimming and the blank test
 * share one definition of a separator.
 */
#include "tools/tools_src/TextBasics.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Created once, on first use, and null if the system refuses it; callers test for that and then go
// on with the current locale.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));  // lives for the process
    return c;
}

// Switches the calling thread to the C locale for the span of a block.
class CLocaleScope {
public:
    // uselocale changes only the calling thread and returns what was set before. A zero in
    // `previous_` means nothing was switched, so the destructor leaves the locale alone.
    CLocaleScope() : previous_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope() {
        if (previous_) uselocale(previous_);
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

bool IsSeparator(char c, const char* extra) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') return true;
    // strchr also finds the terminator of `extra`, hence the test that keeps a zero byte from
    // counting as a separator.
    return extra && c != 0 && std::strchr(extra, c) != nullptr;
}

}  // namespace

bool IsBlankText(const char* text) {
    if (!text) return true;
    for (; *text; ++text) {
        if (!IsSeparator(*text, nullptr)) return false;
    }
    return true;
}

char* TrimText(char* text, const char* extra) {
    if (!text) return nullptr;
    const long length = static_cast<long>(std::strlen(text));
    long last = length - 1;
    while (last >= 0 && IsSeparator(text[last], extra)) --last;
    long first = 0;
    while (first < last && IsSeparator(text[first], extra)) ++first;
    // With " ab, " last is 2 and first is 1, so two characters move to the front and three bytes
    // are cleared. A text of separators alone leaves last at -1 and kept at 0, and is cleared
    // whole.
    const long kept = last - first + 1;
    if (kept > 0 && first > 0) std::memmove(text, text + first, static_cast<size_t>(kept));
    const long keptClamped = kept > 0 ? kept : 0;
    std::memset(text + keptClamped, 0, static_cast<size_t>(length - keptClamped));
    return text;
}

int FormatTextV(char* buffer, size_t size, const char* format, va_list args) {
    if (!buffer || size == 0) return -1;
    CLocaleScope cLocale;
    const int written = std::vsnprintf(buffer, size, format ? format : "", args);
    buffer[size - 1] = 0;
    if (written < 0) {
        buffer[0] = 0;
        return -1;
    }
    // vsnprintf returns the length the full text needs, so a value equal to `size` is already a
    // cut: "abcd" in 4 bytes leaves "abc" and gives -1.
    return static_cast<size_t>(written) < size ? written : -1;
}

int FormatText(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatTextV(buffer, size, format, args);
    va_end(args);
    return result;
}

double ParseDoubleC(const char* text, char** end) {
    if (CLocale()) return strtod_l(text, end, CLocale());
    return std::strtod(text, end);
}

char* CopyText(char* field, size_t size, const char* source) {
    if (!field || size == 0) return field;
    size_t n = 0;
    if (source) {
        while (n + 1 < size && source[n]) ++n;
        std::memcpy(field, source, n);
    }
    field[n] = 0;
    return field;
}

std::string SystemErrorText(uint32_t code) {
    char buffer[256];
    // This form of strerror_r may return a text of its own and leave `buffer` untouched, so only
    // the returned pointer is read.
    const char* message = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (!message || std::strncmp(message, "Unknown error", 13) == 0) return {};
    std::string text(message);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// errno is read on construction; create the object straight after the failing call, before another
// call can change it.
Win32ErrorText::Win32ErrorText() : message_(SystemErrorText(static_cast<uint32_t>(errno))) {}

Win32ErrorText::Win32ErrorText(uint32_t code) : message_(SystemErrorText(code)) {}
