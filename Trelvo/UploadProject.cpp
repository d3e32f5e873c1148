/*
 * Gives access to the process's project manager and turns its devices into labelled rows for
 * selection. The listing and the compatibility test share one walk over controllers, channels and
 * devices, so both apply the same filter. Two small helpers take a program file's path apart for
 * display.
 */
#include "Trelvo/UploadProject.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/PathParts.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr const char* kDefaultControllerName = "DefaultController";
constexpr size_t kLabelLimit = 264;

// Visits in index order and skips null entries and devices whose definition flag is not 0.
template <typename Visit>
void ForEachDevice(ProjectMgr* manager, Visit visit) {
    for (int32_t c = 0; c < manager->ControllerCount(); ++c) {
        ControllerDef* controller = manager->ControllerAt(c);
        if (!controller) continue;
        for (int32_t m = 0; m < controller->CommCount(); ++m) {
            CommDef* comm = controller->CommAt(m);
            for (int32_t d = 0; comm && d < comm->DeviceCount(); ++d)
                if (DeviceDef* device = comm->DeviceAt(d); device && device->GetDefFlag() == 0)
                    visit(controller, device);
        }
    }
}

}  // namespace

// The process-wide holder keeps the manager; callers borrow the pointer and must not use it after
// the holder is emptied.
ProjectMgr* UploadProjectMgr() {
    RefHolder<ProjectMgr>& held = ProcessProjectMgr();
    if (!held.Get()) held = RefHolder<ProjectMgr>(CreateProjectMgr());
    return held.Get();
}

std::vector<UploadDeviceRow> ListUploadDevices(ProjectMgr* manager) {
    // Names that occur more than once on one controller, on any of its channels.
    std::map<std::pair<ControllerDef*, std::string>, int> uses;
    // Counting needs a full pass of its own, as the first of two equal names must already be known
    // as a duplicate when its label is made.
    ForEachDevice(manager, [&](ControllerDef* c, DeviceDef* d) { ++uses[{c, d->GetName()}]; });
    std::vector<UploadDeviceRow> rows;
    ForEachDevice(manager, [&](ControllerDef* controller, DeviceDef* device) {
        UploadDeviceRow row;
        device->MakePointAddress(&row.device);
        const std::string name = device->GetName();
        // Two devices "Pump" at 5 and 7 on controller "Plant" become "Plant/Pump(5)" and
        // "Plant/Pump(7)"; under the default controller the prefix is left out.
        row.label = std::strcmp(controller->GetName(), kDefaultControllerName) == 0
                        ? name
                        : std::string(controller->GetName()) + "/" + name;
        // Cut before the address is added, so a long name cannot push the address off; the label
        // may therefore exceed the limit by that suffix.
        if (row.label.size() > kLabelLimit) row.label.resize(kLabelLimit);
        if (IsBlankText(name.c_str()) || uses[{controller, name}] > 1)
            row.label += "(" + std::to_string(device->GetAddress()) + ")";
        rows.push_back(std::move(row));
    });
    return rows;
}

bool HasCompatibleDevice(ProjectMgr* manager) {
    bool found = false;
    ForEachDevice(manager, [&](ControllerDef* controller, DeviceDef*) {
        found = found || std::strcmp(controller->GetName(), kDefaultControllerName) == 0;
    });
    return found;
}

std::string ProgramFileTitle(const char* path) {
    if (IsBlankText(path)) return "";
    return PathParts(path, 0).FileName();
}

// For "/data/unit.prj" this gives "unit.prj", where ProgramFileTitle gives "unit".
std::string ProgramFileName(const char* path) {
    PathParts parts(path, 0);
    return parts.FileName() + parts.Extension();
}
