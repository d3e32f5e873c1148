/*
 * Relies on strtoll's end pointer and on errno, which is cleared first because strtoll leaves it
 * unchanged on success.
 */
#include "tools/tools_src/WholeNumber.h"

#include <cerrno>
#include <cstdlib>

bool ParseWholeNumber(const char* text, int64_t lowest, int64_t highest, int64_t* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (*end || errno == ERANGE || v < lowest || v > highest) return false;
    *out = v;
    return true;
}
