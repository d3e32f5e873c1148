// Server gateways written here as serial bridges are (tests/device_access/SerialBridge.h): in front of
// a device that answers some reads after the gateway gave up on them (its "did not answer", 2002),
// each with its own habit for the late answer. The frames carry no request id. Every row counts wrong
// values, good reads and writes reported failed, and the requests the transport added. The clock
// moves only while the transport waits to see whether a second reply follows the first one after a
// "did not answer" (a wait far shorter than a reply time-out).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// The gateway's login, then the line's replies (payload: the device address, the PDU), all in one
// write on the requester's connection.
ShpPeerAnswer Bridge(SerialBridgeLine& line, const ShpPeerFrame& frame) {
    if (frame.type == kSgwSaltRequest) return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
    if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
    const uint8_t address = frame.payload.at(4);
    const serial_bridge::BridgeReplies replies =
        line.Answer(Bytes(frame.payload.begin() + 5, frame.payload.end()));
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

bool IsGatewayNoAnswer(const MBResult& result) {
    return result.Status() == kMBError &&
           std::string(result.ErrorText()).find("Timeout:") != std::string::npos;
}

class ServerGatewayOwedAnswer : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(ServerGatewayOwedAnswer, NoValueOfAnotherRequestAndNoGoodAnswerLost) {
    const BridgeCase& c = GetParam();
    SerialBridgeLine line(c);
    serial_bridge::MarkLateReads(line);
    ShpTestPeer gateway([&](const ShpPeerFrame& frame) { return Bridge(line, frame); });
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    ManualClock clock;
    // Reply waits are 5 s long; the clock moves only through a wait of 1 s at most, 500 ms at a time,
    // on the requesting thread the moment that wait begins. Moved from another thread, it could land
    // after the wait had ended on a frame and count in the next request's answer time.
    std::atomic<std::thread::id> requester{};
    clock.OnWaitCounted([&] {
        if (std::this_thread::get_id() != requester.load()) return;
        while (clock.WaitsBetween(1, 1000) > 0 && clock.WaitsDue() == 0) clock.Advance(500);
    });
    ScopedActiveClock active(clock);
    std::future<Tally> run = std::async(std::launch::async, [&] {
        requester = std::this_thread::get_id();
        return serial_bridge::RunRequests(*net, line, c.pairsHoldOneValue, IsGatewayNoAnswer);
    });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the requests did not end";
    const Tally tally = run.get();
    serial_bridge::ExpectTally(c, tally, line);
    // One such wait after each "did not answer" at most, none for a gateway that never says it.
    EXPECT_LE(clock.SteadyMs(), 500u * static_cast<uint64_t>(tally.noAnswers));
    gateway.Stop();
}

INSTANTIATE_TEST_SUITE_P(ServerGatewayNet, ServerGatewayOwedAnswer,
                         ::testing::ValuesIn(serial_bridge::kBridgeCases),
                         [](const ::testing::TestParamInfo<BridgeCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace server_gateway_owed_answer
