#pragma once
// Page names of a project: lookups and the next free name.

#include <cstdint>
#include <vector>

#include "project_model/PageDef.h"

using PageList = std::vector<RefHolder<PageDef>>;

// Index of the first page named `name` (byte-wise), -1 when none.
int32_t IndexOfPage(const PageList& pages, const char* name);
bool IsPageNameFree(const PageList& pages, const char* name);
// The first free page name from `base`, made in `buffer` (256 bytes), which is returned. When the
// first 98 characters of `base` end in digits, the digits are cut off `base` itself and counting
// starts at their number + 1; otherwise `base` is tried first and counting starts at 2.
const char* MakeUniquePageName(const PageList& pages, char* base, char (&buffer)[256]);
