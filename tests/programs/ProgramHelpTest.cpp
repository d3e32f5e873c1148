// Every program answers --help with its usage and its exit codes and ends with 0, and refuses a wrong
// command line with one line that says what was wrong, then its usage, and 2, before it opens a
// window, a line or a socket.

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

// The first line says what was wrong, the usage follows, the exit code is 2. Options that exclude each
// other are refused in either order.
TEST(ProgramHelp, AWrongCommandLineSaysWhatWasWrongThenGivesTheUsage) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        const char* line;
    };
    const std::string cyclesAndOnce =
        "trelvo_controller: --once and --cycles N exclude each other: give one of them";
    const Case cases[] = {
        {TRELVO_PROGRAM, {"extra"}, "trelvo: unknown argument extra (trelvo takes none)"},
        {IMAGE_PROGRAM, {}, "trelvo_image: no project file given"},
        {IMAGE_PROGRAM, {"P"}, "trelvo_image: no device path given"},
        {IMAGE_PROGRAM, {"P", "D", "extra"}, "trelvo_image: too many arguments: extra"},
        {IMAGE_PROGRAM, {"P", "D", "--version"}, "trelvo_image: --version needs a number"},
        {WRITE_SETTINGS_PROGRAM, {}, "trelvo_write_settings: no port given"},
        {WRITE_SETTINGS_PROGRAM, {"--gateway"}, "trelvo_write_settings: --gateway needs HOST:TCPPORT"},
        {WRITE_SETTINGS_PROGRAM,
         {"--server-gateway", "127.0.0.1:5000"},
         "trelvo_write_settings: --server-gateway needs HOST:TCPPORT and USER"},
        {WRITE_SETTINGS_PROGRAM,
         {"PORT", "1-3", "extra"},
         "trelvo_write_settings: too many arguments: extra"},
        {WRITE_SETTINGS_PROGRAM,
         {"--gateway", "h:1", "1-3", "x"},
         "trelvo_write_settings: too many arguments: x"},
        {CONTROLLER_PROGRAM, {}, "trelvo_controller: no project file given"},
        {CONTROLLER_PROGRAM, {"P", "--once", "--cycles", "3"}, cyclesAndOnce.c_str()},
        {CONTROLLER_PROGRAM, {"P", "--cycles", "3", "--once"}, cyclesAndOnce.c_str()},
        {CONTROLLER_PROGRAM,
         {"P", "--cycles"},
         "trelvo_controller: --cycles needs a number of prints from 1 up"},
        {CONTROLLER_PROGRAM, {"P", "C", "extra"}, "trelvo_controller: too many arguments: extra"},
        {FIELDSIM_PROGRAM, {"--tcp"}, "fieldsim: --tcp needs a value"},
        {FIELDSIM_PROGRAM, {"--tcp", "0", "--pty"}, nullptr},
        {FIELDSIM_PROGRAM, {"--pty", "--tcp", "0"}, nullptr},
    };
    std::vector<std::future<testproc::ProgramRun>> runs;
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), c.program);
        runs.push_back(std::async(std::launch::async, [args] { return testproc::RunProgram(args); }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        const testproc::ProgramRun run = runs[i].get();
        std::string command = c.program;
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE(command);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        const size_t end = run.output.find('\n');
        const std::string first = run.output.substr(0, end);
        if (c.line)
            EXPECT_EQ(first, c.line) << run.output;
        else
            EXPECT_NE(first.find(" both choose where the devices are served"), std::string::npos)
                << run.output;
        EXPECT_NE(run.output.find("sage: ", end), std::string::npos) << "the usage after the line\n"
                                                                     << run.output;
    }
}

// Without a display trelvo ends with 1 and one line that says so, not with Qt's abort; a display named
// where no X server answers is told the same way.
TEST(ProgramHelp, TrelvoWithoutADisplaySaysSoAndEndsWithOne) {
    struct Case {
        std::vector<std::string> environment;  // env(1) arguments
        const char* line;
    } const cases[] = {
        {{"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"},
         "trelvo: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {{"-u", "DISPLAY", "WAYLAND_DISPLAY=wayland-0", "QT_QPA_PLATFORM=xcb"},
         "trelvo: no display: QT_QPA_PLATFORM=xcb needs an X display and DISPLAY is not set"},
        {{"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=:4711"},
         "trelvo: no window can be opened on the display \":4711\": "},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"env"};
        args.insert(args.end(), c.environment.begin(), c.environment.end());
        args.push_back(TRELVO_PROGRAM);
        const testproc::ProgramRun run = testproc::RunProgram(args);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output.rfind(c.line, 0), 0u) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line\n" << run.output;
    }
}

}  // namespace
