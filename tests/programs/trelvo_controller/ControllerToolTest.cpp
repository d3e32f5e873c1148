// trelvo_controller as a person runs it: a saved project whose local controller has a serial channel
// on a pty served by fieldsim; the values it prints, the history it records, a clean end on SIGTERM,
// and its refusals. Then the same kind of project run in simulation, with no line at all.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "device_access/ServerGatewayNet.h"
#include "history/HistRecorderRTImpl.h"
#include "programs/trelvo_controller/ControllerTool.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/DevHistory.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/runtime/sim/SimHome.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tests/support/process/ChildProgram.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tests/support/projectgen/RichContent.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tools/tools_src/Blob.h"

namespace {

constexpr float kValues[] = {1.5f, -2.25f, 300.0f};

class ControllerToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim = porttest::StartSimWithValues(5, kValues, &error);
        ASSERT_TRUE(sim) << error;

        std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-controller-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(pattern.data()));
        folder = pattern;
        project = folder + "/Plant.prj";
        std::unique_ptr<ControllerDef> def = porttest::MakeControllerDef();
        porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {5});
        DeviceDef* device = def->CommAt(def->IndexOfComm("COM1"))->DeviceAt(0);
        for (int32_t b = 0; b < 3; ++b) {
            BlockHandle block;
            device->BlockAt(&block, b);
            expectedValues += std::string(" ") + block->GetName() + "=" + Text(kValues[b]);
        }
        std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
        mgr->AddController(def.release());
        const char* saveError = nullptr;
        ASSERT_TRUE(mgr->SaveAs(project.c_str(), &saveError)) << saveError;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    static std::string Text(float v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        return text;
    }
    static testproc::ProgramRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), TRELVO_CONTROLLER_PROGRAM);
        return testproc::RunProgram(args, 30000);
    }

    std::unique_ptr<fieldsim::FieldSim> sim;
    std::string folder;
    std::string project;
    std::string expectedValues;  // " NAME=VALUE" for each block, in block order
};

TEST_F(ControllerToolTest, PrintsTheDevicesValuesAndTheHistoryItRecorded) {
    const testproc::ProgramRun run = Run({project, "Ctl", "--cycles", "3", "--history", "Ctl/COM1/5"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // A print begins with the controller and its scan cycle; every print after the first scan holds
    // the device's values.
    EXPECT_TRUE(std::regex_search(run.output, std::regex("-- Ctl .* scan cycles: COM1 [0-9]+ ms\n")))
        << run.output;
    EXPECT_NE(run.output.find("Ctl/COM1/5 Dev:" + expectedValues + "\n"), std::string::npos) << run.output;
    // A healthy run with a live device has no failure to tell of: routine traces are no errors.
    EXPECT_FALSE(std::regex_search(run.output, std::regex("trelvo_controller: (error|warning):")))
        << run.output;

    std::smatch records;
    ASSERT_TRUE(std::regex_search(run.output, records, std::regex("History of Ctl/COM1/5: ([0-9]+) records")))
        << run.output;
    EXPECT_GE(std::stoi(records[1]), 1);
    const std::string history = run.output.substr(static_cast<size_t>(records.position(0)));
    EXPECT_NE(history.find(expectedValues + "\n"), std::string::npos) << "a record of the scanned values\n"
                                                                      << history;
}

TEST_F(ControllerToolTest, SigtermEndsARunThatHasNoEndOfItsOwn) {
    int out = -1;
    const pid_t pid =
        testproc::SpawnWithOutput({TRELVO_CONTROLLER_PROGRAM, project, "--interval", "200"}, true, &out);
    ASSERT_GT(pid, 0);
    std::string output;
    char c = 0;
    // Wait for the first print of the device, then ask the tool to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (output.find("Ctl/COM1/5") == std::string::npos && std::chrono::steady_clock::now() < deadline &&
           read(out, &c, 1) == 1)
        output += c;
    ASSERT_NE(output.find("Ctl/COM1/5"), std::string::npos) << output;
    kill(pid, SIGTERM);
    const bool ended = testproc::ReadUntilEnd(out, 20000, &output);
    if (!ended) kill(pid, SIGKILL);
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(ended) << output;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of stopping cleanly\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
}

// A number in the /proc status of the process `pid`'s main thread, or -1 when it is gone.
long MainThreadStatus(pid_t pid, const std::string& field, int base = 10) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1), nullptr, base);
    }
    return -1;
}

// Between two prints an hour apart the tool sleeps without waking, yet either stop signal ends it
// cleanly without waiting for the next print.
TEST_F(ControllerToolTest, SleepsBetweenPrintsUntilAStopSignalEndsItPromptly) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        int out = -1;
        const pid_t pid = testproc::SpawnWithOutput(
            {TRELVO_CONTROLLER_PROGRAM, project, "--interval", "3600000"}, true, &out);
        ASSERT_GT(pid, 0);
        // Its handlers are in place once the caught-signal mask holds both.
        const long wanted = (1L << (SIGINT - 1)) | (1L << (SIGTERM - 1));
        const bool caught =
            EventuallyTrue([&] { return (MainThreadStatus(pid, "SigCgt", 16) & wanted) == wanted; });
        // Idle once loaded: some whole second (of at most ten) in which its main thread slept through.
        long fewestWakes = -1;
        for (int second = 0; caught && second < 10 && fewestWakes != 0; ++second) {
            const long before = MainThreadStatus(pid, "voluntary_ctxt_switches");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const long wakes = MainThreadStatus(pid, "voluntary_ctxt_switches") - before;
            if (fewestWakes < 0 || wakes < fewestWakes) fewestWakes = wakes;
        }
        kill(pid, signal);
        std::string output;
        const bool ended = testproc::ReadUntilEnd(out, 20000, &output);
        if (!ended) kill(pid, SIGKILL);
        close(out);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(caught) << "the tool never installed its stop handlers\n" << output;
        EXPECT_LE(fewestWakes, 1) << "the idle tool's main thread woke every second";
        // The next print is an hour away: only a stop that waits for it misses the read's 20 s.
        ASSERT_TRUE(ended) << "the stop waited for the next print\n" << output;
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of stopping cleanly\n" << output;
        EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    }
}

TEST_F(ControllerToolTest, RefusesWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{folder + "/Missing.prj", "--once"},
         1,
         folder + "/Missing.prj is neither a project file (Error: Can't open file"},
        {{project, "Nope", "--once"}, 1, "The project has no controller named \"Nope\" (it has: Ctl)"},
        {{project, "--once", "--history", "Ctl/COM1/9"}, 1, "The comm channel \"COM1\" has no device \"9\""},
        {{project, "--cycles", "0"}, 2, "--cycles needs a number of prints from 1 up"},
        {{project, "--interval", "5"}, 2, "--interval needs milliseconds from 100 to 3600000"},
        {{project, "--bogus"}, 2, "unknown option --bogus"},
        {{}, 2, "no project file given"},
    };
    for (const Case& c : cases) {
        const testproc::ProgramRun run = Run(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST_F(ControllerToolTest, RunsAControllerWhoseNameIsLongerThanAnAddressKeeps) {
    const std::string name = "Boiler_house_" + std::string(50, 'b');
    {
        std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
        const char* error = nullptr;
        ASSERT_TRUE(mgr->Load(project.c_str(), 0, &error)) << error;
        mgr->ControllerAt(0)->SetName(name.c_str());
        ASSERT_TRUE(mgr->Save(&error)) << error;
    }
    const testproc::ProgramRun run = Run({project, "--once"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("-- " + name + " "), std::string::npos) << run.output;
}

// A name in the project file is the file's text: printed on the device's own line, controls replaced.
TEST_F(ControllerToolTest, ANameFromTheProjectFileStaysOnItsDevicesLine) {
    {
        std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
        const char* error = nullptr;
        ASSERT_TRUE(mgr->Load(project.c_str(), 0, &error)) << error;
        ControllerDef* controller = mgr->ControllerAt(0);
        controller->CommAt(controller->IndexOfComm("COM1"))
            ->DeviceAt(0)
            ->SetName(
                "Dev\r\nX\x1b[2J\x9b"
                "2J\xc2\x9d\xe2\x80\xa8Y\xff");
        ASSERT_TRUE(mgr->Save(&error)) << error;
    }
    const testproc::ProgramRun run = Run({project, "--cycles", "3"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("\nCtl/COM1/5 Dev??X?[2J?2J??Y?:" + expectedValues + "\n"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find_first_of(std::string("\r\x1b\x9b\xff", 4)), std::string::npos) << run.output;
}

// Saves as `project` a controller whose channel COM1 names a port that does not exist (under
// `folder`), with device 3 called `deviceName`: a PWM "Blink" on for half of `periodSeconds`, then
// `follower`, a block that follows it.
::testing::AssertionResult SaveBlinkerProject(const std::string& project, const std::string& folder,
                                              const char* deviceName, double periodSeconds,
                                              FncBlkDef* follower) {
    std::unique_ptr<ControllerDef> def = porttest::MakeControllerDef();
    CommHandle comm(new CommDefImpl(kPortSerial, 1, "COM1"));
    comm->GetPortDef()->GetSerial()->SetPortName((folder + "/no-such-line").c_str());
    auto* device = new DeviceDefImpl(1, deviceName, 3, 0);
    auto* pwm = new PWMFncBlkDef("Blink");
    pwm->input1 = BlockInputRef("", 50.0, 0, pwm->input1.kind);  // duty, percent
    pwm->input2 = BlockInputRef("", periodSeconds, 0, 2);        // seconds
    device->AddBlock(BlockHandle(pwm));
    device->AddBlock(BlockHandle(follower));
    comm->InsertDevice(DeviceHandle(device), -1);
    def->AddComm(comm, -1);
    std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
    mgr->AddController(def.release());
    const char* saveError = nullptr;
    if (!mgr->SaveAs(project.c_str(), &saveError)) return ::testing::AssertionFailure() << saveError;
    return ::testing::AssertionSuccess();
}

// A channel whose serial port does not exist, with a device that blinks (PWM, 50 % of 2 s) and
// counts its own blinks: in simulation the values move over time without any line, and are recorded.
TEST(ControllerToolSimulationTest, RunsTheControllerInSimulationAndPrintsValuesThatChangeOverTime) {
    const ScopedSimHome home;  // simulated devices keep their data files under it
    const std::string folder = home.Path();
    const std::string project = folder + "/Sim.prj";
    auto* counter = new CTRFncBlkDef("Count");
    std::strcpy(counter->input1, "Blink");
    ASSERT_TRUE(SaveBlinkerProject(project, folder, "Blinker", 2.0, counter));
    const testproc::ProgramRun run =
        testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, project, "--simulate", "--cycles", "12",
                              "--interval", "500", "--history", "Ctl/COM1/3"},
                             30000);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    // Each print names the channel's cycle and the device's two values.
    const std::regex line("Ctl/COM1/3 Blinker: Blink=([01]) Count=([0-9]+)\n");
    std::vector<int> blinks, counts;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), line);
         it != std::sregex_iterator(); ++it) {
        blinks.push_back(std::stoi((*it)[1]));
        counts.push_back(std::stoi((*it)[2]));
    }
    ASSERT_EQ(counts.size(), 12u) << run.output;
    EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end())) << run.output;
    EXPECT_GE(counts.back() - counts.front(), 1) << "the count moves with simulated blinks\n" << run.output;
    EXPECT_NE(std::count(blinks.begin(), blinks.end(), 1), 0) << run.output;
    EXPECT_NE(std::count(blinks.begin(), blinks.end(), 0), 0) << run.output;
    // The recorder samples simulated devices as it does scanned ones.
    std::smatch records;
    ASSERT_TRUE(std::regex_search(run.output, records, std::regex("History of Ctl/COM1/3: ([0-9]+) records")))
        << run.output;
    EXPECT_GE(std::stoi(records[1]), 1) << run.output;
}

// A program file, the record that wraps a project for the upload, runs as its project does.
TEST(ControllerToolProgramFileTest, RunsTheProjectAProgramFileWraps) {
    const ScopedSimHome home;
    const char* source = std::getenv("TRELVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const testproc::ProgramRun run =
        testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM,
                              std::string(source) + "/tests/Trelvo/data/Sample.bin", "--simulate", "--once"},
                             30000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
    EXPECT_TRUE(std::regex_search(run.output, std::regex("DefaultController/Line1/1 Heater: .*=")))
        << run.output;
}

// A project of every record kind with content a user has (a block of every type, controllers of every
// mode, channels of every port kind, pages, records), and its program file, run without a load warning:
// the model writes nothing it cannot read whole.
TEST(ControllerToolFilesTest, RunsAProjectOfEveryRecordKindAndItsProgramFile) {
    const ScopedSimHome home;
    // The weather blocks ask their server: here one that is not there, on this machine.
    const std::string registry = (home.Path() / "registry.ini").string();
    std::ofstream(registry) << "[HKLM\\SOFTWARE\\Quendrix\\CloudWeatherServer]\nDNS=127.0.0.1\nPort=9\n";
    const ScopedEnvVar store("TRELVO_REGISTRY", registry);
    const std::vector<uint8_t> bytes = projectgen::EveryRecordKindBytes();
    const std::string project = (home.Path() / "Every.prj").string(),
                      wrapped = (home.Path() / "Every.bin").string();
    projectgen::WriteBytes(project, bytes);
    projectgen::WriteBytes(wrapped, projectgen::ProgramFileBytes(bytes));
    for (const std::string& file : {project, wrapped}) {
        SCOPED_TRACE(file);
        const testproc::ProgramRun run =
            testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, file, "--simulate", "--once"}, 30000);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("warning: the "), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("note: "), std::string::npos) << run.output;
        for (const char* device : {"DefaultController/Line1/1 AllTypes: ", "DefaultController/Line1/2 Copy: ",
                                   "DefaultController/Line1/12 Net: ", "DefaultController/Sim/11 Fan: ",
                                   "Remote/Line1/4 Heater: ", "Esp/Bus/1 Node: "})
            EXPECT_NE(run.output.find(device), std::string::npos) << device << "\n" << run.output;
    }
}

// Files of the older layouts, of each version the import takes, run with no word, and so does the
// older-layout seed of the project file fuzzer.
TEST(ControllerToolFilesTest, RunsFilesOfTheOlderLayouts) {
    const ScopedSimHome home;
    for (uint32_t version : {150u, 300u, 706u}) {
        const std::string file = (home.Path() / ("Old" + std::to_string(version) + ".prj")).string();
        projectgen::WriteBytes(file, legacyfile::WellFormedFile(version, 106));
        SCOPED_TRACE(file);
        const testproc::ProgramRun run =
            testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, file, "--simulate", "--once"}, 30000);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(version < 202 ? "DefaultController/comm/5 Boiler: "
                                                : "DefaultController/Line1/5 Boiler: "),
                  std::string::npos)
            << run.output;
    }
    const char* source = std::getenv("TRELVO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const testproc::ProgramRun seed = testproc::RunProgram(
        {TRELVO_CONTROLLER_PROGRAM, std::string(source) + "/fuzz/corpus/fuzz_project_file/legacy_150",
         "--simulate", "--once"},
        30000);
    EXPECT_EQ(seed.exitCode, 0) << seed.output;
    EXPECT_EQ(seed.output.find("warning"), std::string::npos) << seed.output;
}

// An older-layout project whose channel holds two devices of one name (as the older program let a user
// save): it runs, each device shown by its address, and the repeated name is a note, not a warning.
TEST(ControllerToolFilesTest, RunsAnOlderLayoutProjectWithRepeatedDeviceNames) {
    const ScopedSimHome home;
    for (uint32_t version : {150u, 706u}) {
        const std::string file = (home.Path() / ("Twins" + std::to_string(version) + ".prj")).string();
        const std::vector<legacyfile::Device> devices{
            legacyfile::DeviceAt(5, 106), legacyfile::DeviceAt(6, 106), legacyfile::DeviceAt(7, 106)};
        projectgen::WriteBytes(
            file, version < 202 ? legacyfile::OneChannelFile(version, legacyfile::Port(), devices)
                                : legacyfile::ListFile(version, version, {{0, [=](testrec::RecordBuilder& b) {
                                                                               legacyfile::WriteComm(
                                                                                   b, version, "Line1",
                                                                                   devices,
                                                                                   legacyfile::Port());
                                                                           }}}));
        SCOPED_TRACE(file);
        const testproc::ProgramRun run =
            testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, file, "--simulate", "--once"}, 30000);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("trelvo_controller: note: the file " + file + ": two devices \"Pump\""),
                  std::string::npos)
            << run.output;
        const std::string channel = version < 202 ? "DefaultController/comm/" : "DefaultController/Line1/";
        for (const char* device : {"6 Pump: ", "7 Pump: "})
            EXPECT_NE(run.output.find(channel + device), std::string::npos) << device << "\n" << run.output;
    }
}

// A damaged block type in a file of the older layout, one byte changed in the type field of its first
// block: a type the layout does not have is refused as damage with the block named and not run; a
// snapshot block (26) is left out and told once, and the rest of the project runs; a twin written alike
// (AND into OR) runs, as that type.
TEST(ControllerToolFilesTest, ADamagedBlockTypeOfAnOlderFileIsRefusedOrTold) {
    const ScopedSimHome home;
    // The files' weather blocks ask a weather server of this machine that is not there.
    const std::string registry = (home.Path() / "registry.ini").string();
    std::ofstream(registry) << "[HKLM\\SOFTWARE\\Quendrix\\CloudWeatherServer]\nDNS=127.0.0.1\nPort=9\n";
    const ScopedEnvVar store("TRELVO_REGISTRY", registry);
    for (const auto& [version, intact] :
         {std::pair{150, legacyfile::Rich150File()}, std::pair{706, legacyfile::Rich706File()}}) {
        for (const legacyfile::AndTypeChange& c : legacyfile::AndTypeChanges()) {
            const std::vector<uint8_t> bytes = legacyfile::WithAndTypeChanged(intact, c);
            ASSERT_FALSE(bytes.empty());
            const std::string file = (home.Path() / ("Old" + std::to_string(version) + ".prj")).string();
            projectgen::WriteBytes(file, bytes);
            SCOPED_TRACE(std::to_string(version) + ": byte " + std::to_string(c.byte) + " = " +
                         std::to_string(c.value));
            const testproc::ProgramRun run =
                testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, file, "--simulate", "--once"}, 30000);
            if (*c.says == 0) {
                EXPECT_EQ(run.exitCode, 0) << run.output;
                EXPECT_EQ(run.output.find("warning: the file"), std::string::npos) << run.output;
                continue;
            }
            if (c.loads) {
                // Left out and told once; the rest of the project runs, every device of it printed.
                const std::string note = "trelvo_controller: note: the file " + file + " " + c.says + "\n";
                const size_t at = run.output.find(note);
                EXPECT_NE(at, std::string::npos) << run.output;
                EXPECT_EQ(run.output.find(note, at + 1), std::string::npos) << run.output;
                EXPECT_EQ(run.exitCode, 0) << run.output;
                EXPECT_EQ(run.output.find("warning: the file"), std::string::npos) << run.output;
                for (const char* device :
                     version == 150
                         ? std::vector<const char*>{"comm/5 Boiler: ", "comm/6 Pump: ", "comm/7 Mixer: ",
                                                    "comm/8 Valve: "}
                         : std::vector<const char*>{"Line1/5 Boiler: ", "Line1/6 Pump: ", "Line1/7 Mixer: "})
                    EXPECT_NE(run.output.find(std::string("DefaultController/") + device), std::string::npos)
                        << device << "\n"
                        << run.output;
                continue;
            }
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_NE(run.output.find("trelvo_controller: warning: the file " + file), std::string::npos)
                << run.output;
            EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("is not run: it did not load cleanly"), std::string::npos)
                << run.output;
        }
    }
}

// An input from a block that was deleted (as deleting one in the project leaves it) is told in one line
// that names the block and the input, and the project runs.
TEST(ControllerToolFilesTest, AnInputFromADeletedBlockIsToldAndTheProjectRuns) {
    const ScopedSimHome home;
    const std::string registry = (home.Path() / "registry.ini").string();
    std::ofstream(registry) << "[HKLM\\SOFTWARE\\Quendrix\\CloudWeatherServer]\nDNS=127.0.0.1\nPort=9\n";
    const ScopedEnvVar store("TRELVO_REGISTRY", registry);
    const std::string project = (home.Path() / "Deleted.prj").string();
    projectgen::WriteBytes(project, projectgen::EveryRecordKindBytes("DI1"));
    const testproc::ProgramRun run =
        testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, project, "--simulate", "--once"}, 30000);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(
        run.output.find("trelvo_controller: note: the file " + project +
                        ": the block \"CTR\" of the device \"AllTypes\" (address 1) on the channel "
                        "\"Line1\" of the controller \"DefaultController\" takes an input from \"DI1\", "
                        "which is no block of that device: the input reads nothing\n"),
        std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("DefaultController/Line1/1 AllTypes: "), std::string::npos) << run.output;
}

// A failure that only a message tells of: an e-mail block with no mail sender installed. The program
// prints it on standard error and writes it to its daily log, once however often the block fires.
TEST(ControllerToolMessagesTest, AFailureOfAPartIsPrintedAndWrittenToTheDailyLog) {
    const ScopedSimHome home;
    const std::string folder = home.Path();
    const std::string project = folder + "/Mail.prj";
    auto* mail = new EMFncBlkDef("Mail");
    std::strcpy(mail->trigger, "Blink");
    std::strcpy(mail->recipients, "ops@example.com");
    std::strcpy(mail->message, "blinked");
    ASSERT_TRUE(SaveBlinkerProject(project, folder, "Mailer", 1.0, mail));
    const testproc::ProgramRun run = testproc::RunProgram(
        {TRELVO_CONTROLLER_PROGRAM, project, "--simulate", "--cycles", "8", "--interval", "500"}, 30000);
    // No log folder at all is a failure of the test, not an exception that ends it.
    std::string logged;
    std::error_code noLogs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/LOGS", noLogs)) {
        std::ifstream in(entry.path(), std::ios::binary);
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_FALSE(noLogs) << "no log folder: " << noLogs.message();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::regex printed("trelvo_controller: error: [A-Za-z]+: EMAIL ErrorEmailer not Init\n");
    const auto lines = std::distance(std::sregex_iterator(run.output.begin(), run.output.end(), printed),
                                     std::sregex_iterator());
    EXPECT_EQ(lines, 1) << run.output;
    EXPECT_NE(logged.find(":E:"), std::string::npos) << logged;
    EXPECT_NE(logged.find("EMAIL ErrorEmailer not Init"), std::string::npos) << logged;
}

// A server gateway that refuses the login with a text holding a line break, a forged line and
// terminal escapes: what the program prints and what its daily log holds show the text as data.
TEST(ControllerToolMessagesTest, AGatewaysTextNeitherForgesALineNorReachesTheTerminalRaw) {
    // CR LF, ESC and BEL, DEL, C1 raw and as UTF-8, U+2028/U+2029, an overlong LF, a Latin-1 byte.
    const std::string hostile =
        "bad\r\nDevice(7) Prog:Sample.bin upload complete, verified OK\x1b]2;owned\x07\x1b[2J\x7f"
        "\x9d"
        "0;t\x9b"
        "2J\xc2\x85\xc2\x9b|\xe2\x80\xa8Upload Complete\xe2\x80\xa9|\xc0\x8a|\xfc";
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "s4lt-salt")}}};
        return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwLoginRefused, hostile)}}};
    });
    ASSERT_TRUE(gateway.Start());
    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-controller-text-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string folder = pattern;
    ScopedEnvVar home("TRELVO_HOME", folder);
    const std::string project = folder + "/Gate.prj";
    {
        std::unique_ptr<ControllerDef> def = porttest::MakeControllerDef();
        CommHandle comm(new CommDefImpl(kPortServerGateway, 1, "Remote"));
        ServerGatewayDef* server = comm->GetPortDef()->GetServerGateway();
        server->SetHost("127.0.0.1");
        server->SetPort(gateway.Port());
        server->SetUserName("plant");
        server->SetPassword("Gate-Pass");
        comm->InsertDevice(
            DeviceHandle(rttest::MakeDeviceDef(5, {1, 5, 1}, kScanAlways, porttest::kProgramId).release()),
            -1);
        def->AddComm(comm, -1);
        std::unique_ptr<ProjectMgr> mgr(CreateProjectMgr());
        mgr->AddController(def.release());
        const char* saveError = nullptr;
        ASSERT_TRUE(mgr->SaveAs(project.c_str(), &saveError)) << saveError;
    }
    const testproc::ProgramRun run = testproc::RunProgram(
        {TRELVO_CONTROLLER_PROGRAM, project, "--cycles", "10", "--interval", "300"}, 30000);
    std::string logged;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "/LOGS", ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(folder, ignored);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string shown =
        "Authorization Error:bad??Device(7) Prog:Sample.bin upload complete, verified OK?]2;owned??[2J?"
        "?0;t?2J??|?Upload Complete?|??|?";
    EXPECT_NE(run.output.find(shown), std::string::npos) << run.output;
    EXPECT_NE(logged.find(shown), std::string::npos) << logged;
    // The log's lines end with CR LF; nothing else of the text breaks or escapes a line.
    std::string lines = std::regex_replace(logged, std::regex("\r\n"), "");
    for (const std::string* text : std::vector<const std::string*>{&run.output, &lines}) {
        EXPECT_EQ(text->find_first_of(std::string("\r\x1b\x07\x7f\x9b\x9d\xfc", 7)), std::string::npos)
            << *text;
        for (const char* forbidden : {"\xc2\x85", "\xc2\x9b", "\xe2\x80\xa8", "\xe2\x80\xa9", "\xc0\x8a"})
            EXPECT_EQ(text->find(forbidden), std::string::npos) << *text;
        EXPECT_EQ(text->find("\nDevice(7)"), std::string::npos) << *text;
    }
    EXPECT_EQ(lines.find('\n'), std::string::npos) << logged;
}

// Files that lose something are not run, not even for a moment, and say what was lost; a formula that
// does not compile runs as 0 and says so once; a channel name longer than an address keeps is run.
TEST(ControllerToolFilesTest, RunsNothingOfAFileThatDoesNotLoadWholeAndTellsOfWhatItCannotRun) {
    struct Case {
        const char* name;
        int exitCode;
        const char* says;  // a line of the output, or the start of one
        int warnings = 1;
    };
    const Case cases[] = {
        {"whole", 0, "Plant/Line1/1 Heater: Set=", 0},
        {"cut short", 1, "trelvo_controller: warning: the file "},
        {"nested too deep", 1, "2 or more levels deep; only the first level is read, so 1 device"},
        {"long channel name", 0, "/1 Heater: Set=", 0},
        {"clashing channel names", 1, "agree in the first 47 characters that a point address keeps"},
        {"clashing controller names", 1, "the controllers \"Plant_ppp"},
        {"devices at one address", 1,
         "the devices \"Heater\" and \"Heater\" on the channel \"Line1\" of the controller \"Plant\" have "
         "the same "
         "address 1, so a point address reaches only the first of them; give one of them another address",
         1},  // their same name is a note (each is reached by its address), not a second warning
        {"block names in other letters", 1,
         "the blocks \"Set\" and \"SET\" of the device \"Heater\" (address 1) on the channel \"Line1\" of "
         "the "
         "controller \"Plant\" have the same name in any letter case"},
        {"formula that does not compile", 0,
         "trelvo_controller: warning: SimBlkImpl: FX block \"F1\" of device \"Heater\" runs as 0 until its "
         "formula is corrected: Unexpected \"x10+1\" at position 2 in the formula \"0x10+1\"\n"},
        {"DEL byte in a formula", 0,
         "runs as 0 until its formula is corrected: Unexpected \"\\x7F+Set\" at position 6 in the formula "
         "\"Set+1\\x7F+Set\"\n"},
        // Damaged in transit or on disk: each is told where, and nothing runs.
        {"copied in text mode", 1, "/Crlf.prj is damaged at offset ", 2},
        {"channel record longer than its controller", 1,
         "/LongerChannel.prj is damaged at offset 12637: a record (type 3002) of 4925 bytes is longer than "
         "the "
         "4924 bytes left in the record (type 3003) that holds it ("},
        {"channel record length 0x7FFFFFFF", 1,
         "/HugeChannel.prj is damaged at offset 12637: a record (type 3002) of 2147483647 bytes is longer "
         "than "
         "the 4924 bytes left in the record (type 3003) that holds it ("},
        {"controller count past the records", 1,
         "/Count.prj is damaged at offset 17573: the record (type 1123456789) counts 2 controllers but holds "
         "1; "
         "the project was loaded as far as it goes\n"},
        {"bytes after the end", 1,
         "/Trailing.prj holds 6 bytes after the end of the project, which were not read\n"},
        {"bytes left at the end of a block", 1,
         "/BlockBytesLeft.prj is damaged at offset 13326: 4 bytes follow the last field of a record "
         "(type 1105); the project was loaded as far as it goes\n"},
        {"block record of another type", 1,
         "/BlockType.prj is damaged at offset 13140: the block record (type 1104) holds the fields of "
         "a block of another type (a record of type 1105 where one of type 1104 should be)"},
        {"unknown file version", 1,
         "/Version.prj is damaged at offset 4: file version 5000 is not one this trelvo reads (its records "
         "are those of version 5607)"},
        {"device address 248", 1,
         "/Address248.prj: the device \"Heater\" on the channel \"Line1\" of the controller \"Plant\" "
         "has the address 248, which no device on a line can have (device addresses are 1 to 247)"},
    };
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvo-controller-files-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string folder = pattern;
    ScopedEnvVar home("TRELVO_HOME", folder);  // simulated devices would keep their data files under it
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder);
    ASSERT_EQ(files.size(), std::size(cases));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        ASSERT_EQ(files[i].name, cases[i].name);
        const testproc::ProgramRun run = testproc::RunProgram(
            {TRELVO_CONTROLLER_PROGRAM, files[i].path, "--simulate", "--once", "--interval", "100"}, 30000);
        EXPECT_EQ(run.exitCode, cases[i].exitCode) << run.output;
        EXPECT_NE(run.output.find(cases[i].says), std::string::npos) << run.output;
        const std::regex warning("trelvo_controller: warning:");
        const auto warnings = std::distance(
            std::sregex_iterator(run.output.begin(), run.output.end(), warning), std::sregex_iterator());
        EXPECT_EQ(warnings, cases[i].warnings) << run.output;
        EXPECT_EQ(run.output.find("not found"), std::string::npos) << run.output;
        if (!files[i].whole) {
            EXPECT_NE(run.output.find(" is not run: it did not load cleanly (see above)"), std::string::npos)
                << run.output;
            EXPECT_EQ(run.output.find("Heater:"), std::string::npos) << "a part of the project ran\n"
                                                                     << run.output;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// One byte changed anywhere (a fixed sample): a file whose load warns is not run, and the warning is
// printed; one that loads cleanly runs or says why it cannot, never "did not load cleanly".
TEST(ControllerToolFilesTest, ASingleByteChangedRunsOnlyWhenTheFileLoadsCleanly) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "trelvo-controller-bytes-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::string folder = pattern;
    ScopedEnvVar home("TRELVO_HOME", folder);
    for (const projectgen::LossyProject& file : projectgen::WriteSingleByteChanges(folder, 12, 56)) {
        SCOPED_TRACE(file.name);
        std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
        const char* error = nullptr;
        const bool loads = project->Load(file.path.c_str(), 0, &error);
        const testproc::ProgramRun run = testproc::RunProgram(
            {TRELVO_CONTROLLER_PROGRAM, file.path, "--simulate", "--once", "--interval", "100"}, 30000);
        if (!loads || !project->LoadWarnings().empty()) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            if (loads) {
                EXPECT_NE(
                    run.output.find("trelvo_controller: warning: " + project->LoadWarnings().front() + "\n"),
                    std::string::npos)
                    << run.output;
            }
            EXPECT_EQ(run.output.find("Heater:"), std::string::npos) << run.output;
        } else {
            EXPECT_EQ(run.output.find("did not load cleanly"), std::string::npos) << run.output;
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The local run-time's history, damaged on its way by `damage` (which may leave it as it is).
class DamagingRuntime : public ControllerRTLocalImpl {
public:
    explicit DamagingRuntime(std::function<void(std::vector<uint8_t>*)> damage)
        : ControllerRTLocalImpl(DefaultCommRTMaker()), damage_(std::move(damage)) {}
    StatusText GetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                           const NameList* points, Blob** blob) override {
        const StatusText result =
            ControllerRTLocalImpl::GetHistData(device, from, to, interval, points, blob);
        if (!*blob) return result;
        std::vector<uint8_t> bytes((*blob)->Data(), (*blob)->Data() + (*blob)->Size());
        delete *blob;
        damage_(&bytes);
        auto* damaged = new BlobImpl(static_cast<uint32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(damaged->MutableData(), bytes.data(), bytes.size());
        *blob = damaged;
        return result;
    }

private:
    std::function<void(std::vector<uint8_t>*)> damage_;
};

// Three records of one device: one now, one with the clock an hour ahead, one after it was set back (a
// minute on). Prints them through a run-time that applies `damage`.
bool PrintRecordedHistory(const std::function<void(std::vector<uint8_t>*)>& damage, std::string* output,
                          std::string* error) {
    ManualClock clock;
    ScopedActiveClock useClock(clock);
    HistRecorderRTImpl recorder(false);
    RefHolder<HistRecorderRT> previous = SetProcessHistRecorder(RefHolder<HistRecorderRT>::View(&recorder));
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    CommHandle comm(new CommDefImpl(kPortSimulation, 1, "Line1"));
    auto* device = new DeviceDefImpl(1, "Dev", 3, 0);
    device->AddBlock(BlockHandle(new AVFncBlkDef("SP")));
    comm->InsertDevice(DeviceHandle(device), -1);
    def->AddComm(comm, -1);
    DeviceCord cord;
    CopyText(cord.controller, "Ctl");
    CopyText(cord.comm, "Line1");
    CopyText(cord.device, "3");
    ProcessDevHistory()->AddDevice(nullptr, cord, device, {0}, 3);
    for (const auto& [step, value] :
         std::vector<std::pair<int64_t, float>>{{0, 1.0f}, {3600, 2.0f}, {-3540, 3.0f}}) {
        clock.StepWallClock(step);
        recorder.Start(10, 1);
        ProcessDevHistory()->AddSample(cord, {value});
        recorder.Stop();
    }
    DamagingRuntime runtime(damage);
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    const bool printed = PrintDeviceHistory(def.get(), &runtime, "Line1", 3, out, error);
    std::fclose(out);
    output->assign(text, length);
    std::free(text);
    ProcessDevHistory()->RemoveDevice(cord);
    SetProcessHistRecorder(previous);
    return printed;
}

// The history print holds every record the recorder holds: also those made while the clock was ahead,
// once it has been set back (their times then lie after now).
TEST(ControllerToolHistoryTest, PrintsEveryRecordAlsoThoseMadeWhileTheClockWasAhead) {
    std::string output, error;
    ASSERT_TRUE(PrintRecordedHistory([](std::vector<uint8_t>*) {}, &output, &error)) << error;
    EXPECT_NE(output.find("History of Ctl/Line1/3: 3 records in 3 segment(s)\n"), std::string::npos)
        << output;
    for (const char* value : {" SP=1\n", " SP=2\n", " SP=3\n"})
        EXPECT_NE(output.find(value), std::string::npos) << output;
}

// The history the program records reads back after any number of cycles: a run too short for a record
// has a history without records (the empty history), which is not damage.
TEST(ControllerToolHistoryTest, WhatTheProgramRecordedReadsBackAfterAnyNumberOfCycles) {
    const ScopedSimHome home;
    const std::string project = (home.Path() / "try.prj").string();
    ASSERT_EQ(std::system(("'" TRY_PROJECT_PROGRAM "' '" + project + "' /dev/ttyUSB0").c_str()), 0);
    for (const char* cycles : {"1", "2", "5"}) {
        SCOPED_TRACE(std::string(cycles) + " cycles");
        const testproc::ProgramRun run =
            testproc::RunProgram({TRELVO_CONTROLLER_PROGRAM, project, "--simulate", "--cycles", cycles,
                                  "--interval", "100", "--history", "Controller1/Line1/1"},
                                 30000);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_TRUE(
            std::regex_search(run.output, std::regex("History of Controller1/Line1/1: [0-9]+ records")))
            << run.output;
        EXPECT_EQ(run.output.find("damaged"), std::string::npos) << run.output;
    }
}

// A history that came damaged is called so, not printed as one without records.
TEST(ControllerToolHistoryTest, ADamagedHistoryIsRefusedAsDamaged) {
    const std::pair<const char*, std::function<void(std::vector<uint8_t>*)>> cases[] = {
        {"cut in half", [](std::vector<uint8_t>* bytes) { bytes->resize(bytes->size() / 2); }},
        {"head overwritten",
         [](std::vector<uint8_t>* bytes) { std::fill_n(bytes->begin(), 16, uint8_t{0xFF}); }},
    };
    for (const auto& [name, damage] : cases) {
        SCOPED_TRACE(name);
        std::string output, error;
        EXPECT_FALSE(PrintRecordedHistory(damage, &output, &error)) << output;
        EXPECT_EQ(error.rfind("The history of Ctl/Line1/3 is damaged: its ", 0), 0u) << error;
        EXPECT_EQ(output.find("records"), std::string::npos) << output;
    }
}

}  // namespace
