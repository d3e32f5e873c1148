#include "project_model/ProjectFile.h"

#include <cstring>
#include <string>

#include "project_model/ControllerDef.h"
#include "project_model/DeviceCopy.h"
#include "project_model/FileRecord.h"
#include "project_model/LegacyPage.h"
#include "project_model/LegacyProject.h"
#include "project_model/ProjectBackup.h"
#include "project_model/ProjectSecrets.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/HexText.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TextUtils.h"

const char kCantOpenFile[] = "Can't open file";
const char kNotAProjectFile[] = "File is not a Ovelta Project file";
const char kMadeByNewerVersion[] =
    "Cannot Open Project! This project was made by newer version, and cannot be opened";

namespace {

constexpr uint32_t kLastLegacyVersion = 706;
constexpr int32_t kNewerVersionDistance = 100;
constexpr uint32_t kFirstVersionText = 5303;
constexpr uint32_t kLastBackupVersion = 5507;
constexpr uint32_t kFirstPages = 5002;
constexpr uint32_t kFirstPageRecords = 5506;
constexpr uint32_t kFirstProjectRecords = 5405;
constexpr uint32_t kFirstNamedObjects = 5607;
constexpr char kWrittenVersionText[] = "V626";
constexpr char kOldVersionText[] = "43x";
void ReadControllers(pStreamR* top, ProjectData* data, ProjectParent* parent) {
    uint32_t count = 0;
    top->Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        // A controller that is not a whole record ends the list: nothing after it can be found.
        if (!CountedRecordFollows(*top, count, i, "controllers", kOVDefRecordType)) break;
        RefHolder<ControllerDef> controller(CreateControllerDefFromStream(top));
        controller->SetParent(parent);
        data->controllers.push_back(controller);
    }
    // An ESP32-based controller is the nested controller of the first device of its first channel.
    for (const RefHolder<ControllerDef>& controller : data->controllers) {
        if (controller->GetMode() != kModeEsp) continue;
        CommDef* comm = controller->CommAt(0);
        DeviceDef* device = comm ? comm->DeviceAt(0) : nullptr;
        if (device) device->SetNestedController(controller.Get());
    }
}

// Reads the pages and returns the home page text made from their names.
std::string ReadPages(pStreamR* top, uint32_t version, ProjectData* data, ProjectParent* parent) {
    std::string home;
    uint32_t count = 0;
    top->Read32(&count);
    PageDefParent* pageParent = parent;
    for (uint32_t i = 0; i < count && CountedRecordFollows(*top, count, i, "pages"); ++i) {
        RefHolder<PageDef> page(version >= kFirstPageRecords ? new PageDef(pageParent, top)
                                                             : ReadLegacyPage(pageParent, top));
        data->pages.push_back(page);
        if (FindTextNoCase(page->Name(), "home")) home = std::string(page->Name()) + ".htm";
    }
    if (!data->pages.empty() && IsBlankText(home.c_str()))
        home = std::string(data->pages[0]->Name()) + ".htm";
    if (home.size() > 255) home.resize(255);
    return home;
}

void ReadRecordsAndTitle(pStreamR* top, ProjectData* data) {
    uint32_t count = 0;
    top->Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        auto record = MakeRef<ProjectRecord>();
        uint8_t raw[sizeof(ProjectRecord)];
        const bool whole = top->ReadBytes(raw, sizeof raw) == sizeof raw;
        if (whole) {
            std::memcpy(record.Get(), raw, sizeof raw);
            record->accountName[sizeof record->accountName - 1] = 0;
            record->accountText[sizeof record->accountText - 1] = 0;
            record->homePage[sizeof record->homePage - 1] = 0;
        }
        data->records.push_back(record);
        // A record the file no longer holds stays empty; the ones after it cannot be there either.
        if (!whole) {
            top->NoteDamage("the project counts " + std::to_string(count) + " project records but holds " +
                            std::to_string(i));
            break;
        }
    }
    top->ReadString(data->title, sizeof data->title);
}

// True when a whole blob (its length word and its bytes) starts at the cursor.
bool WholeBlobAt(const pStreamR* cursor) {
    int32_t size = 0;
    if (!cursor->Peek(&size, sizeof size)) return false;
    return size >= 0 && static_cast<uint32_t>(size) <= cursor->Remaining() - sizeof size;
}

void ReadObjects(pStreamR* top, ProjectData* data) {
    uint32_t count = 0;
    top->Read32(&count);
    for (uint32_t i = 0; i < count; ++i) {
        char name[256];
        RefHolder<Blob> blob;
        if (top->ReadString(name, sizeof name) == 0 || !WholeBlobAt(top)) {
            top->NoteDamage("the project counts " + std::to_string(count) + " named objects but holds " +
                            std::to_string(i) + " whole ones");
            break;
        }
        top->ReadBlob(&blob);
        data->objects[name] = blob;
    }
}

// Stores a copy of `image` under its digest name, which `name` receives; the item keeps no data.
void MoveImage(ProjectData* data, RefHolder<Blob>* image, char (&name)[256]) {
    const Blob* blob = image->Get();
    char digest[65];
    Sha256Hex(digest, sizeof digest, blob ? blob->Data() : nullptr, blob ? blob->Size() : 0);
    FormatText(name, sizeof name, "%s.png", digest);
    data->objects[name] = RefHolder<Blob>(CopyBlob(blob));
    *image = RefHolder<Blob>(CreateBlob(0));
}

}  // namespace

void MoveItemImagesToObjects(ProjectData* data) {
    for (const RefHolder<PageDef>& page : data->pages) {
        for (const RefHolder<PageItemDef>& item : page->items) {
            if (!item) continue;
            vPageItemDef* stored = item->GetItem();
            if (stored->kind == kItemImage) {
                auto* image = dynamic_cast<vImgItemDef*>(stored);
                if (!image) continue;
                MoveImage(data, &image->image, image->imageName);
                image->imageReference = kImageNamedObject;
            } else if (stored->kind == kItemDigitalImage) {
                auto* images = dynamic_cast<vDigitalImgItemDef*>(stored);
                if (!images) continue;
                images->firstImageReference = images->secondImageReference = kImageNamedObject;
                MoveImage(data, &images->firstImage, images->firstImageName);
                MoveImage(data, &images->secondImage, images->secondImageName);
            }
        }
    }
}

bool WriteProjectFile(bStream* stream, const ProjectData* data) {
    pStreamWriter w(stream, kProjectFileType, kProjectFileVersion);
    w.WriteString(kWrittenVersionText);
    w.WriteU32(static_cast<uint32_t>(data->controllers.size()));
    for (const RefHolder<ControllerDef>& controller : data->controllers) controller->Save(&w, true);
    w.WriteU32(static_cast<uint32_t>(data->pages.size()));
    for (const RefHolder<PageDef>& page : data->pages) page->Save(&w);
    w.WriteU32(static_cast<uint32_t>(data->records.size()));
    for (const RefHolder<ProjectRecord>& record : data->records) {
        const ProjectRecord empty;
        w.WriteBytes(record ? record.Get() : &empty, sizeof(ProjectRecord));
    }
    w.WriteString(data->title);
    w.WriteU32(static_cast<uint32_t>(data->objects.size()));
    for (const auto& [name, blob] : data->objects) {
        w.WriteString(name.c_str());
        // An object without data is written as an empty blob.
        w.WriteBlob(blob.Get());
    }
    w.UpdateHeader();
    return !w.Failed();
}

namespace {

// Reads the body of the project record as a file of `version` (the header's, or the version whose
// records a check reads it as). Damage and what else the read found go into `notes`.
void ReadProjectBody(FileRecord& record, uint32_t version, ProjectData* data, ProjectParent* parent,
                     const char* path, ProjectReadNotes* notes) {
    pStreamR* top = record.Cursor();
    notes->cutShort = record.CutShort();
    if (version <= kLastLegacyVersion) {
        ImportLegacyProject(top, data, parent, &notes->legacyBlocksLeftOut);
        notes->legacy = true;
    } else {
        // A newer version may add fields after the last one known here, in any record.
        record.TolerateUnreadFields(version > kProjectFileVersion);
        if (version >= kFirstVersionText)
            top->ReadString(data->versionText, sizeof data->versionText);
        else
            CopyText(data->versionText, kOldVersionText);

        {
            NestedDevicesLeftOut leftOut;
            ReadControllers(top, data, parent);
            notes->nestedDevicesLeftOut = leftOut.Count();
        }
        // After the controllers: whether the copy must be private depends on their passwords.
        if (path && version <= kLastBackupVersion)
            MakeProjectBackup(path, data->versionText, ProjectHoldsPassword(*data));
        std::string home;
        if (version >= kFirstPages) {
            home = ReadPages(top, version, data, parent);
            if (version < kFirstPageRecords && !data->pages.empty()) notes->converted = true;
        }
        if (version >= kFirstProjectRecords) {
            ReadRecordsAndTitle(top, data);
        } else if (!IsBlankText(home.c_str())) {
            auto projectRecord = MakeRef<ProjectRecord>();
            CopyText(projectRecord->accountName, "Admin");
            CopyText(projectRecord->homePage, home.c_str());
            data->records.push_back(projectRecord);
        }
        if (version >= kFirstNamedObjects) {
            ReadObjects(top, data);
        } else {
            MoveItemImagesToObjects(data);
            if (!data->pages.empty()) notes->converted = true;
        }
    }
    record.Finish("the project");
    notes->damage = record.Damage();
    notes->bytesAfter = record.BytesAfter();
}

// True when the project record at `start` reads whole as a file of this version: then a damaged file
// of another version holds this version's records, and its version is what was damaged.
bool ReadsWholeAsThisVersion(bStream* stream, uint64_t start) {
    const uint64_t after = stream->Tell();
    FileRecord record;
    ProjectData scratch;
    ProjectReadNotes notes;
    const bool whole = stream->Seek(start) && record.Read(stream) && record.HasHeader() &&
                       (ReadProjectBody(record, kProjectFileVersion, &scratch, nullptr, nullptr, &notes),
                        notes.damage.empty() && !notes.cutShort && notes.nestedDevicesLeftOut == 0);
    stream->Seek(after);
    return whole;
}

}  // namespace

bool ReadProjectFile(bStream* stream, ProjectData* data, ProjectParent* parent, const char* path,
                     const char** errorOut, ProjectReadNotes* notes) {
    ProjectReadNotes unused;
    if (!notes) notes = &unused;
    *notes = ProjectReadNotes();
    auto fail = [errorOut](const char* reason) {
        if (errorOut) *errorOut = reason;
        return false;
    };
    if (!stream) return fail(kCantOpenFile);
    const uint64_t start = stream->Tell();
    FileRecord record;
    // A file too short to hold a record header is no project, not an empty legacy one.
    if (!record.Read(stream) || !record.HasHeader()) return fail(kNotAProjectFile);
    const uint32_t type = record.Type();
    // The version is unsigned: one with its top bit set is a newer one, not an older.
    const auto version = static_cast<uint32_t>(record.Version());
    if (type != kProjectFileType && type != 0) return fail(kNotAProjectFile);
    // Zeros, or a header with nothing after it, hold no project; only a header that names itself a
    // legacy project file still goes to the legacy import.
    const bool legacyHeader = type == kProjectFileType && version <= kLastLegacyVersion;
    if (record.Cursor()->Remaining() == 0 && !legacyHeader) return fail(kNotAProjectFile);
    if (version > kLastLegacyVersion && type == 0) return fail(kNotAProjectFile);
    if (int64_t{version} - kProjectFileVersion >= kNewerVersionDistance) return fail(kMadeByNewerVersion);
    ReadProjectBody(record, version, data, parent, path, notes);
    // A version that is not this one and finds damage where this version's records read whole was
    // changed itself: said as such, the damage it made the reader find would mislead.
    if (!notes->damage.empty() && version < kProjectFileVersion && ReadsWholeAsThisVersion(stream, start))
        notes->damage.insert(notes->damage.begin(),
                             "at offset " + std::to_string(start + 4) + ": file version " +
                                 std::to_string(version) +
                                 " is not one this trelvo reads (its records are those "
                                 "of version " +
                                 std::to_string(kProjectFileVersion) + ")");
    return true;
}
