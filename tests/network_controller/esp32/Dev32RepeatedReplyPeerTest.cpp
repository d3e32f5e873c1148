// A network controller written here apart from the program's frame code and from fieldsim that
// puts its own clock in the time word of each reply, not the request's: the word proves nothing of
// which request a reply answers. It sends replies again, late, and in either order with the next
// request's answer, each exactly when the next request arrives, so no row hangs on the scheduler.
// Whatever it does, a read never gets another read's value and a refused write is never done.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_access/ovNet.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/PlainControllerFrames.h"
#include "tests/support/udp/RawUdpPeer.h"
#include "tools/tools_src/WaitableEvent.h"

// A namespace of its own: the peer tests are built as one unit.
namespace repeated_reply_test {

using plain_frames::Bytes;
using plain_frames::Get32;

const std::string kPassword = "k3y";
constexpr uint64_t kControllerClockStart = 0x01DB000000000000ull;
constexpr auto kAnswerLatency = std::chrono::milliseconds(40);

enum class Habit {
    kEachReplyTwiceBeforeTheNext,  // reply n again when request n+1 comes, before its answer
    kEachReplyTwiceAtOnce,         // two datagrams, one after the other
    kLateThenOwn,                  // a withheld reply comes when the next request does, first
    kOwnThenLate,                  // the same, after the next request's own answer
    kLateNeverComes,               // a withheld reply never comes
};

struct Script {
    Habit habit = Habit::kEachReplyTwiceBeforeTheNext;
    std::set<int> withheld;  // requests (from 1) whose answer is withheld
    std::set<int> refused;   // requests answered with an error reply
};

// Register r of every device on the controller's line holds 2000 + r.
uint16_t LineValueOf(uint16_t reg) {
    return static_cast<uint16_t>(2000 + reg);
}

// A register read on the controller's line answered with the register's value.
Bytes LineAnswer(const Bytes& request) {
    const Bytes pdu = plain_frames::LinePdu(request);
    const uint16_t value = LineValueOf(static_cast<uint16_t>(pdu[1] << 8 | pdu[2]));
    return plain_frames::LineRecord(
        request, {0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

// Answers a data request with its own payload (the register it asks for), an acknowledge request
// with an empty acknowledgement or, when refused, an error reply.
class OwnClockController {
public:
    explicit OwnClockController(Script script) : script_(std::move(script)), thread_([this] { Serve(); }) {}
    ~OwnClockController() {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return peer_.Port(); }

private:
    Bytes Answer(const Bytes& request, int number) {
        const uint32_t command = Get32(request, 16);
        const uint64_t ownTime = kControllerClockStart + 10000ull * static_cast<uint64_t>(++built_);
        if (script_.refused.count(number))
            return plain_frames::Datagram(command + dev32::kErrorReply, ownTime, "refused", kPassword);
        if (command == dev32::kSetValue)
            return plain_frames::Datagram(command + dev32::kAckReply, ownTime, Bytes{}, kPassword);
        if (command == dev32::kBlocksDoMbTransaction)
            return plain_frames::Datagram(command + dev32::kDataReply, ownTime, LineAnswer(request),
                                          kPassword);
        return plain_frames::Datagram(command + dev32::kDataReply, ownTime,
                                      Bytes(request.begin() + 32, request.end()), kPassword);
    }

    void Serve() {
        int served = 0;
        Bytes last;
        Bytes withheld;
        while (!stop_) {
            auto datagram = peer_.Receive(50);
            if (!datagram) continue;
            const Bytes request = plain_frames::OpenRequest(datagram->bytes, kPassword);
            if (request.empty()) continue;
            const int number = ++served;
            const uint16_t to = datagram->fromPort;
            const Bytes own = Answer(request, number);
            if (script_.habit == Habit::kEachReplyTwiceBeforeTheNext && !last.empty()) peer_.SendTo(to, last);
            const bool late = !withheld.empty() && script_.habit != Habit::kLateNeverComes;
            if (late && script_.habit == Habit::kLateThenOwn) peer_.SendTo(to, withheld);
            if (script_.withheld.count(number)) {
                withheld = own;
                continue;
            }
            // Its own answer takes the controller a while, as one asked on its line does.
            std::this_thread::sleep_for(kAnswerLatency);
            peer_.SendTo(to, own);
            if (script_.habit == Habit::kEachReplyTwiceAtOnce) peer_.SendTo(to, own);
            if (late && script_.habit == Habit::kOwnThenLate) peer_.SendTo(to, withheld);
            if (late) withheld.clear();
            last = own;
        }
    }

    Script script_;
    udptest::RawUdpPeer peer_;
    uint64_t built_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Outcome {
    int wrong = 0;
    std::map<int, std::string> failures;  // request number: error text
};

std::unique_ptr<Dev32IntfImpl> Connect(const OwnClockController& controller) {
    auto intf = std::make_unique<Dev32IntfImpl>();
    intf->SetTransport(CreateDEV32Net("127.0.0.1", controller.Port(), new netctl_bench::LoopbackSocket(false),
                                      kPassword.c_str(), 0));
    return intf;
}

// `count` reads, each of its own register, waiting `waitMs` for each reply.
Outcome Reads(Dev32IntfImpl& intf, int count, uint32_t waitMs) {
    Outcome outcome;
    for (int request = 1; request <= count; ++request) {
        const std::string asked = "register " + std::to_string(100 + request);
        const char* err = nullptr;
        if (!intf.SendCmdPayloadGetReply(dev32::kGetValue, asked.c_str(),
                                         static_cast<uint32_t>(asked.size() + 1), waitMs, &err)) {
            outcome.failures[request] = err;
            continue;
        }
        std::lock_guard<std::recursive_mutex> hold(intf.CommandLock());
        const auto* got = reinterpret_cast<const char*>(intf.Reply().Payload());
        if (asked != std::string(got, strnlen(got, intf.Reply().PayloadLength()))) ++outcome.wrong;
    }
    return outcome;
}

TEST(Dev32RepeatedReply, AReplySentAgainIsNeverTakenForTheNextReadsAnswer) {
    for (Habit habit : {Habit::kEachReplyTwiceBeforeTheNext, Habit::kEachReplyTwiceAtOnce}) {
        SCOPED_TRACE(habit == Habit::kEachReplyTwiceAtOnce ? "twice at once" : "again before the next");
        OwnClockController controller({habit, {}, {}});
        auto intf = Connect(controller);
        const Outcome outcome = Reads(*intf, 20, 2000);
        EXPECT_EQ(outcome.wrong, 0);
        EXPECT_TRUE(outcome.failures.empty()) << outcome.failures.begin()->second;
    }
}

TEST(Dev32RepeatedReply, AWriteAcknowledgedTwiceLeavesTheNextRefusedWriteRefused) {
    Script script{Habit::kEachReplyTwiceBeforeTheNext, {}, {2, 4, 6, 8, 10}};
    OwnClockController controller(script);
    auto intf = Connect(controller);
    for (int request = 1; request <= 10; ++request) {
        SCOPED_TRACE(request);
        const uint8_t value[4] = {static_cast<uint8_t>(request), 0, 0, 0};
        const char* err = nullptr;
        const bool done = intf->SendCmdPayloadAck(dev32::kSetValue, value, sizeof value, 2000, &err);
        EXPECT_EQ(done, !script.refused.count(request)) << (done ? "" : err);
        if (!done) {
            EXPECT_EQ(intf->LastErrorReply(), "refused") << err;
        }
    }
}

// Reads 5 and 12 get no answer in their time; the controller sends it when the next read comes.
// Which of the two replies then answers that read cannot be told: it fails, and no read is wrong.
TEST(Dev32RepeatedReply, ALateReplyIsNeverTakenForTheNextReadsAnswer) {
    for (Habit habit : {Habit::kLateThenOwn, Habit::kOwnThenLate, Habit::kLateNeverComes}) {
        SCOPED_TRACE(static_cast<int>(habit));
        OwnClockController controller({habit, {5, 12}, {}});
        auto intf = Connect(controller);
        Outcome outcome = Reads(*intf, 20, 1000);
        EXPECT_EQ(outcome.wrong, 0);
        std::set<int> failed;
        for (const auto& [request, text] : outcome.failures) failed.insert(request);
        const std::set<int> expected =
            habit == Habit::kLateNeverComes ? std::set<int>{5, 12} : std::set<int>{5, 6, 12, 13};
        EXPECT_EQ(failed, expected);
        EXPECT_NE(outcome.failures[5].find("Timeout"), std::string::npos) << outcome.failures[5];
        if (habit != Habit::kLateNeverComes) {
            EXPECT_NE(outcome.failures[6].find("Two replies came"), std::string::npos) << outcome.failures[6];
        }
    }
}

// What a program or a scan reads through the controller goes the same way: registers of a device on
// its line, each reply sent again before the next request's, and one answer that comes late.
TEST(Dev32RepeatedReply, RegistersReadThroughTheControllerAreNeverAnotherReadsValue) {
    for (Habit habit : {Habit::kEachReplyTwiceBeforeTheNext, Habit::kLateThenOwn, Habit::kOwnThenLate}) {
        SCOPED_TRACE(static_cast<int>(habit));
        OwnClockController controller({habit, {habit == Habit::kEachReplyTwiceBeforeTheNext ? 0 : 4}, {}});
        auto intf = Connect(controller);
        ESP32ovNetImpl net(intf.get());
        int wrong = 0;
        std::set<int> failed;
        for (int read = 1; read <= 10; ++read) {
            const uint16_t reg = static_cast<uint16_t>(300 + read);
            const uint8_t pdu[] = {0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00,
                                   0x01};
            std::unique_ptr<MBResult> result(net.Transact(2, pdu, sizeof pdu, 1, 0));
            if (result->Status() != kMBComplete) {
                failed.insert(read);
                continue;
            }
            ASSERT_EQ(result->PduLength(), 4);
            wrong += (result->Pdu()[2] << 8 | result->Pdu()[3]) != LineValueOf(reg) ? 1 : 0;
        }
        EXPECT_EQ(wrong, 0);
        const std::set<int> expected =
            habit == Habit::kEachReplyTwiceBeforeTheNext ? std::set<int>{} : std::set<int>{4, 5};
        EXPECT_EQ(failed, expected);
    }
}

// Through the cloud relay a command that got no answer is sent once more, but not for a job that was
// stopped by then. The controller never answers.
TEST(Dev32RepeatedReply, ARelayedCommandIsNotSentAgainAfterAStop) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "not stopped (control)");
        udptest::RawUdpPeer controller;
        WaitableEvent jobStop(true, stop);
        Dev32IntfImpl intf;
        intf.SetTransport(CreateDEV32Net("127.0.0.1", controller.Port(),
                                         new netctl_bench::LoopbackSocket(true), kPassword.c_str(), 0));
        const char* err = nullptr;
        {
            RequestStopScope scope(&jobStop);
            EXPECT_FALSE(intf.SendCmdGetReply(dev32::kGetCloudName, 300, &err));
        }
        // What the command sent is in the controller's socket by the time it returned.
        int sent = 0;
        while (controller.Receive(0)) ++sent;
        EXPECT_EQ(sent, stop ? 1 : 2);
    }
}

}  // namespace repeated_reply_test
