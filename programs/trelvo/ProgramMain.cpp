// The trelvo program: answers --help and refuses arguments, which it does not take, before any
// window opens; then the forms library's WinMain calls this program's start-up.

#include <cstdio>
#include <cstring>
#include <string>

#include "Trelvo/AppStartUp.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/UploadMainForm.h"
#include "forms/forms_src/Form.h"
#include "programs/trelvo/DisplayCheck.h"
#include "tools/tools_src/CommandLineRefusal.h"
#include "tools/tools_src/PrintLine.h"

bool AppStartUp(const char* commandLine) {
    return RunUploadApplication(commandLine);
}

namespace {

void Usage(FILE* to) {
    // Called before SettingsPath() is asked for the path printed below, the same order
    // trelvo_write_settings keeps.
    ReadOEMConfig(nullptr);
    std::fprintf(
        to,
        "usage: trelvo\n"
        "  The upload utility: scans, identifies, programs, resets and configures the devices on a\n"
        "  serial line, behind a Modbus TCP gateway or a server gateway, or behind a network\n"
        "  controller. It takes no arguments: the method, the line and the addresses come from its\n"
        "  settings file, which it writes when its window closes:\n"
        "    %s\n"
        "  (in $TRELVO_HOME when that is set, else beside the program; trelvo_write_settings writes\n"
        "  one). Its daily logs go to LOGS/ in the same folder.\n"
        "  Exit codes: 0 its window was closed, 1 there is no display to show it on, 2 a wrong\n"
        "  command line.\n",
        UPLOADMainForm::SettingsPath().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // A run with an argument ends inside this block, and only the first word is looked at: "trelvo
    // --help x" prints the usage, "trelvo x --help" is refused over x.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            Usage(stdout);
            return 0;
        }
        return RefuseCommandLine("trelvo",
                                 std::string("unknown argument ") + argv[1] + ": trelvo takes none");
    }
    // The environment is judged first; a connection to the X server is tried only when that finds
    // nothing missing. Either reason ends the program with 1 before the window layer is touched.
    std::string missing = MissingDisplay();
    if (missing.empty()) missing = UnansweringDisplay();
    if (!missing.empty()) {
        PrintLine(stderr, "trelvo: " + missing);
        return 1;
    }
    // Need not return: a fatal platform message inside it exits with 1, the same code as for a
    // missing display.
    StartWindowLayerOrExit();
    return WinMain("");
}
