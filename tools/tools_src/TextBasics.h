#pragma once
// Blank-text test, trimming, bounded formatting and the system error texts.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// True when `text` is null, empty, or only blanks, commas, tabs, line feeds and carriage returns.
bool IsBlankText(const char* text);

// Removes separators (" ,\t\n\r" and the `extra` set) from both ends in place; zero-fills the freed
// tail. Returns `text` (null stays null).
char* TrimText(char* text, const char* extra);

// printf into `buffer` of `size` bytes: cut at size - 1 and always terminated. Returns the length
// of the text, or -1 when it was cut (or could not be formatted). Numbers are written in the C locale
// ("1.5", never "1,5"), whatever locale the program or Qt has set, because these texts are stored and
// exchanged.
int FormatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int FormatTextV(char* buffer, size_t size, const char* format, va_list args);

// strtod in the C locale: "1.5" reads as 1.5 under every user locale.
double ParseDoubleC(const char* text, char** end);

// Copies `source` into a field of `size` bytes, cut to fit and always terminated (null copies as empty).
char* CopyText(char* field, size_t size, const char* source);
template <size_t N>
char* CopyText(char (&field)[N], const char* source) {
    return CopyText(field, N, source);
}

// The system's message for an error code without trailing white space; empty when there is none.
std::string SystemErrorText(uint32_t code);

// Holds the message of an error code (or of the calling thread's last error).
class Win32ErrorText {
public:
    Win32ErrorText();
    explicit Win32ErrorText(uint32_t code);
    // Null when the system has no message for the code.
    const char* Message() const { return message_.empty() ? nullptr : message_.c_str(); }

private:
    std::string message_;
};

// Trace hook kept at call sites; it produces nothing.
inline void DebugTrace(const char*, int, const char*, ...) {}
