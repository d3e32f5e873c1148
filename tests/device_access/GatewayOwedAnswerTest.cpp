// Modbus TCP gateways written here as serial bridges are (tests/device_access/SerialBridge.h): the
// well-behaved beside the hostile, among these a device that answers some reads after the gateway
// gave up on them (exception 0x0B), each gateway with its own habit for the late answer. Every row
// counts wrong values, good reads and writes reported failed, and the requests the transport added.
// The test clock moves as the gateway spends time, and while the transport holds a request back until
// a late answer is due (a wait no longer than the gateway took to give up), on the requesting thread
// the moment that wait begins.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "device_access/GatewayNet.h"
#include "device_access/StoppableNet.h"
#include "tests/device_access/SerialBridge.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"

namespace gateway_owed_answer {
namespace {

using serial_bridge::BridgeCase;
using serial_bridge::Bytes;
using serial_bridge::Habit;
using serial_bridge::SerialBridgeLine;
using serial_bridge::Tally;

// The line's replies in Modbus TCP frames under the request's id, all in one write.
ScriptedAnswer BridgeAnswer(SerialBridgeLine& line, const Bytes& request) {
    const serial_bridge::BridgeReplies replies =
        line.Answer(request[6], Bytes(request.begin() + 7, request.end()));
    ScriptedAnswer answer;
    if (replies.pathUnavailable) {
        answer.bytes = ScriptedTcpPeer::ReplyTo(request, {static_cast<uint8_t>(0x80 | request[7]), 0x0A});
        return answer;
    }
    for (const Bytes& pdu : replies.pdus) {
        const Bytes reply = ScriptedTcpPeer::ReplyTo(request, pdu);
        answer.bytes.insert(answer.bytes.end(), reply.begin(), reply.end());
    }
    for (int i = 0; i < replies.noAnswers; ++i) {
        const Bytes reply =
            ScriptedTcpPeer::ReplyTo(request, {static_cast<uint8_t>(0x80 | request[7]), 0x0B});
        answer.bytes.insert(answer.bytes.end(), reply.begin(), reply.end());
    }
    return answer;
}

bool Exception(const MBResult& result, uint8_t code) {
    return result.Status() == kMBComplete && result.PduLength() == 2 && (result.Pdu()[0] & 0x80) &&
           result.Pdu()[1] == code;
}

const serial_bridge::Words kWords{[](const MBResult& r) { return Exception(r, 0x0B); },
                                  [](const MBResult& r) { return Exception(r, 0x0A); }};

// The gateway on the line and the transport to it, on a test clock that moves only as the gateway
// spends time and while the transport holds a request back (a wait of a second at most, moved 10 ms
// at a time on the requesting thread as it begins: a reply wait is 5 s long and is not moved); the
// requests run on a thread of their own.
struct GatewayOnTheLine {
    explicit GatewayOnTheLine(const BridgeCase& c)
        : line(c, &clock), gateway([this](const Bytes& request) { return BridgeAnswer(line, request); }) {
        clock.OnWaitCounted([this] {
            if (std::this_thread::get_id() != requester.load()) return;
            while (clock.WaitsBetween(1, 1000) > 0 && clock.WaitsDue() == 0) clock.Advance(10);
        });
    }
    bool Start() {
        if (!gateway.Start()) return false;
        net->Configure("127.0.0.1", gateway.Port());
        return true;
    }
    std::future<Tally> RunRequests(const BridgeCase& c) {
        return std::async(std::launch::async, [this, &c] {
            requester = std::this_thread::get_id();
            // A gateway that closes idle connections: the close has reached the transport's side
            // before the request.
            std::function<void()> beforeEach;
            if (c.idleClose) {
                beforeEach = [this] {
                    const int drops = gateway.DropsDone();
                    gateway.DropConnections();
                    EventuallyTrue([&] { return gateway.DropsDone() > drops; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                };
            }
            return serial_bridge::RunRequests(*net, line, c, kWords, beforeEach);
        });
    }

    ManualClock clock;
    ScopedActiveClock active{clock};
    std::atomic<std::thread::id> requester{};
    SerialBridgeLine line;
    ScriptedTcpPeer gateway;
    std::unique_ptr<GatewayNet> net{CreateGatewayNet()};
};

class GatewayOwedAnswer : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(GatewayOwedAnswer, NoValueOfAnotherRequestAndNoGoodAnswerLost) {
    const BridgeCase& c = GetParam();
    GatewayOnTheLine on(c);
    serial_bridge::PrepareLine(c, on.line);
    ASSERT_TRUE(on.Start());
    std::future<Tally> run = on.RunRequests(c);
    if (c.absent == serial_bridge::Absent::kSilent) {
        serial_bridge::LetSilentRequestsTimeOut(on.clock, on.line, [&] {
            return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
    }
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the requests did not end";
    const Tally tally = run.get();
    serial_bridge::ExpectTally(c, tally, on.line);
    // Only a frame that came is counted dropped (a reply asked again is none).
    if (!(c.deviceLate && c.lateAnswerComes) && !c.noAnswerTwice) {
        EXPECT_EQ(on.net->DroppedFrames(), 0u);
    }
    // A request is held only after the gateway's first "did not answer" (each later one at a gateway
    // seen handing answers over), at most as long as the gateway took to give up.
    const uint64_t heldMs = on.clock.SteadyMs() - on.line.GatewayMs();
    EXPECT_LE(heldMs, (c.giveUpMs + 10) * static_cast<uint64_t>(serial_bridge::HoldsAtMost(c, tally)))
        << "the transport waited";
    if (c.idleClose) {
        EXPECT_EQ(on.gateway.Accepted(), serial_bridge::kRequests) << "connections";
    }
}

INSTANTIATE_TEST_SUITE_P(GatewayNet, GatewayOwedAnswer, ::testing::ValuesIn(serial_bridge::kBridgeCases),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) {
                             return std::string(info.param.name);
                         });

// A request sent without a wait for its reply, while the gateway may be one answer behind: the
// proof that it is in step starts again after it (SerialBridge.h, WrongAroundARequestWithoutReply).
TEST(GatewayOwedAnswerAroundARequestWithoutReply, NoValueOfAnotherRequest) {
    const BridgeCase c{"", Habit::kOneBehind, true, true, false, 0, 0, true};
    GatewayOnTheLine on(c);
    on.line.lateRegisters.insert(43);
    ASSERT_TRUE(on.Start());
    on.requester = std::this_thread::get_id();
    EXPECT_EQ(serial_bridge::WrongAroundARequestWithoutReply(*on.net), 0);
}

// The device-protocol scan's late answer cannot pass for an identity (another reply code): after an
// absent device's scan got "did not answer", an identity of another device is neither held nor asked
// twice, whereas another device's scan is held until that answer is due.
TEST(GatewayOwedAnswerOfADeviceProtocolScan, PassesOnlyForAnotherScan) {
    BridgeCase c{"", Habit::kOnePerRequest, false, false, false, 0, 0};
    c.plan = serial_bridge::Plan::kPlantScans;
    c.answerMs = 20;
    c.giveUpMs = 300;
    GatewayOnTheLine on(c);
    ASSERT_TRUE(on.Start());
    on.requester = std::this_thread::get_id();
    const Bytes scan{0x46, 4}, identity{0x46, 3};
    std::unique_ptr<MBResult> absent(on.net->Transact(serial_bridge::kAbsentDevice, scan.data(), 2, 1, 0));
    ASSERT_TRUE(Exception(*absent, 0x0B));
    std::unique_ptr<MBResult> ident(on.net->Transact(1, identity.data(), 2, 1, 0));
    ASSERT_EQ(ident->Status(), kMBComplete) << ident->ErrorText();
    EXPECT_EQ(ident->Pdu()[1], serial_bridge::kIdentityReplyCode);
    EXPECT_EQ(on.line.Requests(), 2) << "the identity was asked twice";
    EXPECT_EQ(on.clock.SteadyMs(), on.line.GatewayMs()) << "the identity was held";
    std::unique_ptr<MBResult> next(on.net->Transact(2, scan.data(), 2, 1, 0));
    ASSERT_EQ(next->Status(), kMBComplete) << next->ErrorText();
    // Until as long after the "did not answer" as the gateway took to give up; the identity took 20 ms.
    EXPECT_EQ(on.clock.SteadyMs() - on.line.GatewayMs(), c.giveUpMs - c.answerMs) << "the scan was not held";
}

// What one gateway showed says nothing of another: a gateway that proved it keeps no late answer (an
// absent device's "did not answer", then a read that its late answer could pass for got its own
// reply) does not lend its trust to the next gateway the transport is configured for, whose device
// answers late and which hands the late answer to the next request.
TEST(GatewayOwedAnswerOfAnotherGateway, NothingTheFirstShowedHoldsForTheNext) {
    const BridgeCase next{"", Habit::kOnePerRequest, true, true, false, 0, 12};
    GatewayOnTheLine on(next);
    serial_bridge::PrepareLine(next, on.line);
    BridgeCase first{"", Habit::kOnePerRequest, false, false, false, 0, 0};
    first.plan = serial_bridge::Plan::kEightDevices;
    first.answerMs = 20;
    first.giveUpMs = 20;
    SerialBridgeLine firstLine(first, &on.clock);
    ScriptedTcpPeer firstGateway([&](const Bytes& request) { return BridgeAnswer(firstLine, request); });
    ASSERT_TRUE(firstGateway.Start());
    ASSERT_TRUE(on.Start());
    on.requester = std::this_thread::get_id();
    on.net->Configure("127.0.0.1", firstGateway.Port());
    const Bytes read{0x03, 0x00, 0x00, 0x00, 0x02};
    std::unique_ptr<MBResult> absent(on.net->Transact(serial_bridge::kAbsentDevice, read.data(), 5, 1, 0));
    ASSERT_TRUE(Exception(*absent, 0x0B));
    std::unique_ptr<MBResult> own(on.net->Transact(1, read.data(), 5, 1, 0));
    ASSERT_TRUE(serial_bridge::HoldsValues(serial_bridge::PduOf(*own), 0, 2, false)) << own->ErrorText();

    on.net->Configure("127.0.0.1", on.gateway.Port());
    const Tally tally = serial_bridge::RunRequests(*on.net, on.line, next, kWords);
    serial_bridge::ExpectTally(next, tally, on.line);
}

// A read held until the late answer is due ends at the job's stop, unsent: the gateway gave up after
// 1 s of the test clock, and the next read, of another register, waits for the clock to pass 1 s more.
TEST(GatewayOwedAnswerHeld, AStopEndsTheHoldAndTheReadIsNotSent) {
    BridgeCase c{"", Habit::kOnePerRequest, true, true, false, 0, 0};
    c.giveUpMs = 1000;
    GatewayOnTheLine on(c);
    on.line.lateRegisters.insert(43);
    ASSERT_TRUE(on.Start());
    StoppableNet job(on.net.get());
    const Bytes late{0x03, 0x00, 43, 0x00, 0x01};
    const Bytes next{0x03, 0x00, 44, 0x00, 0x01};
    std::unique_ptr<MBResult> first(job.Transact(1, late.data(), 5, 1, 0));
    ASSERT_TRUE(Exception(*first, 0x0B));
    auto held = std::async(std::launch::async,
                           [&] { return std::unique_ptr<MBResult>(job.Transact(1, next.data(), 5, 1, 0)); });
    ASSERT_TRUE(EventuallyTrue([&] { return on.clock.Waited(); })) << "the read was not held";
    job.Stop();
    ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "the stop did not end the hold";
    const std::unique_ptr<MBResult> result = held.get();
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
    EXPECT_EQ(on.line.Requests(), 1) << "a request went out after the stop";
    EXPECT_EQ(on.clock.SteadyMs(), 1000u) << "the hold ended by its time";
}

// Our own reply time-out is a sign too: the gateway, without a time-out of its own, hands the device's
// late answer to the next request, which goes out on a new connection. The clock moves once, by the
// reply time-out, while the transport waits for the read that the gateway leaves unanswered.
TEST(GatewayOwedAnswerAfterOurTimeOut, NoValueOfAnotherRequest) {
    for (Habit habit : {Habit::kOnePerRequest, Habit::kAllInOrder, Habit::kOneBehind}) {
        SCOPED_TRACE(static_cast<int>(habit));
        const BridgeCase c{"", habit, false, false, false, 0, 0};
        GatewayOnTheLine on(c);
        SerialBridgeLine& line = on.line;
        constexpr int kSilentRequest = 5;
        line.silentRegisters.insert(serial_bridge::RegisterOfRequest(kSilentRequest));
        ASSERT_TRUE(on.Start());
        ManualClock& clock = on.clock;
        std::future<Tally> run = on.RunRequests(c);
        // The gateway has the request it leaves unanswered, and the transport waits for its reply.
        ASSERT_TRUE(
            EventuallyTrue([&] { return line.Requests() >= kSilentRequest && clock.Waited(); }, 60000));
        ASSERT_EQ(line.Requests(), kSilentRequest);
        clock.Advance(5000);
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const Tally tally = run.get();
        EXPECT_EQ(clock.SteadyMs(), 5000u);
        EXPECT_EQ(tally.wrong, 0);
        EXPECT_EQ(tally.failedReads, 0);
        EXPECT_EQ(tally.failedWrites, 0);
        EXPECT_EQ(line.Written().size(), 3u);
        EXPECT_GE(on.gateway.Accepted(), 2) << "the time-out did not end the connection";
    }
}

}  // namespace
}  // namespace gateway_owed_answer
