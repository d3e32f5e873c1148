// The simulator's transcript stays bounded: in memory it keeps only the latest entries, and a
// transcript pipe that nobody reads neither holds up the devices nor keeps the program from stopping.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fieldsim/FieldSim.h"
#include "tests/support/process/ChildProgram.h"

namespace fieldsim {
namespace {

// One Modbus TCP read of register 12 and its reply; false when no reply came.
bool ReadOnce(int fd, uint16_t id) {
    const uint8_t request[] = {
        static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0, 6, 3, 3, 0, 12, 0, 1};
    if (send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request)) return false;
    uint8_t reply[64];
    size_t got = 0;
    while (got < 7 || got < 6u + (reply[4] << 8 | reply[5])) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - got, 0);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

int ConnectTo(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only a simulator that stopped answering misses this: a busy machine may hold a reply a while.
    timeval wait{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(FieldsimTranscript, KeepsOnlyTheLatestEntriesInMemory) {
    SimOptions options;
    options.devices.push_back(DeviceSetup{});
    options.devices.back().address = 3;
    options.transcriptKept = 4;
    std::string error;
    auto sim = StartTcpFieldSim(options, 0, &error);
    ASSERT_TRUE(sim) << error;
    const int fd = ConnectTo(sim->Port());
    ASSERT_GE(fd, 0);
    for (uint16_t id = 1; id <= 6; ++id) ASSERT_TRUE(ReadOnce(fd, id));
    close(fd);
    // A reply is entered once it went out: the client may have it a moment before.
    std::vector<TranscriptEntry> kept = sim->Transcript();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((kept.empty() || kept.back().direction != TranscriptEntry::kSent) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kept = sim->Transcript();
    }
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept.back().direction, TranscriptEntry::kSent);
    ASSERT_GE(kept.back().bytes.size(), 2u);
    EXPECT_EQ(kept.back().bytes[1], 6) << "the last entry is the reply to the sixth request";
}

TEST(FieldsimProgram, StopsOnASignalWhileNobodyReadsItsTranscript) {
    testproc::RunningProgram sim =
        testproc::StartProgram({FIELDSIM_PROGRAM, "--tcp", "0", "--device", "addr=3", "--transcript", "-"});
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    const int fd = ConnectTo(static_cast<uint16_t>(std::stoi(sim.firstLine.substr(10))));
    ASSERT_GE(fd, 0);
    // Each request adds two lines to a pipe nobody reads: far more than it holds.
    int answered = 0;
    for (uint16_t id = 1; id <= 2000 && ReadOnce(fd, id); ++id) ++answered;
    close(fd);
    EXPECT_EQ(answered, 2000) << "the devices stopped answering once the transcript pipe was full";
    // A simulator stuck writing to the full pipe never ends on the signal: only a hang misses the bound.
    EXPECT_EQ(testproc::StopProgram(sim, 10000), 0) << "the simulator did not end on SIGTERM";
}

}  // namespace
}  // namespace fieldsim
