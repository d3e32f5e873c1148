// Modbus TCP gateways written here as serial bridges are (tests/device_access/SerialBridge.h): in front
// of a device that answers some reads after the gateway gave up on them (exception 0x0B), each with its
// own habit for the late answer. Every row counts wrong values, good reads and writes reported failed,
// and the requests the transport added; the transport's clock never moves, so a reply it held to see
// what follows would never end.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "device_access/GatewayNet.h"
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
    const serial_bridge::BridgeReplies replies = line.Answer(Bytes(request.begin() + 7, request.end()));
    ScriptedAnswer answer;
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

bool IsGatewayNoAnswer(const MBResult& result) {
    return result.Status() == kMBComplete &&
           Bytes(result.Pdu(), result.Pdu() + result.PduLength()) == Bytes{0x83, 0x0B};
}

// The gateway on the line and the transport to it, on a test clock that moves only when told; the
// twenty requests run on a thread of their own.
struct GatewayOnTheLine {
    explicit GatewayOnTheLine(SerialBridgeLine& bridgeLine)
        : line(bridgeLine), gateway([this](const Bytes& request) { return BridgeAnswer(line, request); }) {}
    bool Start() {
        if (!gateway.Start()) return false;
        net->Configure("127.0.0.1", gateway.Port());
        return true;
    }
    std::future<Tally> RunRequests(bool pairsHoldOneValue) {
        return std::async(std::launch::async, [this, pairsHoldOneValue] {
            return serial_bridge::RunRequests(*net, line, pairsHoldOneValue, IsGatewayNoAnswer);
        });
    }

    SerialBridgeLine& line;
    ScriptedTcpPeer gateway;
    std::unique_ptr<GatewayNet> net{CreateGatewayNet()};
    ManualClock clock;
    ScopedActiveClock active{clock};
};

class GatewayOwedAnswer : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(GatewayOwedAnswer, NoValueOfAnotherRequestAndNoGoodAnswerLost) {
    const BridgeCase& c = GetParam();
    SerialBridgeLine line(c);
    serial_bridge::MarkLateReads(line);
    GatewayOnTheLine on(line);
    ASSERT_TRUE(on.Start());
    ManualClock& clock = on.clock;
    std::future<Tally> run = on.RunRequests(c.pairsHoldOneValue);
    // Only a watchdog: no request needs time to pass. A wait on the clock is let go by moving it.
    EXPECT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a reply was held";
    while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) clock.Advance(1000);
    const Tally tally = run.get();
    EXPECT_EQ(clock.SteadyMs(), 0u) << "the transport waited on its clock";
    serial_bridge::ExpectTally(c, tally, line);
}

INSTANTIATE_TEST_SUITE_P(GatewayNet, GatewayOwedAnswer, ::testing::ValuesIn(serial_bridge::kBridgeCases),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) {
                             return std::string(info.param.name);
                         });

// Our own reply time-out is a sign too: the gateway, without a time-out of its own, hands the device's
// late answer to the next request, which goes out on a new connection. The clock moves once, by the
// reply time-out, while the transport waits for the read that the gateway leaves unanswered.
TEST(GatewayOwedAnswerAfterOurTimeOut, NoValueOfAnotherRequest) {
    for (Habit habit : {Habit::kOnePerRequest, Habit::kAllInOrder, Habit::kOneBehind}) {
        SCOPED_TRACE(static_cast<int>(habit));
        SerialBridgeLine line({"", habit, false, false, false, 0, 0});
        constexpr int kSilentRequest = 5;
        line.silentRegisters.insert(serial_bridge::RegisterOfRequest(kSilentRequest));
        GatewayOnTheLine on(line);
        ASSERT_TRUE(on.Start());
        ManualClock& clock = on.clock;
        std::future<Tally> run = on.RunRequests(false);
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
