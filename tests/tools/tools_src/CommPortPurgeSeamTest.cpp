// The purge of a port whose receive cycle runs, met by bytes on their way: this program wraps ioctl
// (linked with --wrap=ioctl), so that the test puts bytes on the line in the very moment the purge has
// looked at what the kernel holds and found nothing. The receive thread reads under the port's lock,
// which the purge holds, so the bytes wait in the kernel until the purge is over: a purge that flushes
// then drops them unheard.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/serial/PtyPair.h"
#include "tests/tools/tools_src/CommSinkRecorder.h"
#include "transports/serial_port/CommPort.h"

extern "C" int __real_ioctl(int fd, unsigned long request, ...);  // NOLINT(bugprone-reserved-identifier)
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...);  // NOLINT(bugprone-reserved-identifier)

namespace purge_seam {

// What runs right after the armed thread's next look at the bytes a descriptor holds; set by the test.
std::atomic<bool> armed{false};
std::thread::id armedThread;
std::vector<uint8_t> (*afterTheLook)() = nullptr;
thread_local bool insideTheSeam = false;
PtyPair* line = nullptr;

}  // namespace purge_seam

extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {  // NOLINT(bugprone-reserved-identifier)
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    const int result = __real_ioctl(fd, request, argument);
    using namespace purge_seam;
    if (request != TIOCINQ || insideTheSeam || std::this_thread::get_id() != armedThread ||
        !armed.exchange(false))
        return result;
    insideTheSeam = true;
    // Bytes on their way: written now, and held by the kernel (not yet read by anyone) before the
    // purge goes on.
    line->WriteMaster({0x11, 0x22, 0x33});
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int held = 0;
    while ((__real_ioctl(fd, TIOCINQ, &held) != 0 || held < 3) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    insideTheSeam = false;
    return result;
}

namespace {

TEST(CommPortPurgeSeam, APurgeWhileACycleRunsDropsNoByteThatArrivesMeanwhile) {
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    std::unique_ptr<CommPort> port(CreateCommPort());
    ASSERT_NE(port, nullptr);
    port->Configure(pty.SlavePath().c_str(), 19200, 'N', 8, 1, 20);
    ASSERT_TRUE(port->Open());
    CommSinkRecorder sink;
    port->StartRead(&sink, 0, 50);
    purge_seam::line = &pty;
    purge_seam::armedThread = std::this_thread::get_id();
    purge_seam::armed = true;
    // The line is quiet when the purge looks: it says so, whatever it then does.
    EXPECT_TRUE(port->PurgeInput());
    EXPECT_FALSE(purge_seam::armed.load()) << "the purge never looked at what the kernel holds";
    ASSERT_TRUE(sink.WaitForEvents(1, 5000)) << "the bytes that came during the purge were dropped";
    ASSERT_FALSE(sink.Bursts().empty());
    EXPECT_EQ(sink.Bursts().at(0), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    port->StopRead();
}

}  // namespace
