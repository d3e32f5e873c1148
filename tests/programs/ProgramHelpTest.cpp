// Every program answers --help with its usage and its exit codes and ends with 0, and refuses an
// argument it does not know with 2, before it opens a window, a line or a socket.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/process/ChildProgram.h"

namespace {

TEST(ProgramHelp, EveryProgramAnswersHelpAndRefusesAnUnknownArgumentAlike) {
    // The settings programs' help names the file in $TRELVO_HOME.
    const char* before = std::getenv("TRELVO_HOME");
    const std::string kept = before ? before : "";
    setenv("TRELVO_HOME", "/nonexistent/trelvo-home", 1);
    struct Runs {
        const char* program;
        std::future<testproc::ProgramRun> help, unknown;
    };
    std::vector<Runs> runs;
    // All at once: each program starts in about a second under the sanitizers.
    for (const char* program :
         {TRELVO_PROGRAM, WRITE_SETTINGS_PROGRAM, IMAGE_PROGRAM, CONTROLLER_PROGRAM, FIELDSIM_PROGRAM}) {
        auto run = [program](const char* argument) {
            return std::async(std::launch::async, [program, argument] {
                return testproc::RunProgram({program, argument});
            });
        };
        runs.push_back({program, run("--help"), run("--no-such-switch")});
    }
    std::string settingsHelp;
    for (Runs& r : runs) {
        SCOPED_TRACE(r.program);
        const testproc::ProgramRun help = r.help.get();
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_NE(help.output.find("sage: "), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("Exit codes: 0 "), std::string::npos) << help.output;
        const testproc::ProgramRun unknown = r.unknown.get();
        EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
        EXPECT_NE(unknown.output.find("--no-such-switch"), std::string::npos) << unknown.output;
        if (r.program == std::string(TRELVO_PROGRAM) || r.program == std::string(WRITE_SETTINGS_PROGRAM)) {
            EXPECT_NE(help.output.find("/nonexistent/trelvo-home/Trelvo.dat"), std::string::npos)
                << help.output;
        }
        if (r.program == std::string(WRITE_SETTINGS_PROGRAM)) settingsHelp = help.output;
    }
    // And where the server gateway's password comes from.
    EXPECT_NE(settingsHelp.find("TRELVO_GATEWAY_PASSWORD"), std::string::npos) << settingsHelp;
    if (before)
        setenv("TRELVO_HOME", kept.c_str(), 1);
    else
        unsetenv("TRELVO_HOME");
}

}  // namespace
