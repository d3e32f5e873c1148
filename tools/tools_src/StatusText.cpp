/*
 * Formats printf-style messages into fixed buffers held inside status records, the last-error base
 * and exceptions. The variadic entry points only open and close the argument list; FormatTextV
 * does the work for them all, so each text is cut to its buffer and terminated.
 */
#include "tools/tools_src/StatusText.h"

#include <cstdio>
#include <cstring>

#include "tools/tools_src/TextBasics.h"

StatusText::StatusText(uint32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetV(code, format, args);
    va_end(args);
}

void StatusText::Set(uint32_t newCode, const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetV(newCode, format, args);
    va_end(args);
}

// No argument may point into this record's own `text`, because the formatter writes there while it
// still reads its arguments.
void StatusText::SetV(uint32_t newCode, const char* format, va_list args) {
    FormatTextV(text, sizeof text, format, args);
    code = newCode;
}

StatusText::StatusText(const StatusText& other) : code(other.code) {
    CopyText(text, other.text);
}

StatusText& StatusText::operator=(const StatusText& other) {
    if (this != &other) {
        code = other.code;
        // Copying stops at the terminator, so older bytes behind it stay; compare records by code
        // and string, not by memory.
        CopyText(text, other.text);
    }
    return *this;
}

const StatusText kSuccessStatus(0, "Success");
const StatusText kSuccessStatus2(0, "Success");

void ErrorHandler::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetErrorV(format, args);
    va_end(args);
}

void ErrorHandler::SetErrorV(const char* format, va_list args) {
    FormatTextV(errorText_, sizeof errorText_, format, args);
}

ToolsException::ToolsException(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatTextV(text_, sizeof text_, format, args);
    va_end(args);
}
