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
Bytes WriteOf(uint8_t reg) {
    return {0x06, 0x00, reg, 0x00, 0x01};
}
// Each register holds its own number.
Bytes AnswerOf(uint8_t reg) {
    return {0x03, 0x02, 0x00, reg};
}
// The gateway's reply payload (device 1) to a read of `count` registers from `reg`.
Bytes ReadReply(uint8_t reg, uint8_t count) {
    Bytes payload{0x01, 0x03, static_cast<uint8_t>(2 * count)};
    for (uint8_t i = 0; i < count; ++i) payload.insert(payload.end(), {0x00, static_cast<uint8_t>(reg + i)});
    return payload;
}

struct LateCase {
    const char* name;
    uint64_t lateMs;   // when the first read's reply is ready (our reply time-out is 5000 ms)
    uint64_t replyMs;  // how long every other reply takes
    // The late reply goes out on the new connection as its login begins, whatever the time.
    bool inTheLogin;
    // The late reply goes out when the next request has come, past the drain, just before that one's
    // own answer (which takes `replyMs`).
    bool withTheNextRead = false;
    // The late reply is the gateway's "did not answer", not the register's value.
    bool lateFails = false;
    // Frames the transport drops, at most: the late reply in the drain; or, past it, the late reply,
    // the answer to the next read (sent one register wider, which the late reply does not fit), and
    // when that answer comes on the new connection only after the read was asked again there, the
    // answer to that ask too (the gateway writes each reply to its newest connection).
    uint32_t dropped = 1;
    // The request after the late one is a write: it gets the late reply, which does not answer it,
    // and its own answer comes in the login of the next connection.
    bool writeNext = false;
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
    Bytes heldForTheLogin, heldForTheNextRead;
    std::optional<uint64_t> lateReadyMs;  // when the late reply is due, once its request came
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
        const bool late = requests++ == 0;
        // A write is answered with its own copy.
        Bytes reply =
            late && c.lateFails ? ShpTestPeer::TextFrame(kSgwDeviceTimeout, "Device 1 did not answer")
            : frame.payload.at(5) == 0x06
                ? ShpTestPeer::Frame(kSgwReply, Bytes(frame.payload.begin() + 4, frame.payload.end()))
                : ShpTestPeer::Frame(kSgwReply, ReadReply(reg, frame.payload.at(9)));
        if (late && c.inTheLogin) {
            heldForTheLogin = reply;
            return answer;
        }
        if (late && c.withTheNextRead) {
            heldForTheNextRead = reply;
            return answer;
        }
        if (!heldForTheNextRead.empty()) {
            answer.sends.push_back({heldForTheNextRead, kShpNewestConnection, 1});
            heldForTheNextRead.clear();
            if (c.writeNext) {
                // Its answer comes on the connection the transport opens next, in its login.
                heldForTheLogin = reply;
                return answer;
            }
        }
        const uint64_t ready = std::max(ActiveClock().SteadyMs(), lineFreeMs) + (late ? c.lateMs : c.replyMs);
        lineFreeMs = ready;
        if (late) lateReadyMs = ready;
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
            const uint8_t reg = static_cast<uint8_t>(kFirstRegister + i);
            const Bytes pdu = c.writeNext && i == 1 ? WriteOf(reg) : ReadOf(reg);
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
    auto lateDueAt = [&]() -> std::optional<uint64_t> {
        std::lock_guard<std::mutex> guard(lock);
        return lateReadyMs;
    };
    auto requestsSeen = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return requests;
    };
    // The clock moves 25 ms at a time, and only while the transport waits on it and the gateway has
    // served all it was sent: a transport still connecting, logging in or sending sets its deadlines from
    // where the clock stands, and the gateway times its replies from when a request went out. A reply whose
    // time has come goes out before it moves on. The late reply waits until the transport is logged in
    // on a new connection, so that it comes there (and a transport that sent its next read at once would
    // have it before the late reply); the clock holds just short of it, counted from when its request
    // reached the gateway, until then.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool heldForTheNewConnection = false;
    while (!done.load()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit)
            << "the reads did not end; clock at " << clock.SteadyMs() << ", the late reply due at "
            << lateDueAt().value_or(0);
        const std::optional<uint64_t> lateDue = lateDueAt();
        const bool lateReplyNext = !c.inTheLogin && !c.withTheNextRead && lateDue &&
                                   clock.SteadyMs() + 25 >= *lateDue && !heldForTheNewConnection;
        if (lateReplyNext && loggedInAgain()) heldForTheNewConnection = true;
        const bool holdForTheLogin = lateReplyNext && !heldForTheNewConnection;
        // Once out, the late reply is on its way to the transport, which must have it within the drain:
        // the clock waits until the transport has dropped it (or, its drain over, asked the next read).
        const bool lateOnItsWay = heldForTheNewConnection && lateDue && clock.SteadyMs() >= *lateDue &&
                                  net->DroppedFrames() == 0 && requestsSeen() == 1;
        if (peer.SendsDue() || peer.Busy() || holdForTheLogin || lateOnItsWay || !clock.Waited()) {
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
    if (c.writeNext) {
        // No read has been answered to go before it: the write went out, and whether the device
        // did it is not known.
        EXPECT_EQ(results[1]->Status(), kMBOtherMaster) << "the write took the late reply as its own";
    }
    for (size_t i = c.writeNext ? 2 : 1; i < results.size(); ++i) {
        const uint8_t reg = static_cast<uint8_t>(kFirstRegister + i);
        ASSERT_EQ(results[i]->Status(), kMBComplete)
            << "register " << int(reg) << ": " << results[i]->ErrorText();
        EXPECT_EQ(Bytes(results[i]->Pdu(), results[i]->Pdu() + results[i]->PduLength()), AnswerOf(reg))
            << "register " << int(reg) << " got another read's answer";
    }
    // A late "did not answer" fails the read it comes to (not a frame dropped), and that read's own
    // answer, sent to the newest connection, reaches the new one (dropped) or the closed one (lost),
    // as the gateway happens to send it before or after the transport connects again.
    if (!c.lateFails) {
        EXPECT_GE(net->DroppedFrames(), 1u)
            << "the late reply came on the new connection and was not dropped";
    }
    EXPECT_LE(net->DroppedFrames(), c.dropped);
    peer.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    ServerGatewayNet, ServerGatewayLateReply,
    ::testing::Values(LateCase{"FiveAndAHalfSecondsThenPromptReplies", 5500, 0, false},
                      LateCase{"FiveAndAHalfSecondsThen50msReplies", 5500, 50, false},
                      LateCase{"AlmostAtTheEndOfTheDrainThen50msReplies", 6900, 50, false},
                      LateCase{"InTheLoginOfTheNewConnection", 0, 0, true},
                      // Past the drain: the late reply comes after the next read went out, and that
                      // read's own answer follows it.
                      LateCase{"PastTheDrainThenPromptReplies", 0, 0, false, true, false, 3},
                      LateCase{"PastTheDrainThen50msReplies", 0, 50, false, true, false, 3},
                      LateCase{"PastTheDrainThen300msReplies", 0, 300, false, true, false, 3},
                      LateCase{"DidNotAnswerPastTheDrainThen50msReplies", 0, 50, false, true, true, 2},
                      // The write fails, not known if done; its answer, in the next login, is dropped.
                      LateCase{"PastTheDrainAWriteThen50msReplies", 0, 50, false, true, false, 2, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

}  // namespace
