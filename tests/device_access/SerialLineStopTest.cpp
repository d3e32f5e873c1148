// A job's stop while its next request waits inside the serial-line transport, before it goes out: for a
// line busy with another master's traffic, or for the late answer of the device asked. The wait ends at
// the stop, well before the reply time-out, and nothing goes out on the line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "device_access/StoppableNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/clock/WatchedSystemClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/serial/PtyPair.h"
#include "tests/support/serial/ScriptedLinePeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int32_t kLongReplyTimeoutMs = 4000;
// Far less than the reply time-out, which a wait the stop does not end would last.
constexpr auto kStopTakenWithin = std::chrono::milliseconds(1500);

const Bytes kReadOfDevice5 = {0x03, 0x00, 0x00, 0x00, 0x01};

// The transport, telling when the port saw the first character of others' traffic and when a request
// began to ready itself.
class WatchedCommNet : public CommNetImpl {
public:
    ~WatchedCommNet() override { Close(); }  // no burst arrives while this part goes away
    void OnFirstChar() override {
        CommNetImpl::OnFirstChar();
        othersHeard = true;
    }
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override {
        preparing = true;
        return CommNetImpl::Prepare(request, stop);
    }
    // Called when the request, readied, is handed on to be sent.
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override {
        if (beforeSending) beforeSending();
        return CommNetImpl::Exchange(address, pdu, length, expectReply, timeoutMs);
    }
    std::function<void()> beforeSending;
    std::atomic<bool> othersHeard{false};
    std::atomic<bool> preparing{false};
};

// Another master that keeps the line busy: it reads device 9 again and again, a frame every 2 ms
// (at 300 baud each well within the Modbus gap of the last), from when it starts until it stops.
class EndlessOtherMaster {
public:
    ~EndlessOtherMaster() { Join(); }
    void Start(PtyPair& pty) {
        thread_ = std::thread([this, &pty] {
            const Bytes frame = WithBitwiseCrc({0x09, 0x03, 0x00, 0x10, 0x00, 0x02});
            while (goOn_) {
                pty.WriteMaster(frame);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    void Stop() { goOn_ = false; }
    void Join() {
        Stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::atomic<bool> goOn_{true};
    std::thread thread_;
};

// Waits until `holds`, at most 5 s.
bool Until(const std::function<bool()>& holds) {
    const auto limit = Clock::now() + std::chrono::seconds(5);
    while (!holds()) {
        if (Clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SerialLineStop : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pty_.Ok()) << pty_.Error(); }

    // Sends one read through the job's line, waits until `waiting` holds, presses Stop and gives the
    // request's result, which must come within kStopTakenWithin of the stop.
    RefHolder<MBResult> StopWhile(const std::function<bool()>& waiting) {
        auto request = std::async(std::launch::async, [this] {
            return RefHolder<MBResult>(
                line_.Transact(5, kReadOfDevice5.data(), static_cast<int32_t>(kReadOfDevice5.size()), 1, 0));
        });
        EXPECT_TRUE(Until(waiting)) << "the request never waited";
        line_.Stop();
        stoppedInTime_ = request.wait_for(kStopTakenWithin) == std::future_status::ready;
        if (whenStopped_) whenStopped_();
        if (request.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // The future would hold the test for good.
            std::fputs("SerialLineStop: the request did not end 10 s after the stop\n", stderr);
            std::abort();
        }
        return request.get();
    }

    RecordingMsgMgr log_;
    PtyPair pty_;
    WatchedCommNet net_;
    StoppableNet line_{&net_};
    bool stoppedInTime_ = false;
    std::function<void()> whenStopped_;
};

// Another master reads device 9 again and again, each frame well within the Modbus gap of the last
// (at 300 baud 117 ms), until told: the line never falls quiet. Once the stop was taken the other
// master falls silent, so that a request still due would go out then.
TEST_F(SerialLineStop, WhileTheLineIsBusyWithAnotherMastersTraffic) {
    net_.Configure(pty_.SlavePath().c_str(), 300, kLongReplyTimeoutMs, 'N');
    EndlessOtherMaster otherMaster;
    otherMaster.Start(pty_);
    whenStopped_ = [&] { otherMaster.Stop(); };
    // The line is busy before the request is due.
    ASSERT_TRUE(Until([&] { return net_.othersHeard.load(); })) << "the other master was not heard";

    RefHolder<MBResult> stopped = StopWhile([&] { return net_.preparing.load(); });
    otherMaster.Join();
    EXPECT_TRUE(stoppedInTime_) << "the stop did not end the wait for the busy line";
    EXPECT_EQ(stopped->Status(), kMBNotSent);
    EXPECT_STREQ(stopped->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(line_.RequestsSent(), 0);
    EXPECT_TRUE(pty_.ReadMaster(1100, 100, 20).empty()) << "a request went out after the stop";
}

// The line was quiet when the request was readied, and another master begins to send before it goes
// out; the stop comes while it waits for the line to fall quiet again.
TEST_F(SerialLineStop, WhenTheLineTurnsBusyAfterTheRequestWasReadied) {
    net_.Configure(pty_.SlavePath().c_str(), 300, kLongReplyTimeoutMs, 'N');
    EndlessOtherMaster otherMaster;
    net_.beforeSending = [&] {
        otherMaster.Start(pty_);
        EXPECT_TRUE(Until([&] { return net_.othersHeard.load(); })) << "the other master was not heard";
        line_.Stop();
    };
    auto request = std::async(std::launch::async, [this] {
        return RefHolder<MBResult>(
            line_.Transact(5, kReadOfDevice5.data(), static_cast<int32_t>(kReadOfDevice5.size()), 1, 0));
    });
    const bool stoppedInTime = request.wait_for(kStopTakenWithin) == std::future_status::ready;
    otherMaster.Stop();
    if (request.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::fputs("SerialLineStop: the request did not end 10 s after the stop\n", stderr);
        std::abort();
    }
    otherMaster.Join();
    RefHolder<MBResult> stopped = request.get();
    EXPECT_TRUE(stoppedInTime) << "the stop did not end the wait for the busy line";
    EXPECT_EQ(stopped->Status(), kMBNotSent) << stopped->ErrorText();
    EXPECT_STREQ(stopped->ErrorText(), kStoppedNotSentText);
    EXPECT_TRUE(pty_.ReadMaster(1100, 100, 20).empty()) << "a request went out after the stop";
}

// The line turns busy after the request was readied and before it is written, and the stop comes
// once the send itself waits for the line to fall quiet: that wait takes it too. The other master
// keeps one endless burst going (at 300 baud a frame every 2 ms leaves no silence that ends it), so
// the send waits on the end of the burst, a read interval at a time, and the test sees it there.
TEST_F(SerialLineStop, WhileTheSendWaitsForTheLineThatTurnedBusy) {
    ScopedActiveClock watched(WatchedSystemClock::Instance());
    net_.Configure(pty_.SlavePath().c_str(), 300, kLongReplyTimeoutMs, 'N');
    std::atomic<bool> sending{false};
    EndlessOtherMaster otherMaster;
    net_.beforeSending = [&] {
        otherMaster.Start(pty_);
        EXPECT_TRUE(Until([&] { return net_.othersHeard.load(); })) << "the other master was not heard";
        sending = true;
    };
    // The send's wait for the end of the burst: one slice of at most a read interval.
    auto sendWaitsForTheLine = [&] {
        return sending.load() &&
               WatchedSystemClock::Instance().WaitsBetween(1, CommNetImpl::kReplySilenceMs) > 0;
    };
    whenStopped_ = [&] { otherMaster.Stop(); };
    RefHolder<MBResult> stopped = StopWhile(sendWaitsForTheLine);
    otherMaster.Join();
    EXPECT_TRUE(stoppedInTime_) << "the stop did not end the wait for the busy line";
    EXPECT_EQ(stopped->Status(), kMBNotSent) << stopped->ErrorText();
    EXPECT_STREQ(stopped->ErrorText(), kStoppedNotSentText);
    // The line falls quiet once the stop was taken: a send that did not take it goes out then.
    EXPECT_TRUE(pty_.ReadMaster(1100, 500, 20).empty()) << "a request went out after the stop";
}

// The device asked did not answer its last request in time, and it has answered late before; its next
// request waits one reply time-out for that answer, and the stop comes meanwhile.
TEST_F(SerialLineStop, WhileTheLateAnswerOfTheDeviceIsAwaited) {
    net_.Configure(pty_.SlavePath().c_str(), 19200, kLongReplyTimeoutMs, 'N');
    // Each unanswered request itself waits only 100 ms (its own time-out argument takes the rest off);
    // its late answer is then awaited for the configured reply time-out.
    const auto unansweredRead = [this] {
        RefHolder<MBResult> unanswered(net_.Transact(5, kReadOfDevice5.data(),
                                                     static_cast<int32_t>(kReadOfDevice5.size()), 1,
                                                     100 - kLongReplyTimeoutMs));
        EXPECT_EQ(unanswered->Status(), kMBTimeout) << unanswered->ErrorText();
        EXPECT_EQ(pty_.ReadMaster(1100, 500, 20), WithBitwiseCrc({0x05, 0x03, 0x00, 0x00, 0x00, 0x01}));
    };
    // The first answer comes late, while no request waits.
    unansweredRead();
    ASSERT_TRUE(pty_.WriteMaster(WithBitwiseCrc({0x05, 0x03, 0x02, 0x00, 0x07})));
    ASSERT_TRUE(Until([&] { return log_.Count("COMM RX late reply of device 5 dropped") == 1; }))
        << "the late answer was not taken for one";
    unansweredRead();

    const char* awaiting = "COMM waiting up to";
    RefHolder<MBResult> stopped = StopWhile([&] {
        for (const MsgRecord& record : log_.Records()) {
            if (std::string(record.text).rfind(awaiting, 0) == 0) return true;
        }
        return false;
    });
    EXPECT_TRUE(stoppedInTime_) << "the stop did not end the wait for the late answer";
    EXPECT_EQ(stopped->Status(), kMBNotSent);
    EXPECT_STREQ(stopped->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(line_.RequestsSent(), 0);
    EXPECT_TRUE(pty_.ReadMaster(1100, 100, 20).empty()) << "a request went out after the stop";
}

}  // namespace
