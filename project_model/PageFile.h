#pragma once
// Page files: one page in a record of type 1123456791, so that a page can move between projects.
// From version 101 on, named objects (name, blob) follow the page record.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "project_model/PageDef.h"
#include "project_model/ProjectData.h"
#include "tools/tools_src/ByteStream.h"

constexpr uint32_t kPageFileType = 1123456791;
constexpr uint32_t kPageFileVersion = 100;

// Writes the page file record at the stream's position.
void WritePageFile(bStream* stream, PageDef* page);
// Writes the page file through a temporary file renamed over `path`; on failure *reason is the
// constant text "Can't open file" and an existing file is left as it was.
bool SavePageFileAt(const char* path, PageDef* page, const char** reason);

struct PageFileContents {
    int32_t version = 0;
    StoredPage page;
    std::vector<std::pair<std::string, RefHolder<Blob>>> objects;
    bool cutShort = false;
};
// Reads a page file from the stream's position; a short or damaged file gives what it holds.
void ReadPageFile(bStream* stream, PageFileContents* out);

// The size a loaded page gets from its header's values A and B: both divided by their greatest
// common divisor. Values that are not both positive keep the size stored with the page.
void PageSizeFromValues(int32_t valueA, int32_t valueB, int32_t storedWidth, int32_t storedHeight,
                        int32_t* width, int32_t* height);

// A new page named `name` on `parent` made from a page file's page: size, value, title, background,
// colour and copies of its items. The caller owns it.
PageDef* MakePageFromStored(PageDefParent* parent, const char* name, const StoredPage& stored);

// Adds the page of the page file at `path` to the project under a free name (made in `nameBuffer`)
// and stores the file's named objects. Null with *reason set when the file cannot be opened.
PageDef* LoadPageFileInto(ProjectData* data, PageDefParent* parent, const char* path, char (&nameBuffer)[256],
                          const char** reason);
