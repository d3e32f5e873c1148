#pragma once
// The program file of the upload (a tagged record 3025 wrapping a project file image) and the
// device definitions it offers.

#include <cstdint>
#include <string>
#include <vector>

#include "project_model/PointAddress.h"
#include "project_model/ProgramFileProject.h"

class ProjectMgr;

struct UploadDeviceRow {
    PointAddress device;
    std::string label;
};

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
