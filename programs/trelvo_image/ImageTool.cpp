/*
 * Turns a command line into one device's image in a single pass that stops at the first failure.
 * The arguments and the form of the device path are checked before the project is loaded, then the
 * device is looked up, the image is built and its usage is compared with the limits. Image bytes
 * or dump text go to `out` and messages to `err`, so a redirected output holds nothing but the
 * result. An image over the limits still reaches the dump, but its bytes are held back.
 */
#include "programs/trelvo_image/ImageTool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_builders/HwProg.h"
#include "project_model/DevicePath.h"
#include "project_model/ProgramFileProject.h"
#include "project_model/ProjectMgr.h"
#include "tools/tools_src/CommandLineRefusal.h"
#include "tools/tools_src/PrintLine.h"
#include "tools/tools_src/WholeNumber.h"

namespace {

const char kProgram[] = "trelvo_image";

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

// Accepts 0 to 1000000, a range that fits int32_t, so the narrowing cast loses nothing. On failure
// `out` keeps its old value.
bool ParseNumber(const char* text, int32_t* out) {
    int64_t value = 0;
    if (!ParseWholeNumber(text, 0, 1000000, &value)) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

// Messages name files, devices and blocks from the project: each is printed as one filtered line.
void Say(FILE* err, const std::string& message) {
    PrintLine(err, "trelvo_image: " + message);
}

// The image's text dump, line by line through the same printing as the messages.
bool PrintDump(ovHwProg* image, FILE* out) {
    char* text = nullptr;
    size_t size = 0;
    // The stream sets `text` and `size` when it is flushed or closed, so they are read only after
    // the fclose below. The buffer then belongs to this function, which frees it even when the
    // close failed.
    FILE* memory = open_memstream(&text, &size);
    if (!memory) return false;
    image->Dump(memory);
    const bool made = std::fclose(memory) == 0;
    if (made) PrintLines(out, std::string(text, size));
    std::free(text);
    return made && std::fflush(out) == 0;
}

}  // namespace

int RunImageTool(int argc, const char* const* argv, FILE* out, FILE* err) {
    std::vector<const char*> positional;
    int32_t version = 0;
    bool dump = false;
    // Help is looked for in a pass of its own, so it wins over errors elsewhere on the line:
    // `--version --help` prints the usage instead of complaining about the number.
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
            if (i + 1 >= argc || !ParseNumber(argv[i + 1], &version))
                return RefuseCommandLine(kProgram, "--version needs a format number from 0 up", err);
            // Steps over the number just read, which would otherwise be taken for a positional
            // argument. When the option is repeated, the last number counts.
            ++i;
        } else if (argv[i][0] == '-' && argv[i][1] != 0) {
            return RefuseCommandLine(kProgram, std::string("unknown option ") + argv[i], err);
        } else {
            // A lone "-" also lands here, since only a dash with something after it is treated as
            // an option.
            positional.push_back(argv[i]);
        }
    }
    // Exactly two are needed, the project and then the device path. With three or more, the
    // message names the first surplus one, positional[2], which is touched only once the sizes 0
    // and 1 are ruled out.
    if (positional.size() != 2) {
        return RefuseCommandLine(kProgram,
                                 positional.empty() ? "no project file given"
                                 : positional.size() == 1
                                     ? "no device path given"
                                     : std::string("too many arguments: ") + positional[2],
                                 err);
    }
    std::string error;
    // A malformed path is refused as a command-line error without opening the project; a
    // well-formed path that matches no device fails later, in the lookup.
    if (!IsDevicePath(positional[1], &error)) return RefuseCommandLine(kProgram, error, err);
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    if (!LoadProjectOrProgramFile(project.get(), positional[0], &error)) {
        Say(err, error);
        return kImageToolFailed;
    }
    // An image of a part of a project (a file cut short, devices left out, names an address cannot
    // tell apart) would not be the program the project holds: none is built.
    const std::vector<std::string>& lost = project->LoadWarnings();
    for (const std::string& warning : lost) Say(err, "warning: " + warning);
    if (!lost.empty()) {
        Say(err,
            std::string("no image is built from ") + positional[0] + ": it did not load cleanly (see above)");
        return kImageToolFailed;
    }
    // Notices, unlike load warnings, are only passed on and do not stop the build.
    for (const std::string& notice : project->LoadNotices()) Say(err, "note: " + notice);
    DeviceDef* device = FindDeviceByPath(project.get(), positional[1], &error);
    if (!device) {
        Say(err, error);
        return kImageToolFailed;
    }
    // Declared after the project and before the image, so that destruction runs image, parent,
    // project and neither pointer handed on here outlives its target.
    ovProgParentImpl parent(project.get());
    // The project name in the image is the project file's name without its folder, as the upload uses.
    const char* slash = std::strrchr(positional[0], '/');
    // "plants/Sample.bin" gives "Sample.bin": the folder goes, the extension stays. A name without
    // a slash is used whole.
    const char* projectName = slash ? slash + 1 : positional[0];
    std::unique_ptr<ovHwProg> image(CreateHwProg(projectName, device, version, &parent, &error));
    if (!image) {
        Say(err, std::string("no image for ") + positional[1] + ": " + error);
        return kImageToolFailed;
    }
    for (const std::string& warning : image->Warnings()) Say(err, "warning: " + warning);
    float usage[kUsageFigures] = {};
    image->GetUsage(usage);
    // This figure has its own limit of 5.0, while those at the indexes before it are percentages
    // that may reach 100. Both limits are inclusive: 100.0 fits, 100.5 does not. A NaN fails
    // either comparison and so counts as not fitting.
    bool fits = usage[kUsageDev32] <= 5.0f;
    for (int i = 0; i < kUsageDev32; ++i) fits = fits && usage[i] <= 100.0f;
    // The dump is written whether or not the image fits, and the capacity check below still
    // decides the exit code.
    if (dump) {
        if (!PrintDump(image.get(), out)) {
            Say(err, "the dump could not be written");
            return kImageToolFailed;
        }
    } else if (fits) {
        // The flush belongs to the check: fwrite may only fill the stream's buffer, and a full
        // disk can show up no earlier than the flush.
        if (std::fwrite(image->Data(), 1, static_cast<size_t>(image->Size()), out) !=
                static_cast<size_t>(image->Size()) ||
            std::fflush(out) != 0) {
            Say(err, "the image could not be written");
            return kImageToolFailed;
        }
    }
    if (!fits) {
        char figures[200];
        std::snprintf(figures, sizeof figures,
                      " does not fit the device: analog %.2f%%, digital %.2f%%, program %.2f%%, data %.2f%%, "
                      "NV %.2f%%, %.2f",
                      usage[0], usage[1], usage[2], usage[3], usage[4], usage[5]);
        Say(err, positional[1] + std::string(figures));
        return kImageToolOverCapacity;
    }
    return kImageToolOk;
}
