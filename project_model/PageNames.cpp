/*
 * Finds pages by name and makes names that no page in the list has yet, by counting up until a
 * lookup fails.
 */
#include "project_model/PageNames.h"

#include <cinttypes>
#include <cstring>

#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TextUtils.h"

int32_t IndexOfPage(const PageList& pages, const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < pages.size(); ++i)
        if (pages[i] && std::strcmp(pages[i]->Name(), name) == 0) return static_cast<int32_t>(i);
    return -1;
}

bool IsPageNameFree(const PageList& pages, const char* name) {
    return IndexOfPage(pages, name) < 0;
}

const char* MakeUniquePageName(const PageList& pages, char* base, char (&buffer)[256]) {
    char stem[99];
    CopyText(stem, base);
    uint64_t next = 2;
    uint32_t number = 0;
    // For "Page7", base becomes "Page", "Page8" is tried first and next is 9. For "Page", the name
    // itself is tried, then "Page2". The 64-bit sum keeps 4294967295 + 1 from wrapping to 0.
    if (const char* digits = ParseTrailingNumber(&number, stem)) {
        stem[digits - stem] = 0;
        std::strcpy(base, stem);
        FormatText(buffer, sizeof buffer, "%s%" PRIu64, stem, uint64_t{number} + 1);
        next = uint64_t{number} + 2;
    } else {
        CopyText(buffer, base);
    }
    while (!IsPageNameFree(pages, buffer)) FormatText(buffer, sizeof buffer, "%s%" PRIu64, stem, next++);
    return buffer;
}
