// A server gateway that answers its requests one after another, in the order they came, and writes
// each reply to its newest client connection when the reply is ready, as single-client gateways do.
// Its answer to one read comes after our reply time-out, when the transport is already on a new
// connection; every read after it must get its own register, never the previous one's.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_access/ServerGatewayNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFirstRegister = 7;
constexpr int kReadsAfterTheLateOne = 20;

Bytes ReadOf(uint8_t reg) {
    return {0x03, 0x00, reg, 0x00, 0x01};
}
// Each register holds its own number.
Bytes AnswerOf(uint8_t reg) {
    return {0x03, 0x02, 0x00, reg};
}

struct LateCase {
    const char* name;
    uint64_t lateMs;   // when the first read's reply is ready (our reply time-out is 5000 ms)
    uint64_t replyMs;  // how long every other reply takes
    // The late reply goes out on the new connection as its login begins, whatever the time.
    bool inTheLogin;
};
void PrintTo(const LateCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerGatewayLateReply : public ::testing::TestWithParam<LateCase> {};

TEST_P(ServerGatewayLateReply, NoLaterReadTakesIt) {
    const LateCase& c = GetParam();
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::mutex lock;
    uint64_t lineFreeMs = 0;  // when the gateway's line has answered every request so far
    int requests = 0;
    Bytes heldForTheLogin;
    ShpTestPeer peer([&](const ShpPeerFrame& frame) {
        std::lock_guard<std::mutex> guard(lock);
        ShpPeerAnswer answer;
        if (frame.type == kSgwSaltRequest) {
            if (frame.connection > 0 && !heldForTheLogin.empty()) {
                answer.sends.push_back({heldForTheLogin});
                heldForTheLogin.clear();
            }
            answer.sends.push_back({ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")});
            return answer;
        }
        if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
        const uint8_t reg = frame.payload.at(7);
        Bytes reply = ShpTestPeer::Frame(kSgwReply, {0x01, 0x03, 0x02, 0x00, reg});
        const bool late = requests++ == 0;
        if (late && c.inTheLogin) {
            heldForTheLogin = reply;
            return answer;
        }
        const uint64_t ready = std::max(ActiveClock().SteadyMs(), lineFreeMs) + (late ? c.lateMs : c.replyMs);
        lineFreeMs = ready;
        answer.sends.push_back({reply, kShpNewestConnection, std::max<uint64_t>(ready, 1)});
        return answer;
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);

    std::vector<std::unique_ptr<MBResult>> results(kReadsAfterTheLateOne + 1);
    std::atomic<bool> done{false};
    std::thread reads([&] {
        for (size_t i = 0; i < results.size(); ++i) {
            const Bytes pdu = ReadOf(static_cast<uint8_t>(kFirstRegister + i));
            results[i].reset(net->Transact(1, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        }
        done.store(true);
    });
    // A new connection of the transport, logged in.
    auto loggedInAgain = [&] {
        const std::vector<ShpPeerFrame> frames = peer.Frames();
        return std::any_of(frames.begin(), frames.end(),
                           [](const ShpPeerFrame& f) { return f.type == kSgwLogin && f.connection > 0; });
    };
    // The clock moves 25 ms at a time. A reply whose time has come goes out before it moves on, and
    // the late reply waits until the transport is logged in on a new connection, so that it comes there
    // (and a transport that sent its next read at once would have it before the late reply).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool heldForTheNewConnection = false;
    while (!done.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit)
            << "the reads did not end; clock at " << clock.SteadyMs();
        const bool lateReplyNext =
            !c.inTheLogin && clock.SteadyMs() + 25 >= c.lateMs && !heldForTheNewConnection;
        if (lateReplyNext && loggedInAgain()) {
            heldForTheNewConnection = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (peer.SendsDue() || (lateReplyNext && !heldForTheNewConnection)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        clock.Advance(25);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    reads.join();

    // The late read itself fails with the time-out, or gets its own answer if it came in time.
    if (results[0]->Status() == kMBComplete) {
        EXPECT_EQ(Bytes(results[0]->Pdu(), results[0]->Pdu() + results[0]->PduLength()),
                  AnswerOf(kFirstRegister));
    }
    for (size_t i = 1; i < results.size(); ++i) {
        const uint8_t reg = static_cast<uint8_t>(kFirstRegister + i);
        ASSERT_EQ(results[i]->Status(), kMBComplete)
            << "register " << int(reg) << ": " << results[i]->ErrorText();
        EXPECT_EQ(Bytes(results[i]->Pdu(), results[i]->Pdu() + results[i]->PduLength()), AnswerOf(reg))
            << "register " << int(reg) << " got another read's answer";
    }
    EXPECT_EQ(net->DroppedFrames(), 1u) << "the late reply came on the new connection and was dropped";
    peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    ServerGatewayNet, ServerGatewayLateReply,
    ::testing::Values(LateCase{"FiveAndAHalfSecondsThenPromptReplies", 5500, 0, false},
                      LateCase{"FiveAndAHalfSecondsThen50msReplies", 5500, 50, false},
                      LateCase{"AlmostAtTheEndOfTheDrainThen50msReplies", 6900, 50, false},
                      LateCase{"InTheLoginOfTheNewConnection", 0, 0, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
