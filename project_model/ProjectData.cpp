/*
 * Drops this project's references; copies sharing the same definitions keep theirs.
 */
#include "project_model/ProjectData.h"

void ProjectData::Clear() {
    controllers.clear();
    objects.clear();
    pages.clear();
    records.clear();
    title[0] = 0;
}
