// Server gateways written here as serial bridges are (tests/device_access/SerialBridge.h): the
// well-behaved beside the hostile, among these a device that answers some reads after the gateway gave
// up on them (its "did not answer", 2002), each gateway with its own habit for the late answer. The
// frames carry no request id. Every row counts wrong values, good reads and writes reported failed,
// and the requests the transport added. The test clock moves as the gateway spends time, and while the
// transport holds a request back until a late answer is due or waits to see whether a second reply
// follows a first one that may be a late answer (waits far shorter than a reply time-out).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "device_access/ServerGatewayNet.h"
#include "tests/device_access/SerialBridge.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"

namespace server_gateway_owed_answer {
namespace {

using serial_bridge::BridgeCase;
using serial_bridge::Bytes;
using serial_bridge::SerialBridgeLine;
using serial_bridge::Tally;

// How long the transport drops late replies after our own reply time-out.
constexpr uint32_t kLateReplyDrainMs = 2000;

// The gateway's login, then the line's replies (payload: the device address, the PDU), all in one
// write on the requester's connection.
ShpPeerAnswer Bridge(SerialBridgeLine& line, const ShpPeerFrame& frame) {
    if (frame.type == kSgwSaltRequest) return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
    if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
    const uint8_t address = frame.payload.at(4);
    const serial_bridge::BridgeReplies replies =
        line.Answer(address, Bytes(frame.payload.begin() + 5, frame.payload.end()));
    if (replies.pathUnavailable)
        return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwDeviceError, "No device 8 on the line")}}};
    Bytes out;
    for (const Bytes& pdu : replies.pdus) {
        Bytes payload{address};
        payload.insert(payload.end(), pdu.begin(), pdu.end());
        const Bytes reply = ShpTestPeer::Frame(kSgwReply, payload);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    for (int i = 0; i < replies.noAnswers; ++i) {
        const Bytes reply = ShpTestPeer::TextFrame(kSgwDeviceTimeout, "Device 1 did not answer");
        out.insert(out.end(), reply.begin(), reply.end());
    }
    if (out.empty()) return {};
    return ShpPeerAnswer{{{out}}};
}

bool Says(const MBResult& result, const char* word) {
    return result.Status() == kMBError && std::string(result.ErrorText()).find(word) != std::string::npos;
}

const serial_bridge::Words kWords{[](const MBResult& r) { return Says(r, "Timeout:"); },
                                  [](const MBResult& r) { return Says(r, "Error:No device 8"); }};

class ServerGatewayOwedAnswer : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(ServerGatewayOwedAnswer, NoValueOfAnotherRequestAndNoGoodAnswerLost) {
    const BridgeCase& c = GetParam();
    ManualClock clock;
    SerialBridgeLine line(c, &clock);
    serial_bridge::PrepareLine(c, line);
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) { return Bridge(line, frame); });
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    // Reply waits are 5 s long; the clock moves only through a wait of 1 s at most, 10 ms at a time,
    // on the requesting thread the moment that wait begins. Moved from another thread, it could land
    // after the wait had ended on a frame and count in the next request's answer time. Behind a
    // silent gateway, the drain of late replies after our own time-out (2 s) is let go too: the first
    // wait after the login that follows the time-out (the connect before it, as long, is not).
    const bool silent = c.absent == serial_bridge::Absent::kSilent;
    std::atomic<bool> drainOwed{false};
    std::atomic<long> loginsAtTimeOut{0};
    auto loginsSeen = [&] {
        const std::vector<uint32_t> types = gateway.Types();
        return static_cast<long>(std::count(types.begin(), types.end(), kSgwLogin));
    };
    std::atomic<std::thread::id> requester{};
    clock.OnWaitCounted([&] {
        if (std::this_thread::get_id() != requester.load()) return;
        const bool drain = drainOwed.load() && loginsSeen() > loginsAtTimeOut.load();
        const uint32_t longest = drain ? kLateReplyDrainMs : 1000;
        if (drain && clock.WaitsBetween(1001, longest) > 0) drainOwed = false;
        while (clock.WaitsBetween(1, longest) > 0 && clock.WaitsDue() == 0) clock.Advance(10);
    });
    ScopedActiveClock active(clock);
    std::function<void()> beforeEach;
    if (c.idleClose) {
        beforeEach = [&] {
            const int drops = gateway.DropsDone();
            gateway.DropConnections();
            EventuallyTrue([&] { return gateway.DropsDone() > drops; });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
    }
    std::future<Tally> run = std::async(std::launch::async, [&] {
        requester = std::this_thread::get_id();
        return serial_bridge::RunRequests(*net, line, c, kWords, beforeEach);
    });
    if (silent) {
        serial_bridge::LetSilentRequestsTimeOut(
            clock, line, [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            [&] {
                loginsAtTimeOut = loginsSeen();
                drainOwed = true;
            });
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the requests did not end";
    const Tally tally = run.get();
    serial_bridge::ExpectTally(c, tally, line);
    // Only a frame that came is counted dropped (a reply asked again is none).
    if (!(c.deviceLate && c.lateAnswerComes) && !c.noAnswerTwice) {
        EXPECT_EQ(net->DroppedFrames(), 0u);
    }
    // A request held until a late answer is due (no longer than the gateway took to give up), and a
    // wait for a second reply (500 ms before any answer was timed, else 20 ms at least), after the
    // first "did not answer" and after each at a gateway seen handing answers over; none for a
    // gateway that never says it.
    // Behind a silent gateway, late replies are drained after each of our own time-outs too.
    const uint64_t waitedMs = clock.SteadyMs() - line.GatewayMs();
    const uint64_t drainsMs =
        silent ? uint64_t{kLateReplyDrainMs} * static_cast<uint64_t>(tally.noAnswers) : 0;
    EXPECT_LE(waitedMs,
              (c.giveUpMs + 500) * static_cast<uint64_t>(serial_bridge::HoldsAtMost(c, tally)) + drainsMs)
        << "the transport waited";
    // The gateway's word on a device ends the connection, so a login follows only one of those words
    // (or a connection the gateway closed).
    const std::vector<uint32_t> types = gateway.Types();
    const auto logins = std::count(types.begin(), types.end(), kSgwLogin);
    if (c.idleClose) {
        EXPECT_EQ(logins, serial_bridge::kRequests);
    } else if (!c.deviceLate) {
        EXPECT_LE(logins, 1 + tally.noAnswers + tally.unavailable);
        if (tally.noAnswers + tally.unavailable == 0) {
            EXPECT_EQ(logins, 1);
        }
    }
    gateway.Stop();
}

INSTANTIATE_TEST_SUITE_P(ServerGatewayNet, ServerGatewayOwedAnswer,
                         ::testing::ValuesIn(serial_bridge::kBridgeCases),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) {
                             return std::string(info.param.name);
                         });

// A request sent without a wait for its reply, while the gateway may be one answer behind: the
// proof that it is in step starts again after it (SerialBridge.h, WrongAroundARequestWithoutReply).
TEST(ServerGatewayOwedAnswerAroundARequestWithoutReply, NoValueOfAnotherRequest) {
    const BridgeCase c{"", serial_bridge::Habit::kOneBehind, true, true, false, 0, 0, true};
    ManualClock clock;
    SerialBridgeLine line(c, &clock);
    line.lateRegisters.insert(43);
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) { return Bridge(line, frame); });
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    // The waits for a second reply are let go as they begin, on this thread.
    const std::thread::id requester = std::this_thread::get_id();
    clock.OnWaitCounted([&] {
        if (std::this_thread::get_id() != requester) return;
        while (clock.WaitsBetween(1, 1000) > 0 && clock.WaitsDue() == 0) clock.Advance(10);
    });
    ScopedActiveClock active(clock);
    EXPECT_EQ(serial_bridge::WrongAroundARequestWithoutReply(*net), 0);
    gateway.Stop();
}

// What one gateway showed says nothing of another: a gateway that proved it keeps no late answer (an
// absent device's "did not answer", then a read that its late answer could pass for got its own
// reply) does not lend its trust to the next gateway the transport is configured for, whose device
// answers late and which hands the late answer to the next request.
TEST(ServerGatewayOwedAnswerOfAnotherGateway, NothingTheFirstShowedHoldsForTheNext) {
    const BridgeCase next{"", serial_bridge::Habit::kOnePerRequest, true, true, false, 0, 12};
    BridgeCase first{"", serial_bridge::Habit::kOnePerRequest, false, false, false, 0, 0};
    first.plan = serial_bridge::Plan::kEightDevices;
    first.answerMs = 20;
    first.giveUpMs = 20;
    ManualClock clock;
    SerialBridgeLine firstLine(first, &clock), line(next, &clock);
    serial_bridge::PrepareLine(next, line);
    ShpTestPeer firstGateway([&](const ShpPeerFrame& frame) { return Bridge(firstLine, frame); });
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) { return Bridge(line, frame); });
    ASSERT_TRUE(firstGateway.Start());
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", firstGateway.Port(), "admin", "secret", 1);
    // The holds and the waits for a second reply are let go as they begin, on this thread.
    const std::thread::id requester = std::this_thread::get_id();
    clock.OnWaitCounted([&] {
        if (std::this_thread::get_id() != requester) return;
        while (clock.WaitsBetween(1, 1000) > 0 && clock.WaitsDue() == 0) clock.Advance(10);
    });
    ScopedActiveClock active(clock);
    const Bytes read{0x03, 0x00, 0x00, 0x00, 0x02};
    std::unique_ptr<MBResult> absent(net->Transact(serial_bridge::kAbsentDevice, read.data(), 5, 1, 0));
    ASSERT_TRUE(kWords.saysNoAnswer(*absent)) << absent->ErrorText();
    std::unique_ptr<MBResult> own(net->Transact(1, read.data(), 5, 1, 0));
    ASSERT_TRUE(serial_bridge::HoldsValues(serial_bridge::PduOf(*own), 0, 2, false)) << own->ErrorText();

    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    const Tally tally = serial_bridge::RunRequests(*net, line, next, kWords);
    serial_bridge::ExpectTally(next, tally, line);
    gateway.Stop();
    firstGateway.Stop();
}

}  // namespace
}  // namespace server_gateway_owed_answer
