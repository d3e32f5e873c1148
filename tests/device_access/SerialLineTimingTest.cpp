// The serial transport on a pty beside other traffic, judged by when its bytes go out: after another
// master's frame a request keeps the Modbus gap; noise that makes no frame keeps requests back only
// while it leaves no gap, and a jam is told once when it begins and once when it ends.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/support/serial/ScriptedLinePeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const Bytes kRead = {0x03, 0x00, 0x00, 0x00, 0x01};
// Added to the reply time-out of a request that must be answered, so that a loaded machine that stalls
// the far end does not turn the answer into a time-out.
constexpr int32_t kAnswerAllowanceMs = 2000;
const Bytes kAnswer = WithBitwiseCrc({0x01, 0x03, 0x02, 0x12, 0x34});
// Another master reads two registers of device 9.
const Bytes kOthersRequest = WithBitwiseCrc({0x09, 0x03, 0x00, 0x07, 0x00, 0x02});

// The far end of a line on which another master speaks too. On the test's word it puts that master's
// frame on the line, noting when the write began; it time-stamps the first byte of each request
// and, as a device that hears a frame run into the one before as one broken frame, answers only a
// request that began at least the Modbus gap after the other master's frame.
class GapCheckingPeer {
public:
    GapCheckingPeer(PtyPair& pty, std::chrono::nanoseconds gap) : pty_(pty), gap_(gap) {}
    ~GapCheckingPeer() { thread_.Stop(); }

    bool Start() {
        return thread_.Start([this] { Serve(); });
    }
    // Stamped before the write: the frame cannot reach the line earlier, so a stall of this thread
    // between the two only makes the gap the peer measures longer, never shorter.
    bool PutOthersFrame() {
        std::lock_guard<std::mutex> guard(lock_);
        othersWritten_ = Clock::now();
        return pty_.WriteMaster(kOthersRequest);
    }
    int Refused() const { return refused_.load(); }

private:
    void Serve() {
        for (;;) {
            pollfd fds[2] = {{pty_.MasterFd(), POLLIN, 0}, {thread_.StopFd(), POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) || !(fds[0].revents & POLLIN)) return;
            // Stamped when this thread saw the byte, which is never before it came.
            const Clock::time_point firstByte = Clock::now();
            pty_.ReadMaster(256, 100, 5);
            Clock::time_point othersWritten;
            {
                std::lock_guard<std::mutex> guard(lock_);
                othersWritten = othersWritten_;
            }
            if (firstByte - othersWritten < gap_) {
                refused_.fetch_add(1);
                continue;
            }
            pty_.WriteMaster(kAnswer);
        }
    }

    PtyPair& pty_;
    const std::chrono::nanoseconds gap_;
    PeerThread thread_;
    std::mutex lock_;
    Clock::time_point othersWritten_{};
    std::atomic<int> refused_{0};
};

// The transport, counting the bursts whose first byte its receive thread has read.
class FirstByteCountingNet : public CommNetImpl {
public:
    ~FirstByteCountingNet() override { Close(); }
    void OnFirstChar() override {
        CommNetImpl::OnFirstChar();
        firstBytes_.fetch_add(1);
    }
    int FirstBytes() const { return firstBytes_.load(); }

private:
    std::atomic<int> firstBytes_{0};
};

// Waits up to 10 s, looking every 100 us (finer than EventuallyTrue, so that the frame has only just
// ended when the request is due); false when the condition did not come true.
template <typename Condition>
bool WaitUntilTrue(Condition condition) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// Another master's frame has just ended when our request is due: its bytes wait in the kernel, or the
// receive thread has begun to read them. Either way the request waits for the Modbus gap after them
// and nothing is flushed from under the receive thread.
TEST(SerialLineTiming, ARequestLeavesTheModbusGapAfterAnotherMastersFrame) {
    constexpr uint32_t kBaud = 2400;  // a gap of 14.6 ms, long beside a peer's wake-up
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    GapCheckingPeer far(pty, std::chrono::nanoseconds(ModbusGapNs(kBaud, 10)));
    ASSERT_TRUE(far.Start());
    RecordingMsgMgr msgs;
    FirstByteCountingNet net;
    net.Configure(pty.SlavePath().c_str(), kBaud, 200, 'N');
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const int firstBytes = net.FirstBytes();
        ASSERT_TRUE(far.PutOthersFrame());
        // The frame has reached the line's far side: the kernel holds it, or the transport reads it.
        ASSERT_TRUE(WaitUntilTrue(
            [&] { return pty.PendingAtSlave() >= kOthersRequest.size() || net.FirstBytes() > firstBytes; }));
        RefHolder<MBResult> result(
            net.Transact(1, kRead.data(), static_cast<int32_t>(kRead.size()), 1, kAnswerAllowanceMs));
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        EXPECT_EQ(Bytes(result->FrameData(), result->FrameData() + result->FrameLength()), kAnswer);
    }
    EXPECT_EQ(far.Refused(), 0);
    for (const MsgRecord& record : msgs.Records()) {
        EXPECT_EQ(std::string(record.text).find("RX COMM ERROR"), std::string::npos) << record.text;
    }
}

// A byte every `everyMs` on the master side until stopped: an undriven line, a failing transceiver.
class LineNoise {
public:
    LineNoise(PtyPair& pty, int everyMs) : pty_(pty), everyMs_(everyMs) {}
    ~LineNoise() { thread_.Stop(); }
    bool Start() {
        return thread_.Start([this] {
            for (;;) {
                pty_.WriteMaster({0xFF});
                pollfd stop = {thread_.StopFd(), POLLIN, 0};
                if (poll(&stop, 1, everyMs_) != 0) return;
            }
        });
    }
    void Stop() { thread_.Stop(); }

private:
    PtyPair& pty_;
    const int everyMs_;
    PeerThread thread_;
};

// Noise that makes no frame, for longer than three requests: closer than the Modbus gap it keeps every
// request back (told once, and once more when the line is quiet again); with more than the gap of
// idle line between its bytes, requests go out and get their answers.
TEST(SerialLineTiming, NoiseKeepsRequestsBackOnlyWhileItLeavesNoGap) {
    const struct {
        const char* what;
        int everyMs;
        uint32_t baud;
    } cases[] = {
        // A slow line: its gap outlasts the noise thread's wake-up even on a busy machine (one waking
        // 80 ms late leaves the gap of a 1200-baud line, 29 ms, and a request goes out).
        {"a byte every 1 ms, the gap 117 ms", 1, 300},
        {"a byte every 20 ms, the gap 1.75 ms", 20, 19200},
    };
    constexpr int kRequests = 4;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const bool jammed = c.everyMs * 1000000LL < ModbusGapNs(c.baud, 10);
        PtyPair pty;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        ScriptedLinePeer far(pty, std::vector<LineScript>(kRequests + 1, LineScript{{5, kAnswer}}));
        ASSERT_TRUE(far.Start());
        RecordingMsgMgr msgs;
        FirstByteCountingNet net;
        net.Configure(pty.SlavePath().c_str(), static_cast<int32_t>(c.baud), 150, 'N');
        LineNoise noise(pty, c.everyMs);
        ASSERT_TRUE(noise.Start());
        ASSERT_TRUE(WaitUntilTrue([&] { return net.FirstBytes() > 0; })) << "the noise is on the line";
        for (int i = 0; i < kRequests; ++i) {
            RefHolder<MBResult> result(net.Transact(1, kRead.data(), static_cast<int32_t>(kRead.size()), 1,
                                                    jammed ? 0 : kAnswerAllowanceMs));
            if (jammed) {
                EXPECT_EQ(result->Status(), kMBLineBusy) << result->ErrorText();
                EXPECT_STREQ(result->ErrorText(), "RS485 line is busy");
            } else {
                ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
                EXPECT_EQ(Bytes(result->FrameData(), result->FrameData() + result->FrameLength()), kAnswer);
            }
        }
        noise.Stop();
        RefHolder<MBResult> after(
            net.Transact(1, kRead.data(), static_cast<int32_t>(kRead.size()), 1, kAnswerAllowanceMs));
        ASSERT_EQ(after->Status(), kMBComplete) << after->ErrorText();
        EXPECT_EQ(msgs.Count("RS485 line is busy"), jammed ? 1 : 0);
        EXPECT_EQ(msgs.Count("COMM line " + pty.SlavePath() + " is quiet again: requests go out"),
                  jammed ? 1 : 0);
        far.Stop();
    }
}

}  // namespace
