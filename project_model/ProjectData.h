#pragma once
// What a project file carries: the version text of the file read, the controllers, the pages, the
// named objects (image data that page items refer to), the project records and the title.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "project_model/PageDef.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/RefHolder.h"

class ControllerDef;

// One project record, stored as its 448 raw bytes.
struct ProjectRecord {
    char accountName[128] = {};
    char accountText[64] = {};
    char homePage[256] = {};  // the file name of a page: its name followed by ".htm"
};
static_assert(sizeof(ProjectRecord) == 448);

using NamedObjectMap = std::map<std::string, RefHolder<Blob>>;

// Copying shares every definition, page, object and record; the members are destroyed in the
// order records, objects, pages, controllers.
struct ProjectData {
    char versionText[256] = {};
    std::vector<RefHolder<ControllerDef>> controllers;
    std::vector<RefHolder<PageDef>> pages;
    NamedObjectMap objects;
    std::vector<RefHolder<ProjectRecord>> records;
    char title[256] = {};

    // Empties controllers, objects, pages, records and the title; the version text stays.
    void Clear();
};
