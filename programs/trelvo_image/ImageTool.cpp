#include "programs/trelvo_image/ImageTool.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_builders/HwProg.h"
#include "project_model/DevicePath.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/WholeNumber.h"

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
    int64_t value = 0;
    if (!ParseWholeNumber(text, -1000000, 1000000, &value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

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
        const char* wrong = positional.empty()       ? "no project file given"
                            : positional.size() == 1 ? "no device path given"
                                                     : "too many arguments";
        std::fprintf(err, "trelvo_image: %s%s%s\n%s", wrong, positional.size() > 2 ? ": " : "",
                     positional.size() > 2 ? positional[2] : "", kUsage);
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
