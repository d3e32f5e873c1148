#pragma once
// The portable layer's last-error text (at most 1023 characters).

class qdErrorHandler {
public:
    qdErrorHandler() { text_[0] = 0; }
    // Formats printf-style into the error text and returns it.
    const char* FormatErrorText(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* ErrorText() const { return text_; }

private:
    char text_[1024];
};
