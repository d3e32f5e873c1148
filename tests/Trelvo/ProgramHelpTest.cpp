// Every program answers --help with its usage and its exit codes and ends with 0, and refuses an
// argument it does not know with 2, before it opens a window, a line or a socket.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "tests/support/process/ChildProgram.h"

namespace {

TEST(ProgramHelp, EveryProgramAnswersHelpAndRefusesAnUnknownArgumentAlike) {
    for (const char* program :
         {TRELVO_PROGRAM, WRITE_SETTINGS_PROGRAM, IMAGE_PROGRAM, CONTROLLER_PROGRAM, FIELDSIM_PROGRAM}) {
        SCOPED_TRACE(program);
        const testproc::ProgramRun help = testproc::RunProgram({program, "--help"});
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_NE(help.output.find("sage: "), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("Exit codes: 0 "), std::string::npos) << help.output;
        const testproc::ProgramRun unknown = testproc::RunProgram({program, "--no-such-switch"});
        EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
        EXPECT_NE(unknown.output.find("--no-such-switch"), std::string::npos) << unknown.output;
    }
}

// Where the settings file is, and where the server gateway's password comes from.
TEST(ProgramHelp, TheSettingsProgramsNameTheirFileAndThePasswordsSource) {
    const char* before = std::getenv("TRELVO_HOME");
    const std::string kept = before ? before : "";
    setenv("TRELVO_HOME", "/nonexistent/trelvo-home", 1);
    const testproc::ProgramRun trelvo = testproc::RunProgram({TRELVO_PROGRAM, "--help"});
    const testproc::ProgramRun writer = testproc::RunProgram({WRITE_SETTINGS_PROGRAM, "--help"});
    if (before)
        setenv("TRELVO_HOME", kept.c_str(), 1);
    else
        unsetenv("TRELVO_HOME");
    EXPECT_NE(trelvo.output.find("/nonexistent/trelvo-home/Trelvo.dat"), std::string::npos) << trelvo.output;
    EXPECT_NE(writer.output.find("/nonexistent/trelvo-home/Trelvo.dat"), std::string::npos) << writer.output;
    EXPECT_NE(writer.output.find("TRELVO_GATEWAY_PASSWORD"), std::string::npos) << writer.output;
}

}  // namespace
