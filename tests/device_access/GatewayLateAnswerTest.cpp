// A Modbus TCP gateway written here, in front of a device that answers some reads late: the gateway
// gives up on it itself (exception 0x0B), and the device's late answer then reaches it while it
// works on the next request, whose id it puts on that answer. The late answer goes out when the next
// request arrives, before or after that request's own answer, in a write of its own or joined to
// it, so no row hangs on the scheduler. No read ever gets another read's value.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "device_access/GatewayNet.h"
#include "device_access/StoppableNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/LoopbackServer.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum class LateAnswer {
    kBeforeTheNextOwn,  // in a write of its own, first
    kAfterTheNextOwn,   // in a write of its own, after the next request's answer
    kJoinedBeforeOwn,   // both in one write
    kNever,             // the device never answers it
};

// Register r holds 1000 + r.
uint16_t ValueOf(uint16_t reg) {
    return static_cast<uint16_t>(1000 + reg);
}

// The answer to a read of as many registers as the request asks.
Bytes ReadAnswer(const Bytes& request) {
    const uint16_t first = static_cast<uint16_t>(request[8] << 8 | request[9]);
    const uint8_t count = request[11];
    Bytes answer{0x03, static_cast<uint8_t>(2 * count)};
    for (uint16_t reg = first; reg < first + count; ++reg) {
        const uint16_t value = ValueOf(reg);
        answer.insert(answer.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
    }
    return answer;
}

Bytes WithIdOf(Bytes frame, const Bytes& request) {
    frame[0] = request[0];
    frame[1] = request[1];
    return frame;
}

class LateDeviceGateway : public LoopbackServer {
public:
    // Reads of the `late` registers get exception 0x0B.
    LateDeviceGateway(LateAnswer habit, std::set<uint16_t> late) : habit_(habit), late_(std::move(late)) {}
    ~LateDeviceGateway() override { Stop(); }
    int Requests() const { return requests_.load(); }
    // Called on the gateway's thread just before it sends a late answer.
    std::function<void()> beforeLateAnswer;

private:
    bool Serve(int fd) override {
        uint8_t buffer[1024];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            pending_.erase(fd);
            return false;
        }
        Bytes& pending = pending_[fd];
        pending.insert(pending.end(), buffer, buffer + n);
        while (pending.size() >= 7) {
            const size_t total = 6 + static_cast<size_t>(pending[4] << 8 | pending[5]);
            if (pending.size() < total) break;
            const Bytes request(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(total));
            if (!Answer(fd, request)) return false;
        }
        return true;
    }

    bool Answer(int fd, const Bytes& request) {
        ++requests_;
        const Bytes own = ScriptedTcpPeer::ReplyTo(request, ReadAnswer(request));
        const Bytes late = lateAnswer_.empty() ? Bytes{} : WithIdOf(lateAnswer_, request);
        lateAnswer_.clear();
        if (late_.count(static_cast<uint16_t>(request[8] << 8 | request[9]))) {
            if (habit_ != LateAnswer::kNever) lateAnswer_ = own;
            return Send(fd, ScriptedTcpPeer::ReplyTo(request, {0x83, 0x0B}));
        }
        if (late.empty()) return Send(fd, own);
        if (beforeLateAnswer) beforeLateAnswer();
        switch (habit_) {
            case LateAnswer::kBeforeTheNextOwn:
                return Send(fd, late) && Send(fd, own);
            case LateAnswer::kAfterTheNextOwn:
                return Send(fd, own) && Send(fd, late);
            case LateAnswer::kJoinedBeforeOwn: {
                Bytes joined = late;
                joined.insert(joined.end(), own.begin(), own.end());
                return Send(fd, joined);
            }
            case LateAnswer::kNever:
                break;
        }
        return Send(fd, own);
    }

    static bool Send(int fd, const Bytes& bytes) {
        return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    LateAnswer habit_;
    std::set<uint16_t> late_;
    std::map<int, Bytes> pending_;
    Bytes lateAnswer_;  // with the id of the request it answers
    std::atomic<int> requests_{0};
};

struct Reads {
    int wrong = 0;
    std::set<int> failed;  // reads (from 1) without a value
};

// Read n asks for register 40 + n.
uint16_t RegisterOfRead(int read) {
    return static_cast<uint16_t>(40 + read);
}

Reads ReadRegisters(ovNet& net, int count) {
    Reads reads;
    for (int read = 1; read <= count; ++read) {
        const uint16_t reg = RegisterOfRead(read);
        const uint8_t pdu[] = {0x03, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00, 0x01};
        std::unique_ptr<MBResult> result(net.Transact(1, pdu, sizeof pdu, 1, 0));
        if (result->Status() != kMBComplete || result->PduLength() != 4 || result->Pdu()[0] != 0x03) {
            reads.failed.insert(read);
            continue;
        }
        const uint16_t value = static_cast<uint16_t>(result->Pdu()[2] << 8 | result->Pdu()[3]);
        if (value != ValueOf(reg)) ++reads.wrong;
    }
    return reads;
}

TEST(GatewayLateAnswer, TheDevicesLateAnswerUnderTheNextId) {
    for (LateAnswer habit : {LateAnswer::kBeforeTheNextOwn, LateAnswer::kAfterTheNextOwn,
                             LateAnswer::kJoinedBeforeOwn, LateAnswer::kNever}) {
        SCOPED_TRACE(static_cast<int>(habit));
        LateDeviceGateway gateway(habit, {RegisterOfRead(5), RegisterOfRead(12)});
        ASSERT_TRUE(gateway.Start());
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure("127.0.0.1", gateway.Port());
        const Reads reads = ReadRegisters(*net, 20);
        EXPECT_EQ(reads.wrong, 0);
        // Only the reads the gateway gave up on fail; the one after each is asked again.
        EXPECT_EQ(reads.failed, (std::set<int>{5, 12}));
    }
}

// A run of devices the gateway says did not answer (a scan over absent addresses) costs no time more:
// a "did not answer" is no late answer and is not held. The clock here never moves, so a held reply
// would keep its read waiting.
TEST(GatewayLateAnswer, TheGatewaysDidNotAnswerIsNotHeld) {
    LateDeviceGateway gateway(LateAnswer::kNever, {RegisterOfRead(3), RegisterOfRead(4), RegisterOfRead(5),
                                                   RegisterOfRead(6), RegisterOfRead(7), RegisterOfRead(8)});
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", gateway.Port());
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::future<Reads> reads = std::async(std::launch::async, [&] { return ReadRegisters(*net, 8); });
    // Only a watchdog: the reads need no time to pass.
    EXPECT_EQ(reads.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "a reply was held";
    // A held reply is let go by moving the time while it waits.
    while (reads.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) clock.Advance(1000);
    const Reads outcome = reads.get();
    EXPECT_EQ(outcome.wrong, 0);
    EXPECT_EQ(outcome.failed, (std::set<int>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(clock.SteadyMs(), 0u);
}

// A stop pressed while a late answer is on its way: the read after the 0x0B keeps the answer that
// fits it (one register wider, which the late answer does not fit), and no request goes out after.
TEST(GatewayLateAnswer, NoRequestGoesOutAfterAStop) {
    LateDeviceGateway gateway(LateAnswer::kAfterTheNextOwn, {RegisterOfRead(2)});
    StoppableNet* stoppable = nullptr;
    gateway.beforeLateAnswer = [&] { stoppable->Stop(); };
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", gateway.Port());
    StoppableNet job(net.get());
    stoppable = &job;
    const Reads reads = ReadRegisters(job, 5);
    EXPECT_EQ(reads.wrong, 0);
    EXPECT_EQ(reads.failed, (std::set<int>{2, 4, 5}));
    EXPECT_EQ(gateway.Requests(), 3) << "a request went out after the stop";
}

}  // namespace
