/*
 * Formats each error message into the object's one buffer, so a new call overwrites text returned
 * earlier.
 */
#include "tools/portable/qdErrorHandler.h"

#include <cstdarg>

#include "tools/tools_src/TextBasics.h"

const char* qdErrorHandler::FormatErrorText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatTextV(text_, sizeof text_, format, arguments);
    va_end(arguments);
    return text_;
}
