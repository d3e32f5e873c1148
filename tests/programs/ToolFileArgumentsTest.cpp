// What a person may give a tool as a file: a FIFO at any file argument is refused at once (a tool that
// waited on it would hang until killed), and a file name that holds line breaks and terminal controls
// is printed as part of the tool's own one line.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/diag/HostileText.h"
#include "tests/support/files/PlantedFiles.h"
#include "tests/support/process/ChildProgram.h"

namespace {

// Long enough for a program started under the sanitizers; a program that waits on the FIFO is killed.
constexpr int kRunLimitMs = 20000;
// A simulator that takes its transcript serves until it is stopped: it is stopped after this long.
constexpr int kServeLimitMs = 8000;

class ToolFileArguments : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/trelvo-tool-args-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("TRELVO_HOME", dir_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

struct ToolRun {
    const char* what;
    std::vector<std::string> args;
    std::future<testproc::ProgramRun> run;
};

// Starts every run at once (each program takes about a second to start under the sanitizers).
void StartAll(std::vector<ToolRun>* runs) {
    for (ToolRun& r : *runs)
        r.run = std::async(std::launch::async,
                           [args = r.args] { return testproc::RunProgram(args, kRunLimitMs); });
}

TEST_F(ToolFileArguments, AFifoAtAnyFileArgumentIsRefusedWithoutWaiting) {
    // A FIFO of its own for each run: a reader and a writer of one FIFO would free each other.
    int made = 0;
    const auto fifo = [&] {
        const std::string path = dir_ + "/named-pipe-" + std::to_string(++made);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    };
    ASSERT_EQ(mkfifo((dir_ + "/Trelvo.dat").c_str(), 0600), 0);
    std::vector<ToolRun> runs;
    runs.push_back({"trelvo_image PROJECT", {IMAGE_PROGRAM, fifo(), "Plant/Line1/1"}, {}});
    runs.push_back({"trelvo_image PROJECT --dump", {IMAGE_PROGRAM, fifo(), "Plant/Line1/1", "--dump"}, {}});
    runs.push_back({"trelvo_controller PROJECT", {CONTROLLER_PROGRAM, fifo(), "--once"}, {}});
    runs.push_back({"fieldsim --config", {FIELDSIM_PROGRAM, "--tcp", "0", "--config", fifo()}, {}});
    runs.push_back({"fieldsim --transcript", {FIELDSIM_PROGRAM, "--tcp", "0", "--transcript", fifo()}, {}});
    runs.push_back(
        {"trelvo_write_settings, its settings file", {WRITE_SETTINGS_PROGRAM, "/dev/ttyUSB0"}, {}});
    StartAll(&runs);
    for (ToolRun& r : runs) {
        SCOPED_TRACE(r.what);
        const testproc::ProgramRun result = r.run.get();
        EXPECT_GT(result.exitCode, 0) << "not refused (-1: it waited until it was killed): " << result.output;
        EXPECT_NE(result.output.find(dir_), std::string::npos)
            << "the refusal does not say which file: " << result.output;
    }
}

// Root's simulator with its transcript in a folder everyone may write: what another user planted at
// the name or made of its folder or of a folder above it is refused (the transcript holds the server
// gateway's salt and the login's digest), and the refusal names the file.
TEST_F(ToolFileArguments, TheSimulatorsTranscriptRefusesWhatAnotherUserPlanted) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's files takes root (it runs as user 65534)";
    std::vector<std::unique_ptr<filetest::SharedFolder>> folders;
    std::vector<ToolRun> runs;
    std::vector<std::string> targets;
    for (const filetest::Plant& plant : filetest::PlantsOfAnotherUser()) {
        folders.push_back(std::make_unique<filetest::SharedFolder>());
        targets.push_back(folders.back()->Path() + "/site/traces/t.txt");
        ASSERT_TRUE(folders.back()->PlantAt(plant, targets.back())) << plant.what;
        runs.push_back({plant.what,
                        {FIELDSIM_PROGRAM, "--server-gateway", "0", "--device", "addr=1", "--transcript",
                         targets.back()},
                        {}});
    }
    for (ToolRun& r : runs)
        r.run = std::async(std::launch::async,
                           [args = r.args] { return testproc::RunProgram(args, kServeLimitMs); });
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(runs[i].what);
        const testproc::ProgramRun result = runs[i].run.get();
        EXPECT_GT(result.exitCode, 0)
            << "not refused (-1: it served until it was stopped): " << result.output;
        EXPECT_NE(result.output.find(targets[i]), std::string::npos) << result.output;
        EXPECT_TRUE(folders[i]->PlantUntouched(filetest::PlantsOfAnotherUser()[i], targets[i]));
    }
}

TEST_F(ToolFileArguments, AFileNameFromOutsideIsPrintedAsPartOfTheToolsOwnLine) {
    const std::string name = dir_ + "/" + hostile::kText;
    std::vector<ToolRun> runs;
    runs.push_back({"trelvo_image", {IMAGE_PROGRAM, name, "Plant/Line1/1"}, {}});
    runs.push_back({"trelvo_controller", {CONTROLLER_PROGRAM, name, "--once"}, {}});
    runs.push_back({"fieldsim", {FIELDSIM_PROGRAM, "--tcp", "0", "--config", name}, {}});
    StartAll(&runs);
    for (ToolRun& r : runs) {
        SCOPED_TRACE(r.what);
        const testproc::ProgramRun result = r.run.get();
        EXPECT_GT(result.exitCode, 0) << result.output;
        const size_t named = result.output.find("Upload Complete");
        ASSERT_NE(named, std::string::npos) << result.output;
        const size_t lineStart = result.output.rfind('\n', named);
        const size_t lineEnd = result.output.find('\n', named);
        const std::string line =
            result.output.substr(lineStart == std::string::npos ? 0 : lineStart + 1,
                                 lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart - 1);
        EXPECT_EQ(line.rfind(std::string(r.what) + ": ", 0), 0u) << "a line of its own: " << line;
        EXPECT_TRUE(hostile::IsOneCleanLine(line));
        EXPECT_EQ(result.output.find_first_of("\r\x1b\x07"), std::string::npos) << result.output;
    }
}

}  // namespace
