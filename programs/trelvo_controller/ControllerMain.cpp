// trelvo_controller: runs a project's controllers and prints their devices' values (see
// ControllerTool.h). SIGINT and SIGTERM end it cleanly: the run-times stop before the process ends.

#include <csignal>
#include <cstdio>

#include "programs/trelvo_controller/ControllerTool.h"
#include "tools/tools_src/CommandLineRefusal.h"

namespace {

StopSignal* g_stop = nullptr;

void OnStopSignal(int) {
    if (g_stop) g_stop->Raise();
}

}  // namespace

int main(int argc, char** argv) {
    ControllerToolOptions options;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::fputs(kControllerToolUsage, stdout);
            return kControllerToolOk;
        }
    }
    if (!ParseControllerToolArgs(argc, argv, &options, &error)) {
        return RefuseCommandLine("trelvo_controller", error);
    }
    static StopSignal stop;
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return RunControllerTool(options, stop, stdout, stderr);
}
