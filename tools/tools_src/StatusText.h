#pragma once
// Result records and the last-error base shared by every part of the system.

#include <cstdarg>
#include <cstdint>

// A result code and a text of at most 255 characters, passed by value.
struct StatusText {
    uint32_t code = 0;
    char text[256] = {};

    StatusText() = default;
    StatusText(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Formats the text first, then stores the code.
    void Set(uint32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void SetV(uint32_t code, const char* format, va_list args);
    StatusText(const StatusText& other);
    StatusText& operator=(const StatusText& other);
};

// The two process-wide {0, "Success"} records.
extern const StatusText kSuccessStatus;
extern const StatusText kSuccessStatus2;

// Gives an object a last-error text of at most 1023 characters.
class ErrorHandler {
public:
    ErrorHandler() { errorText_[0] = 0; }
    void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetErrorV(const char* format, va_list args);
    const char* ErrorText() const { return errorText_; }

private:
    char errorText_[1024];
};

// The exception thrown by the few operations that throw; carries a text of at most 8191 characters.
class ToolsException {
public:
    explicit ToolsException(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* GetText() const { return text_; }

private:
    char text_[8192];
};
