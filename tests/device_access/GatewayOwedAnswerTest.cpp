// Modbus TCP gateways written here as serial bridges are: in front of a device that answers some reads
// after the gateway gave up on them (exception 0x0B), each with its own habit for the late answer that
// then reaches its serial port. Register r holds r*7+3, so a value taken from another request shows.
// Every row counts wrong values, good reads and writes reported failed, and the requests the transport
// added; the transport's clock never moves, so a reply it held to see what follows would never end.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device_access/GatewayNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/LoopbackServer.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"

namespace gateway_owed_answer {
namespace {

using Bytes = std::vector<uint8_t>;

// What the gateway does with the frames its serial port holds when a request comes.
enum class Habit {
    kOnePerRequest,  // hands over the oldest and forgets the rest: the request's own answer is lost
    kAllInOrder,     // hands over every one, oldest first
    kOneBehind,      // hands over the oldest and keeps the rest for the next request
};

struct BridgeCase {
    const char* name;
    Habit habit;
    bool deviceLate;          // the device answers the late reads after the gateway gave up
    bool lateAnswerComes;     // ... and that answer reaches the gateway later
    bool exceptionTwice;      // the gateway sends its 0x0B twice
    int writeDelayMs;         // how much longer the gateway takes to answer a write
    int extraRequestsAtMost;  // requests the transport may add to the 20 asked
    // Registers 2k and 2k+1 hold the same value: a read one answer behind may read right by chance.
    bool pairsHoldOneValue = false;
};
void PrintTo(const BridgeCase& c, std::ostream* out) {
    *out << c.name;
}

uint16_t ValueOf(uint16_t reg, bool pairsHoldOneValue) {
    if (pairsHoldOneValue) reg &= ~1u;
    return static_cast<uint16_t>(reg * 7 + 3);
}
uint16_t RegisterOf(const Bytes& request) {
    return static_cast<uint16_t>(request[8] << 8 | request[9]);
}
Bytes Pdu(const Bytes& frame) {
    return Bytes(frame.begin() + 7, frame.end());
}

class SerialBridge : public LoopbackServer {
public:
    explicit SerialBridge(const BridgeCase& c) : case_(c) {}
    ~SerialBridge() override { Stop(); }
    // Registers the device answers after the gateway gave up.
    std::set<uint16_t> lateRegisters;
    // Registers the gateway leaves unanswered (it has no time-out of its own shorter than ours); the
    // device answers them late.
    std::set<uint16_t> silentRegisters;
    int Requests() const { return requests_.load(); }
    // Writes that reached the device, by register.
    std::map<uint16_t, uint16_t> Written() {
        std::lock_guard<std::mutex> guard(lock_);
        return written_;
    }

private:
    bool Serve(int fd) override {
        uint8_t buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.insert(pending_.end(), buffer, buffer + n);
        while (pending_.size() >= 7) {
            const size_t total = 6 + static_cast<size_t>(pending_[4] << 8 | pending_[5]);
            if (pending_.size() < total) break;
            const Bytes request(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
            if (!Answer(fd, request)) return false;
        }
        return true;
    }

    // The device's own answer: a read's value, a write's echo (the write done).
    Bytes DeviceAnswer(const Bytes& request) {
        const Bytes pdu = Pdu(request);
        if (pdu[0] == 0x06) {
            std::lock_guard<std::mutex> guard(lock_);
            written_[RegisterOf(request)] = static_cast<uint16_t>(pdu[3] << 8 | pdu[4]);
            return pdu;
        }
        const uint16_t value = ValueOf(RegisterOf(request), case_.pairsHoldOneValue);
        return {0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    }

    bool Answer(int fd, const Bytes& request) {
        ++requests_;
        // The late answer reached the serial port after the gateway answered the request before.
        if (!lateAnswer_.empty()) inHand_.push_back(lateAnswer_);
        lateAnswer_.clear();
        const Bytes own = DeviceAnswer(request);
        if (silentRegisters.count(RegisterOf(request))) {
            lateAnswer_ = own;
            return true;
        }
        const bool late = case_.deviceLate && Pdu(request)[0] == 0x03 && lateRegisters.count(RegisterOf(request));
        if (late) {
            if (case_.lateAnswerComes) lateAnswer_ = own;
        } else {
            inHand_.push_back(own);
        }
        if (Pdu(request)[0] == 0x06 && case_.writeDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(case_.writeDelayMs));
        Bytes out;
        if (inHand_.empty()) {
            const Bytes gaveUp = ScriptedTcpPeer::ReplyTo(request, {static_cast<uint8_t>(0x80 | Pdu(request)[0]), 0x0B});
            out = gaveUp;
            if (case_.exceptionTwice) out.insert(out.end(), gaveUp.begin(), gaveUp.end());
        } else if (case_.habit == Habit::kAllInOrder) {
            for (const Bytes& frame : inHand_) {
                const Bytes reply = ScriptedTcpPeer::ReplyTo(request, frame);
                out.insert(out.end(), reply.begin(), reply.end());
            }
            inHand_.clear();
        } else {
            out = ScriptedTcpPeer::ReplyTo(request, inHand_.front());
            inHand_.pop_front();
            if (case_.habit == Habit::kOnePerRequest) inHand_.clear();
        }
        return send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    }

    const BridgeCase case_;
    Bytes pending_;
    std::deque<Bytes> inHand_;  // device frames the serial port holds
    Bytes lateAnswer_;          // on its way from the device
    std::atomic<int> requests_{0};
    std::mutex lock_;
    std::map<uint16_t, uint16_t> written_;
};

struct Tally {
    int wrong = 0;         // a value or echo of another request taken
    int failedReads = 0;   // a read the device answered in time without a value
    int failedWrites = 0;  // a write that reached the device reported not done
    int gaveUp = 0;        // reads answered 0x0B
};

// Twenty requests to unit 1: every third a read the device answers late, a write right after each
// of the first three of them, reads of other registers otherwise.
constexpr int kRequests = 20;
bool IsWrite(int n) {
    return n % 6 == 4;
}
uint16_t RegisterOfRequest(int n) {
    return static_cast<uint16_t>(40 + n);
}

Tally RunRequests(ovNet& net, SerialBridge& gateway, bool pairsHoldOneValue = false) {
    Tally tally;
    for (int n = 1; n <= kRequests; ++n) {
        const uint16_t reg = RegisterOfRequest(n);
        const uint16_t value = ValueOf(reg, pairsHoldOneValue);
        const uint8_t function = IsWrite(n) ? 0x06 : 0x03;
        const Bytes pdu = IsWrite(n) ? Bytes{function, 0x00, static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                                             static_cast<uint8_t>(value)}
                                     : Bytes{function, 0x00, static_cast<uint8_t>(reg), 0x00, 0x01};
        std::unique_ptr<MBResult> result(net.Transact(1, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        const bool complete = result->Status() == kMBComplete;
        const Bytes got = complete ? Bytes(result->Pdu(), result->Pdu() + result->PduLength()) : Bytes{};
        if (IsWrite(n)) {
            if (complete && got != pdu) ++tally.wrong;
            if (!complete && gateway.Written().count(reg)) ++tally.failedWrites;
            continue;
        }
        if (!complete && gateway.silentRegisters.count(reg)) continue;
        if (got == Bytes{0x83, 0x0B}) {
            ++tally.gaveUp;
            if (!gateway.lateRegisters.count(reg)) ++tally.failedReads;
        } else if (got.size() == 4 && got[0] == 0x03) {
            if ((got[2] << 8 | got[3]) != value) ++tally.wrong;
        } else {
            ++tally.failedReads;
            ADD_FAILURE() << "read " << n << ": " << result->ErrorText();
        }
    }
    return tally;
}

class GatewayOwedAnswer : public ::testing::TestWithParam<BridgeCase> {};

TEST_P(GatewayOwedAnswer, NoValueOfAnotherRequestAndNoGoodAnswerLost) {
    const BridgeCase& c = GetParam();
    SerialBridge gateway(c);
    for (int n = 3; n <= kRequests; n += 3) gateway.lateRegisters.insert(RegisterOfRequest(n));
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", gateway.Port());
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::future<Tally> run = std::async(std::launch::async, [&] { return RunRequests(*net, gateway, c.pairsHoldOneValue); });
    // Only a watchdog: no request needs time to pass. A wait on the clock is let go by moving it.
    EXPECT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a reply was held";
    while (run.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) clock.Advance(1000);
    const Tally tally = run.get();
    EXPECT_EQ(clock.SteadyMs(), 0u) << "the transport waited on its clock";

    const int extra = gateway.Requests() - kRequests;
    std::cout << c.name << ": " << tally.wrong << " wrong, " << tally.failedReads << " good reads and "
              << tally.failedWrites << " writes failed, " << tally.gaveUp << " 0x0B, " << extra
              << " requests added\n";
    EXPECT_EQ(tally.wrong, 0);
    EXPECT_EQ(tally.failedReads, 0);
    EXPECT_EQ(tally.failedWrites, 0);
    EXPECT_EQ(gateway.Written().size(), 3u) << "a write did not reach the device";
    // Reads the gateway gave up on: those of the late registers, until a gateway one answer behind
    // has a frame in hand for each request.
    if (c.deviceLate && c.habit != Habit::kOneBehind) {
        EXPECT_EQ(tally.gaveUp, 6);
    }
    if (!c.deviceLate) {
        EXPECT_EQ(tally.gaveUp, 0);
    }
    EXPECT_LE(extra, c.extraRequestsAtMost);
}

INSTANTIATE_TEST_SUITE_P(
    GatewayNet, GatewayOwedAnswer,
    ::testing::Values(
        // After each 0x0B: the read asked twice (2 more), twice again until two reads agree, the
        // write after a read sent ahead (1 more).
        BridgeCase{"OneReplyPerRequest", Habit::kOnePerRequest, true, true, false, 0, 12},
        BridgeCase{"LateThenOwn", Habit::kAllInOrder, true, true, false, 0, 12},
        BridgeCase{"LateThenOwnAfterTwoExceptions", Habit::kAllInOrder, true, true, true, 0, 12},
        BridgeCase{"OneReplyPerRequestAfterTwoExceptions", Habit::kOnePerRequest, true, true, true, 0, 12},
        // Every read asked twice from the first 0x0B on, every write with a read before and after.
        BridgeCase{"OneAnswerBehind", Habit::kOneBehind, true, true, false, 0, 24},
        BridgeCase{"OneAnswerBehindPairsHoldingOneValue", Habit::kOneBehind, true, true, false, 0, 24, true},
        BridgeCase{"ExceptionWithoutALateAnswer", Habit::kOnePerRequest, true, false, false, 0, 12},
        BridgeCase{"WellBehaved", Habit::kOnePerRequest, false, false, false, 0, 0},
        BridgeCase{"WellBehavedWritesSlower", Habit::kOnePerRequest, false, false, false, 30, 0},
        BridgeCase{"OneReplyPerRequestWritesSlower", Habit::kOnePerRequest, true, true, false, 30, 12}),
    [](const ::testing::TestParamInfo<BridgeCase>& info) { return std::string(info.param.name); });

// Our own reply time-out is a sign too: the gateway, without a time-out of its own, hands the device's
// late answer to the next request, which goes out on a new connection. The clock moves once, by the
// reply time-out, while the transport waits for the read that the gateway leaves unanswered.
TEST(GatewayOwedAnswerAfterOurTimeOut, NoValueOfAnotherRequest) {
    for (Habit habit : {Habit::kOnePerRequest, Habit::kAllInOrder, Habit::kOneBehind}) {
        SCOPED_TRACE(static_cast<int>(habit));
        SerialBridge gateway({"", habit, false, false, false, 0, 0});
        constexpr int kSilentRequest = 5;
        gateway.silentRegisters.insert(RegisterOfRequest(kSilentRequest));
        ASSERT_TRUE(gateway.Start());
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", gateway.Port());
        ManualClock clock;
        ScopedActiveClock active(clock);
        std::future<Tally> run = std::async(std::launch::async, [&] { return RunRequests(*net, gateway); });
        // The gateway has the request it leaves unanswered, and the transport waits for its reply.
        ASSERT_TRUE(EventuallyTrue([&] { return gateway.Requests() >= kSilentRequest && clock.Waited(); }, 60000));
        ASSERT_EQ(gateway.Requests(), kSilentRequest);
        clock.Advance(5000);
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const Tally tally = run.get();
        EXPECT_EQ(clock.SteadyMs(), 5000u);
        EXPECT_EQ(tally.wrong, 0);
        EXPECT_EQ(tally.failedReads, 0);
        EXPECT_EQ(tally.failedWrites, 0);
        EXPECT_EQ(gateway.Written().size(), 3u);
        EXPECT_GE(gateway.Accepted(), 2) << "the time-out did not end the connection";
    }
}

}  // namespace
}  // namespace gateway_owed_answer
