#include "project_model/DevicePath.h"

#include <vector>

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
    // An imported older controller has two channels "InternalComm" (its default device on the first,
    // its own device at address 0 on the second): a path reaches the devices of every channel of the
    // name, as the controller's own listing shows them under that one name.
    std::vector<CommDef*> comms;
    for (int32_t i = 0; i < controller->CommCount(); ++i)
        if (CommDef* c = controller->CommAt(i); c && parts[1] == c->GetName()) comms.push_back(c);
    if (comms.empty()) {
        *error = "The controller \"" + parts[0] + "\" has no comm channel named \"" + parts[1] +
                 "\" (it has: " + CommNames(controller) + ")";
        return nullptr;
    }
    int32_t address = 0;
    const bool byAddress = ParseAddress(parts[2].c_str(), &address);
    std::vector<DeviceDef*> found;
    for (CommDef* comm : comms)
        for (int32_t d = 0; d < comm->DeviceCount(); ++d)
            if (DeviceDef* device = comm->DeviceAt(d);
                byAddress ? device->GetAddress() == address : parts[2] == device->GetName())
                found.push_back(device);
    if (found.empty()) {
        *error = "The comm channel \"" + parts[1] + "\" has no device \"" + parts[2] + "\"";
        return nullptr;
    }
    // A name that two devices carry names neither of them: give the address instead. (Two devices at
    // one address are refused when the project loads.)
    if (found.size() > 1 && !byAddress) {
        *error = "The comm channel \"" + parts[1] + "\" has more than one device named \"" + parts[2] +
                 "\" (at addresses " + std::to_string(found[0]->GetAddress()) + " and " +
                 std::to_string(found[1]->GetAddress()) + "); give the device's address instead";
        return nullptr;
    }
    return found.front();
}
