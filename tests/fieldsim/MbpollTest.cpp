// mbpoll, an independent Modbus client, reads and writes the line-setting registers of a simulated
// device over the pty and over TCP.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "fieldsim/FieldSim.h"
#include "tests/support/process/ChildProgram.h"

namespace fieldsim {
namespace {

using testproc::ProgramRun;
using testproc::RunProgram;
using testproc::StopProgram;
using RunningSim = testproc::RunningProgram;

// The simulator program; its first line says where it serves.
RunningSim StartProgram(std::vector<std::string> options) {
    options.insert(options.begin(), FIELDSIM_PROGRAM);
    return testproc::StartProgram(std::move(options));
}

void DrainLine(int fd) {
    uint8_t buffer[4096];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
}

struct Transport {
    const char* name;
    bool tcp;
};
void PrintTo(const Transport& transport, std::ostream* out) {
    *out << transport.name;
}

class MbpollTest : public ::testing::TestWithParam<Transport> {
protected:
    void StartSim(bool locked) {
        SimOptions options;
        DeviceSetup device;
        device.address = 17;
        device.registersLocked = locked;
        options.devices.push_back(device);
        std::string error;
        sim_ = GetParam().tcp ? StartTcpFieldSim(options, 0, &error) : StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
    }

    // mbpoll on holding registers with PDU addressing, one poll; `values` empty reads `count` registers.
    ProgramRun Mbpoll(int reg, int count, std::vector<std::string> values = {}) {
        std::vector<std::string> args = {"mbpoll", "-a", "17", "-r", std::to_string(reg), "-t", "4",
                                         "-0",     "-1", "-o", "2"};
        if (values.empty()) {
            args.insert(args.end(), {"-c", std::to_string(count)});
        }
        if (GetParam().tcp) {
            args.insert(args.end(), {"-m", "tcp", "-p", std::to_string(sim_->Port()), "127.0.0.1"});
        } else {
            args.insert(args.end(), {"-m", "rtu", "-b", "19200", "-P", "none", sim_->SlavePath()});
        }
        args.insert(args.end(), values.begin(), values.end());
        return RunProgram(args);
    }

    std::unique_ptr<FieldSim> sim_;
};

// The value mbpoll printed for a register ("[12]: \t19").
int PrintedValue(const std::string& output, int reg) {
    std::smatch match;
    std::regex line("\\[" + std::to_string(reg) + "\\]:\\s+(-?[0-9]+)");
    if (!std::regex_search(output, match, line)) return -1;
    return std::stoi(match[1]);
}

TEST_P(MbpollTest, WritesAndReadsRegisters12_13And15) {
    StartSim(false);
    ProgramRun defaults = Mbpoll(12, 2);
    ASSERT_EQ(defaults.exitCode, 0) << defaults.output;
    EXPECT_EQ(PrintedValue(defaults.output, 12), 2);
    EXPECT_EQ(PrintedValue(defaults.output, 13), 2);

    ProgramRun write12 = Mbpoll(12, 1, {"19"});
    ASSERT_EQ(write12.exitCode, 0) << write12.output;
    ProgramRun write13and = Mbpoll(13, 1, {"35"});
    ASSERT_EQ(write13and.exitCode, 0) << write13and.output;
    ProgramRun write15 = Mbpoll(15, 1, {"7"});
    ASSERT_EQ(write15.exitCode, 0) << write15.output;

    ProgramRun readBack = Mbpoll(12, 2);
    ASSERT_EQ(readBack.exitCode, 0) << readBack.output;
    EXPECT_EQ(PrintedValue(readBack.output, 12), 19);
    EXPECT_EQ(PrintedValue(readBack.output, 13), 35);
    ProgramRun read15 = Mbpoll(15, 1);
    EXPECT_EQ(PrintedValue(read15.output, 15), 7) << read15.output;

    // Line settings wait for a reset; the registers hold the new values already.
    ASSERT_TRUE(sim_->WithDevice(17, [](SimDevice& device) {
        EXPECT_EQ(device.Register(15), 7);
        EXPECT_EQ(device.ActiveLineSetting(0), 2);
    }));
}

TEST_P(MbpollTest, LockedRegistersRefuseAWriteAndAGapIsRefusedOnRead) {
    StartSim(true);
    ProgramRun write = Mbpoll(12, 1, {"19"});
    EXPECT_NE(write.exitCode, 0) << write.output;
    ASSERT_TRUE(sim_->WithDevice(17, [](SimDevice& device) { EXPECT_EQ(device.Register(12), 2); }));
    ProgramRun gap = Mbpoll(13, 3);  // 14 is no register
    EXPECT_NE(gap.output.find("Illegal data address"), std::string::npos) << gap.output;
}

// The program prints where it serves on its first line and runs until it is stopped.
TEST(FieldsimProgram, ServesUntilStoppedAndDocumentsItsOptions) {
    ProgramRun help = RunProgram({FIELDSIM_PROGRAM, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--pty", "--tcp", "--device", "--fault", "notaccepted", "badecho",
                             "--transcript", "--dump-programs"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    }
    ProgramRun wrong = RunProgram({FIELDSIM_PROGRAM, "--device", "addr=300"});
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.output.find("'addr'"), std::string::npos) << wrong.output;

    RunningSim sim = StartProgram({"--tcp", "0", "--device", "addr=3,locked=0"});
    const std::string first = sim.firstLine;
    ASSERT_EQ(first.rfind("127.0.0.1:", 0), 0u) << first;
    std::string port = first.substr(10);
    ProgramRun write = RunProgram(
        {"mbpoll", "-m", "tcp", "-p", port, "-a", "3", "-r", "15", "-0", "-1", "-t", "4", "127.0.0.1", "9"});
    ProgramRun read = RunProgram(
        {"mbpoll", "-m", "tcp", "-p", port, "-a", "3", "-r", "15", "-0", "-1", "-t", "4", "127.0.0.1"});
    EXPECT_EQ(StopProgram(sim, 5000, [] {}), 0);
    EXPECT_EQ(write.exitCode, 0) << write.output;
    EXPECT_EQ(PrintedValue(read.output, 15), 9) << read.output;
}

TEST(FieldsimProgram, StopsOnASignalWhileNobodyReadsItsReplies) {
    RunningSim sim = StartProgram({"--device", "addr=5,scan=5000,chunk=240"});
    const int line = open(sim.firstLine.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0) << sim.firstLine;
    // Scan requests, one at a time, whose long replies nobody reads, until the line is full.
    const uint8_t scan[] = {5, 0x46, 4, 0x52, 0x62};
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(write(line, scan, sizeof scan), static_cast<ssize_t>(sizeof scan));
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // A stuck simulator is freed by reading the line, so that the test ends and says so.
    EXPECT_EQ(StopProgram(sim, 5000, [line] { DrainLine(line); }), 0);
    close(line);
}

INSTANTIATE_TEST_SUITE_P(Transports, MbpollTest,
                         ::testing::Values(Transport{"pty", false}, Transport{"tcp", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fieldsim
