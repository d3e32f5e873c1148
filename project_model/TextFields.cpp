/*
 * Compares names with ASCII case folded and looks for a free name by trying a series of
 * candidates. The comparisons that ignore case share one folding step, so equality and sort order
 * agree on which letters match. The name search leaves the decision to the caller's isFree and
 * gives up after a fixed number of tries.
 */
#include "project_model/TextFields.h"

#include <cstring>

#include "tools/tools_src/TextUtils.h"

namespace {

unsigned char Fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + 32) : u;
}

}  // namespace

bool EqualsText(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool EqualsNoCase(const char* a, const char* b) {
    return EqualsNoCaseN(a, b, static_cast<size_t>(-1));
}

bool EqualsNoCaseN(const char* a, const char* b, size_t n) {
    if (!a) a = "";
    if (!b) b = "";
    for (size_t i = 0; i < n; ++i) {
        if (Fold(a[i]) != Fold(b[i])) return false;
        // The characters are equal here, so a zero in `a` means both texts end.
        if (a[i] == 0) return true;
    }
    return true;
}

// Unlike the equality tests, this needs two non-null texts.
bool LessNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const unsigned char x = Fold(*a), y = Fold(*b);
        if (x != y) return x < y;
        if (x == 0) return false;
    }
}

std::optional<std::string> FirstFreeName(const char* base, int32_t tries,
                                         const std::function<bool(const char*)>& isFree) {
    std::string candidate = base ? std::string(base).substr(0, 255) : std::string();
    for (int32_t i = 0; i < tries; ++i) {
        if (isFree(candidate.c_str())) return candidate;
        candidate = NextUniqueName(candidate.c_str());
    }
    return std::nullopt;
}

std::optional<std::string> FirstFreeKeptName(const char* base, size_t kept, int32_t tries,
                                             const std::function<bool(const char*)>& isFree) {
    std::string start = base ? base : "";
    // The cut leaves four characters for a number: with kept = 16, a taken base of 14 characters
    // shrinks to 12. A free long base stays whole and is tested again in FirstFreeName, so isFree
    // must not reserve the name.
    if (start.size() > kept - 4 && !isFree(start.c_str())) start.resize(kept - 4);
    return FirstFreeName(start.c_str(), tries, isFree);
}
