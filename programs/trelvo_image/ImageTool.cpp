#include "programs/trelvo_image/ImageTool.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "device_images/HwProg.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DefinitionNames.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"

namespace {

const char kUsage[] =
    "usage: trelvo_image PROJECT DEVICE-PATH [--version N] [--dump]\n"
    "  Builds the program image of one device as the upload would and writes its bytes to standard\n"
    "  output (or its text dump with --dump).\n"
    "  PROJECT      a project file, or a program file that wraps one (such as Sample.bin)\n"
    "  DEVICE-PATH  CONTROLLER/COMM/ADDRESS (or the device's name in place of the address),\n"
    "               or CONTROLLER.COMM.DevAddr(ADDRESS)\n"
    "  --version N  the device's format version (0 or none: the newest of its family)\n"
    "  --dump       write the image's text dump in place of its bytes\n"
    "  Exit codes: 0 done, 1 the project, the device or the image could not be had, 2 a wrong\n"
    "  command line, 3 the image does not fit the device (its usage is printed, its bytes are not).\n";

bool ParseNumber(const char* text, int32_t* out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < -1000000 || v > 1000000) return false;
    *out = static_cast<int32_t>(v);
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

DeviceDef* FindDeviceByPath(ProjectMgr* project, const char* path, std::string* error) {
    std::string parts[3];
    if (!SplitPath(path ? path : "", parts)) {
        *error = std::string("\"") + (path ? path : "") + "\" is not a device path (CONTROLLER/COMM/ADDRESS)";
        return nullptr;
    }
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
    int32_t index = ParseNumber(parts[2].c_str(), &address) ? comm->IndexOfDeviceByAddress(address)
                                                            : comm->IndexOfDeviceByName(parts[2].c_str());
    DeviceDef* device = index >= 0 ? comm->DeviceAt(index) : nullptr;
    if (!device) *error = "The comm channel \"" + parts[1] + "\" has no device \"" + parts[2] + "\"";
    return device;
}

int RunImageTool(int argc, const char* const* argv, FILE* out, FILE* err) {
    std::vector<const char*> positional;
    int32_t version = 0;
    bool dump = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, out);
            return kImageToolOk;
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dump") == 0) {
            dump = true;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], &version)) {
                std::fprintf(err, "trelvo_image: --version needs a number\n%s", kUsage);
                return kImageToolUsage;
            }
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            std::fprintf(err, "trelvo_image: unknown option %s\n%s", argv[i], kUsage);
            return kImageToolUsage;
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() != 2) {
        std::fprintf(err, "%s", kUsage);
        return kImageToolUsage;
    }
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    std::string error;
    if (!LoadProjectOrProgramFile(project.get(), positional[0], &error)) {
        std::fprintf(err, "trelvo_image: %s\n", error.c_str());
        return kImageToolFailed;
    }
    // An image of a part of a project (a file cut short, devices left out, names an address cannot
    // tell apart) would not be the program the project holds: none is built.
    const std::vector<std::string>& lost = project->LoadWarnings();
    for (const std::string& warning : lost) std::fprintf(err, "trelvo_image: warning: %s\n", warning.c_str());
    if (!lost.empty()) {
        std::fprintf(err, "trelvo_image: no image is built from %s: it did not load cleanly (see above)\n",
                     positional[0]);
        return kImageToolFailed;
    }
    DeviceDef* device = FindDeviceByPath(project.get(), positional[1], &error);
    if (!device) {
        std::fprintf(err, "trelvo_image: %s\n", error.c_str());
        return kImageToolFailed;
    }
    ovProgParentImpl parent(project.get());
    // The project name in the image is the project file's name without its folder, as the upload uses.
    const char* slash = std::strrchr(positional[0], '/');
    const char* projectName = slash ? slash + 1 : positional[0];
    std::unique_ptr<ovHwProg> image(CreateHwProg(projectName, device, version, &parent, &error));
    if (!image) {
        std::fprintf(err, "trelvo_image: no image for %s: %s\n", positional[1], error.c_str());
        return kImageToolFailed;
    }
    for (const std::string& warning : image->Warnings())
        std::fprintf(err, "trelvo_image: warning: %s\n", warning.c_str());
    float usage[kUsageFigures] = {};
    image->GetUsage(usage);
    bool fits = usage[kUsageDev32] <= 5.0f;
    for (int i = 0; i < kUsageDev32; ++i) fits = fits && usage[i] <= 100.0f;
    if (dump) {
        image->Dump(out);
    } else if (fits) {
        if (std::fwrite(image->Data(), 1, static_cast<size_t>(image->Size()), out) !=
                static_cast<size_t>(image->Size()) ||
            std::fflush(out) != 0) {
            std::fprintf(err, "trelvo_image: the image could not be written\n");
            return kImageToolFailed;
        }
    }
    if (!fits) {
        std::fprintf(
            err,
            "trelvo_image: %s does not fit the device: analog %.2f%%, digital %.2f%%, program %.2f%%, "
            "data %.2f%%, NV %.2f%%, %.2f\n",
            positional[1], usage[0], usage[1], usage[2], usage[3], usage[4], usage[5]);
        return kImageToolOverCapacity;
    }
    return kImageToolOk;
}
