// Every program answers --help with its usage and its exit codes and ends with 0, and refuses a wrong
// command line with one line that says what was wrong and where the usage is, and 2, before it opens
// a window, a line or a socket.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process/ChildProgram.h"

namespace {

// A program under the sanitizers starts in about a second; on a busy machine one may take long. The
// runs go a few at a time, so that this counts each run's own start.
constexpr int kRunMs = 60000;

TEST(ProgramHelp, EveryProgramAnswersHelpAndRefusesAnUnknownArgumentAlike) {
    // The settings programs' help names the file in $TRELVO_HOME.
    const char* before = std::getenv("TRELVO_HOME");
    const std::string kept = before ? before : "";
    setenv("TRELVO_HOME", "/nonexistent/trelvo-home", 1);
    const char* const programs[] = {TRELVO_PROGRAM, WRITE_SETTINGS_PROGRAM, IMAGE_PROGRAM, CONTROLLER_PROGRAM,
                                    FIELDSIM_PROGRAM};
    std::vector<std::vector<std::string>> commands;
    for (const char* program : programs) {
        commands.push_back({program, "--help"});
        commands.push_back({program, "--no-such-switch"});
    }
    const std::vector<testproc::ProgramRun> runs = testproc::RunProgramsAFewAtATime(commands, kRunMs);
    std::string settingsHelp;
    for (size_t p = 0; p < std::size(programs); ++p) {
        const std::string program = programs[p];
        SCOPED_TRACE(program);
        const testproc::ProgramRun& help = runs[2 * p];
        EXPECT_EQ(help.exitCode, 0) << help.output;
        EXPECT_NE(help.output.find("sage: "), std::string::npos) << help.output;
        EXPECT_NE(help.output.find("Exit codes: 0 "), std::string::npos) << help.output;
        const testproc::ProgramRun& unknown = runs[2 * p + 1];
        EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
        EXPECT_NE(unknown.output.find("--no-such-switch"), std::string::npos) << unknown.output;
        if (program == TRELVO_PROGRAM || program == WRITE_SETTINGS_PROGRAM) {
            EXPECT_NE(help.output.find("/nonexistent/trelvo-home/Trelvo.dat"), std::string::npos)
                << help.output;
        }
        if (program == WRITE_SETTINGS_PROGRAM) settingsHelp = help.output;
    }
    // And where the server gateway's password comes from.
    EXPECT_NE(settingsHelp.find("TRELVO_GATEWAY_PASSWORD"), std::string::npos) << settingsHelp;
    if (before)
        setenv("TRELVO_HOME", kept.c_str(), 1);
    else
        unsetenv("TRELVO_HOME");
}

// A wrong command line, a malformed value among it, is told in one line that ends with where the usage
// is, so that the reason stays in sight on a terminal, and the exit code is 2. Options that exclude
// each other are named, in either order.
TEST(ProgramHelp, AWrongCommandLineIsToldInOneLineAndEndsWithTwo) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        std::string reason;  // empty: fieldsim's two line kinds, whose wording names both
    };
    const std::string cyclesAndOnce = "--once and --cycles N exclude each other: give one of them";
    const std::string notAPath = " is not a device path (CONTROLLER/COMM/ADDRESS)";
    const std::string noVersion = "--version needs a format number from 0 up";
    const std::string bothGateways = "--gateway and --server-gateway exclude each other: give one of them";
    const Case cases[] = {
        {TRELVO_PROGRAM, {"extra"}, "unknown argument extra: trelvo takes none"},
        {IMAGE_PROGRAM, {}, "no project file given"},
        {IMAGE_PROGRAM, {"P"}, "no device path given"},
        {IMAGE_PROGRAM, {"P", "D", "extra"}, "too many arguments: extra"},
        {IMAGE_PROGRAM, {"P", "D", "--version"}, noVersion},
        {IMAGE_PROGRAM, {"P", "C/L/1", "--version", "-1"}, noVersion},
        {IMAGE_PROGRAM, {"P", "C/L/1", "--version", "abc"}, noVersion},
        {IMAGE_PROGRAM, {"P", "C/L/1", "--bogus"}, "unknown option --bogus"},
        {IMAGE_PROGRAM, {"Sample.bin", "Nonsense"}, ("\"Nonsense\"" + notAPath)},
        {IMAGE_PROGRAM, {"Sample.bin", "C/L/1/2"}, ("\"C/L/1/2\"" + notAPath)},
        {WRITE_SETTINGS_PROGRAM, {}, "no port given"},
        {WRITE_SETTINGS_PROGRAM, {"--gateway"}, "--gateway needs HOST:TCPPORT"},
        {WRITE_SETTINGS_PROGRAM,
         {"--server-gateway", "127.0.0.1:5000"},
         "--server-gateway needs HOST:TCPPORT and USER"},
        {WRITE_SETTINGS_PROGRAM, {"PORT", "1-3", "extra"}, "too many arguments: extra"},
        {WRITE_SETTINGS_PROGRAM, {"--gateway", "h:1", "1-3", "x"}, "too many arguments: x"},
        {WRITE_SETTINGS_PROGRAM, {"--bogus"}, "unknown option --bogus"},
        {WRITE_SETTINGS_PROGRAM, {"/dev/ttyS0", "-5"}, "unknown option -5"},
        {WRITE_SETTINGS_PROGRAM,
         {"/dev/ttyS0", "--gateway"},
         "the port /dev/ttyS0 and --gateway exclude each other: give one of them"},
        {WRITE_SETTINGS_PROGRAM, {"--gateway", "h:1", "--server-gateway", "h:1", "u"}, bothGateways},
        {WRITE_SETTINGS_PROGRAM,
         {"--server-gateway", "h:1", "u", "--gateway"},
         "--server-gateway and --gateway exclude each other: give one of them"},
        {WRITE_SETTINGS_PROGRAM, {"--gateway", "h:1", "--gateway", "h:2"}, "--gateway is given twice"},
        {CONTROLLER_PROGRAM, {}, "no project file given"},
        {CONTROLLER_PROGRAM, {"P", "--once", "--cycles", "3"}, cyclesAndOnce},
        {CONTROLLER_PROGRAM, {"P", "--cycles", "3", "--once"}, cyclesAndOnce},
        {CONTROLLER_PROGRAM, {"P", "--cycles"}, "--cycles needs a number of prints from 1 up"},
        {CONTROLLER_PROGRAM, {"P", "--cycles", "0"}, "--cycles needs a number of prints from 1 up"},
        {CONTROLLER_PROGRAM, {"P", "--interval", "99"}, "--interval needs milliseconds from 100 to 3600000"},
        {CONTROLLER_PROGRAM, {"P", "--history", "nonsense"}, ("--history: \"nonsense\"" + notAPath)},
        {CONTROLLER_PROGRAM, {"P", "C", "extra"}, "too many arguments: extra"},
        {FIELDSIM_PROGRAM, {"--tcp"}, "--tcp needs a value"},
        {FIELDSIM_PROGRAM, {"--bogus"}, "unknown option '--bogus'"},
        {FIELDSIM_PROGRAM, {"--tcp", "0", "--pty"}, ""},
        {FIELDSIM_PROGRAM, {"--pty", "--tcp", "0"}, ""},
    };
    std::vector<std::vector<std::string>> commands;
    for (const Case& c : cases) {
        commands.push_back(c.args);
        commands.back().insert(commands.back().begin(), c.program);
    }
    const std::vector<testproc::ProgramRun> runs = testproc::RunProgramsAFewAtATime(commands, kRunMs);
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        const testproc::ProgramRun& run = runs[i];
        std::string command = c.program;
        for (const std::string& a : c.args) command += " " + a;
        SCOPED_TRACE(command);
        EXPECT_EQ(run.exitCode, 2) << run.output;
        const std::string name = std::filesystem::path(c.program).filename();
        const std::string ending = " (see " + name + " --help)\n";
        if (!c.reason.empty()) {
            EXPECT_EQ(run.output, name + ": " + c.reason + ending);
        } else {
            EXPECT_NE(run.output.find(" both choose where the devices are served"), std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line\n" << run.output;
            EXPECT_TRUE(run.output.ends_with(ending)) << run.output;
        }
    }
}

// Without a display trelvo ends with 1 and one line that says so, not with Qt's abort; a display named
// where no X server answers, or a name that is no display, is told the same way in its own words.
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
         "trelvo: no X server answers on :4711 (or it refuses this user): start one there, or set DISPLAY to "
         "one that runs"},
        {{"-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", "DISPLAY=nonsense"},
         "trelvo: DISPLAY=nonsense names no X display (such as :0 or host:0)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"env"};
        args.insert(args.end(), c.environment.begin(), c.environment.end());
        args.push_back(TRELVO_PROGRAM);
        const testproc::ProgramRun run = testproc::RunProgram(args, kRunMs);
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_EQ(run.output.rfind(c.line, 0), 0u) << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line\n" << run.output;
    }
}

}  // namespace
