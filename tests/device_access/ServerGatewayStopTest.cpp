// A job's stop while its next request waits inside the server-gateway transport: after a reply
// time-out, whatever comes within 2 s is dropped before the next request goes out; a connection the
// gateway closed is made again. A stop meanwhile ends that wait or that reconnect, and the request
// never reaches the gateway.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "device_access/ServerGatewayNet.h"
#include "device_access/StoppableNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tools/tools_src/RefHolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using RealClock = std::chrono::steady_clock;

const Bytes kReadOfRegister7 = {0x03, 0x00, 0x07, 0x00, 0x01};

int ReadsTheGatewayGot(ShpTestPeer& peer) {
    const std::vector<uint32_t> types = peer.Types();
    return static_cast<int>(std::count(types.begin(), types.end(), kSgwRequest));
}

// Moves the test clock `stepMs` at most each real millisecond, while the transport waits on it, until
// `done` holds (at most `limitMs` of it, 30 s of real time); the clock time it took.
template <typename Done>
uint64_t MoveClockUntil(ManualClock& clock, uint64_t stepMs, Done done, uint64_t limitMs) {
    const uint64_t start = clock.SteadyMs();
    const auto realLimit = RealClock::now() + std::chrono::seconds(30);
    while (!done() && clock.SteadyMs() - start < limitMs && RealClock::now() < realLimit) {
        if (clock.Waited()) clock.Advance(stepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return clock.SteadyMs() - start;
}

bool Ready(std::future<RefHolder<MBResult>>& read) {
    return read.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// The read's result; a read that did not end within 5 s more ends the test, whose future would
// otherwise hold it for good.
RefHolder<MBResult> HeldUntilEnded(std::future<RefHolder<MBResult>>& read, const char* what) {
    if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fprintf(stderr, "ServerGatewayStop: %s did not end\n", what);
        std::abort();
    }
    return read.get();
}

TEST(ServerGatewayStop, WhileALateReplyIsWaitedOut) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    // The gateway logs every connection in; the first read gets no answer in time, and its answer
    // comes on the next connection just after the login. Any later read is answered at once.
    ShpTestPeer peer([](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
        const Bytes answer = ShpTestPeer::Frame(kSgwReply, {0x01, 0x03, 0x02, 0x00, 0x07});
        if (frame.type == kSgwLogin) {
            ShpPeerAnswer accepted{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
            if (frame.connection > 0) accepted.sends.push_back({answer});
            return accepted;
        }
        if (frame.connection == 0) return ShpPeerAnswer{};
        return ShpPeerAnswer{{{answer}}};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
    StoppableNet line(net.get());
    const auto read = [&] {
        return std::async(std::launch::async, [&] {
            return RefHolder<MBResult>(line.Transact(1, kReadOfRegister7.data(),
                                                     static_cast<int32_t>(kReadOfRegister7.size()), 1, 0));
        });
    };

    // The clock may run on while the login's frames are on their way: only a hang reaches the limit.
    auto unanswered = read();
    MoveClockUntil(
        clock, 25, [&] { return Ready(unanswered); }, 60000);
    EXPECT_EQ(HeldUntilEnded(unanswered, "the unanswered read")->Status(), kMBError);
    ASSERT_EQ(ReadsTheGatewayGot(peer), 1);

    // The next read connects, logs in and drops the late answer: it now waits out the rest of the 2 s.
    auto stopped = read();
    const auto limit = RealClock::now() + std::chrono::seconds(5);
    while (net->DroppedFrames() == 0 && RealClock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(net->DroppedFrames(), 1u) << "the late answer never came";
    line.Stop();
    const uint64_t waitedMs = MoveClockUntil(
        clock, 1, [&] { return Ready(stopped); }, 3000);
    RefHolder<MBResult> result = HeldUntilEnded(stopped, "the stopped read");
    EXPECT_LT(waitedMs, 1000u) << "the stop did not end the wait for late answers";
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(ReadsTheGatewayGot(peer), 1) << "the read went out after the stop";
    EXPECT_EQ(line.RequestsKeptBack(), 1);
    peer.Stop();
}

// The stop comes while the gateway takes its time to answer the salt request: the login, which would
// hand the gateway a digest of the password, is not sent, and neither is the read.
TEST(ServerGatewayStop, DuringTheSaltStepNoLoginGoesOut) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    ShpTestPeer peer([](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd"), -1, 1000}}};
        if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
        return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwReply, {0x01, 0x03, 0x02, 0x00, 0x07})}}};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
    StoppableNet line(net.get());
    auto stopped = std::async(std::launch::async, [&] {
        return RefHolder<MBResult>(
            line.Transact(1, kReadOfRegister7.data(), static_cast<int32_t>(kReadOfRegister7.size()), 1, 0));
    });
    const auto asked = [&] {
        const std::vector<uint32_t> types = peer.Types();
        return std::count(types.begin(), types.end(), kSgwSaltRequest) > 0;
    };
    const auto limit = RealClock::now() + std::chrono::seconds(5);
    while (!asked() && RealClock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(asked()) << "the transport never asked for a salt";
    line.Stop();
    MoveClockUntil(
        clock, 25, [&] { return Ready(stopped); }, 6000);
    RefHolder<MBResult> result = HeldUntilEnded(stopped, "the stopped read");
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    const std::vector<uint32_t> types = peer.Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), kSgwLogin), 0) << "the login went out after the stop";
    EXPECT_EQ(ReadsTheGatewayGot(peer), 0) << "the read went out after the stop";
    peer.Stop();
}

// The gateway's transport behind one that runs `beforeTheSend` once the request was readied and handed
// on, before the gateway's transport sends it.
class HandedOnNet : public ovNet {
public:
    explicit HandedOnNet(ovNet* inner) : inner_(inner) {}
    MBResult* Prepare(const PendingRequest& request, WaitableEvent* stop) override {
        return inner_->Prepare(request, stop);
    }
    const uint8_t* LastTx(int32_t* length) override { return inner_->LastTx(length); }
    const uint8_t* LastRx(int32_t* length) override { return inner_->LastRx(length); }
    void Close() override { inner_->Close(); }
    void Lock() override { inner_->Lock(); }
    void Unlock() override { inner_->Unlock(); }
    const char* Describe() override { return inner_->Describe(); }
    std::function<void()> beforeTheSend;

protected:
    MBResult* Exchange(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply,
                       int32_t timeoutMs) override {
        if (beforeTheSend) beforeTheSend();
        return inner_->Transact(address, pdu, length, expectReply, timeoutMs);
    }

private:
    ovNet* inner_;
};

// The gateway closes the connection the request was readied on, and the stop comes then: the request
// makes the connection again before it is sent, and that reconnect takes the stop. No second login
// and no read reach the gateway.
TEST(ServerGatewayStop, WhenTheReadiedConnectionClosedTheReconnectTakesTheStop) {
    ShpTestPeer peer([](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
        if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
        return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwReply, {0x01, 0x03, 0x02, 0x00, 0x07})}}};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
    HandedOnNet handedOn(net.get());
    StoppableNet line(&handedOn);
    bool dropped = false;
    handedOn.beforeTheSend = [&] {
        const int drops = peer.DropsDone();
        peer.DropConnections();
        const auto limit = RealClock::now() + std::chrono::seconds(5);
        while (peer.DropsDone() == drops && RealClock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        dropped = peer.DropsDone() > drops;
        line.Stop();
    };
    RefHolder<MBResult> result(
        line.Transact(1, kReadOfRegister7.data(), static_cast<int32_t>(kReadOfRegister7.size()), 1, 0));
    ASSERT_TRUE(dropped) << "the gateway did not close the connection";
    EXPECT_EQ(result->Status(), kMBNotSent) << result->ErrorText();
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    const std::vector<uint32_t> types = peer.Types();
    EXPECT_EQ(std::count(types.begin(), types.end(), kSgwLogin), 1) << "a login went out after the stop";
    EXPECT_EQ(ReadsTheGatewayGot(peer), 0) << "the read went out after the stop";
    peer.Stop();
}

}  // namespace
