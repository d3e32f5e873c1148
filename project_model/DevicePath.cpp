#include "project_model/DevicePath.h"

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DefinitionNames.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/WholeNumber.h"

namespace {

// A device address as written: a whole number (a word that is not one names the device).
bool ParseAddress(const char* text, int32_t* out) {
    int64_t value = 0;
    if (!ParseWholeNumber(text, -1000000, 1000000, &value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Splits the path into controller, comm and device parts.
bool SplitPath(const std::string& path, std::string parts[3]) {
    const size_t slash = path.find('/');
    if (slash != std::string::npos) {
        const size_t second = path.find('/', slash + 1);
        if (second == std::string::npos || path.find('/', second + 1) != std::string::npos) return false;
        parts[0] = path.substr(0, slash);
        parts[1] = path.substr(slash + 1, second - slash - 1);
        parts[2] = path.substr(second + 1);
        return true;
    }
    const size_t addr = path.rfind(".DevAddr(");
    const size_t dot = path.find('.');
    if (addr == std::string::npos || dot >= addr || path.back() != ')') return false;
    parts[0] = path.substr(0, dot);
    parts[1] = path.substr(dot + 1, addr - dot - 1);
    parts[2] = path.substr(addr + 9, path.size() - addr - 10);
    return true;
}

}  // namespace

bool IsDevicePath(const char* path, std::string* error) {
    std::string parts[3];
    if (SplitPath(path ? path : "", parts)) return true;
    *error = std::string("\"") + (path ? path : "") + "\" is not a device path (CONTROLLER/COMM/ADDRESS)";
    return false;
}

DeviceDef* FindDeviceByPath(ProjectMgr* project, const char* path, std::string* error) {
    std::string parts[3];
    if (!IsDevicePath(path, error)) return nullptr;
    SplitPath(path, parts);
    ControllerDef* controller = nullptr;
    for (int32_t i = 0; i < project->ControllerCount() && !controller; ++i)
        if (parts[0] == project->ControllerAt(i)->GetName()) controller = project->ControllerAt(i);
    if (!controller) {
        *error = "The project has no controller named \"" + parts[0] +
                 "\" (it has: " + ControllerNames(project) + ")";
        return nullptr;
    }
    const int32_t commIndex = controller->IndexOfComm(parts[1].c_str());
    CommDef* comm = commIndex >= 0 ? controller->CommAt(commIndex) : nullptr;
    if (!comm) {
        *error = "The controller \"" + parts[0] + "\" has no comm channel named \"" + parts[1] +
                 "\" (it has: " + CommNames(controller) + ")";
        return nullptr;
    }
    int32_t address = 0;
    int32_t index = ParseAddress(parts[2].c_str(), &address) ? comm->IndexOfDeviceByAddress(address)
                                                             : comm->IndexOfDeviceByName(parts[2].c_str());
    DeviceDef* device = index >= 0 ? comm->DeviceAt(index) : nullptr;
    if (!device) {
        *error = "The comm channel \"" + parts[1] + "\" has no device \"" + parts[2] + "\"";
        return nullptr;
    }
    // A name that two devices carry names neither of them: give the address instead.
    for (int32_t d = index + 1; d < comm->DeviceCount(); ++d) {
        if (parts[2] != comm->DeviceAt(d)->GetName()) continue;
        *error = "The comm channel \"" + parts[1] + "\" has more than one device named \"" + parts[2] +
                 "\" (at addresses " + std::to_string(device->GetAddress()) + " and " +
                 std::to_string(comm->DeviceAt(d)->GetAddress()) + "); give the device's address instead";
        return nullptr;
    }
    return device;
}
