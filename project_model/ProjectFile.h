#pragma once
// The project file: one record of type 1123456789, version 5607, holding the controllers, the pages,
// the project records, the title and the named objects. The reader accepts every earlier version,
// hands files of version 706 and older to the legacy import, makes backup copies of files of
// version 5507 and older, and converts what older files hold.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "project_model/ProjectData.h"
#include "project_model/ProjectParent.h"
#include "tools/tools_src/ByteStream.h"

constexpr uint32_t kProjectFileType = 1123456789;
constexpr uint32_t kProjectFileVersion = 5607;

// The reasons a project file is refused.
extern const char kCantOpenFile[];        // "Can't open file"
extern const char kNotAProjectFile[];     // "File is not a Ovelta Project file"
extern const char kMadeByNewerVersion[];  // "Cannot Open Project! This project was made by newer ..."

// What a successful read found beside the project itself.
struct ProjectReadNotes {
    bool cutShort = false;   // the file ends before its record does; what was there was read
    bool converted = false;  // older page records or page images were converted while reading
    bool legacy = false;     // the file went through the legacy import
    // Devices with a controller that stood inside a nested controller: only one level is read.
    int32_t nestedDevicesLeftOut = 0;
    // Blocks of a file of the older layout that the current model has no place for, left out: how many
    // of each legacy block type.
    std::map<uint32_t, int32_t> legacyBlocksLeftOut;
    // Where the records are not what their reader expects (a length or a count that does not fit), each
    // as "at offset N: what"; what was read before the damage was kept.
    std::vector<std::string> damage;
    // The bytes the stream holds after the project's record.
    uint64_t bytesAfter = 0;
};

// Writes the project record at the stream's position; false when a write failed (the stream then
// holds no whole project).
bool WriteProjectFile(bStream* stream, const ProjectData* data);

// Reads a project into `data` (which the caller has cleared). `parent` becomes the parent of every
// controller and page read; `path` (null for bytes that come from memory) is used only for the
// backup copy of older files. On failure *errorOut is one of the reasons above.
bool ReadProjectFile(bStream* stream, ProjectData* data, ProjectParent* parent, const char* path,
                     const char** errorOut, ProjectReadNotes* notes = nullptr);

// Moves the images of image and digital-image items into the named objects under the name of their
// SHA-256 digest and ".png"; the items then refer to them and hold no data of their own.
void MoveItemImagesToObjects(ProjectData* data);
