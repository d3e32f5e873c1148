#pragma once
// The program file of the upload (a tagged record 3025 wrapping a project file image) and the
// device definitions it offers.

#include <cstdint>
#include <string>
#include <vector>

#include "project_model/PointAddress.h"

class ProjectMgr;

inline constexpr uint32_t kProgramFileRecordType = 3025;
inline constexpr int32_t kProgramFileRecordVersion = 100;

struct UploadDeviceRow {
    PointAddress device;
    std::string label;
};

// How a refused record is told: the job dialog's short texts or the file check's longer ones.
struct ProgramFileTexts {
    const char* wrongType;
    const char* wrongVersion;
};
inline constexpr ProgramFileTexts kLoadTexts = {"invalid file def", "invalid file ver"};
inline constexpr ProgramFileTexts kCheckTexts = {"Cannot open file, Invalid file def",
                                                 "Cannot open file, Invalid file ver"};

// Reads the program file at `path` into `manager`. False with `error` (the record's fault or the
// project loader's text) when it cannot be loaded; the manager then holds what the loader left.
bool LoadProgramFileProject(const char* path, ProjectMgr* manager, const ProgramFileTexts& texts,
                            std::string* error);

// The project manager of the process; made (without controller run-times) when there is none.
ProjectMgr* UploadProjectMgr();

// The devices the combo lists, in project order, with their labels.
std::vector<UploadDeviceRow> ListUploadDevices(ProjectMgr* manager);

// True when a controller named "DefaultController" has a device that may be uploaded.
bool HasCompatibleDevice(ProjectMgr* manager);

// The file name without directory and extension; "" for a blank path.
std::string ProgramFileTitle(const char* path);
// The file name with its extension.
std::string ProgramFileName(const char* path);
