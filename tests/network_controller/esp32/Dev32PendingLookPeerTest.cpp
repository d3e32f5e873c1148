// A reply wait whose time is up on a manual clock still looks for a datagram that came and has not been
// handed on yet: the look takes a reply that lags in the receive thread, and a clock that stands still
// after the move does not keep it looking.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "network_controller/esp32/DEV32Net.h"
#include "tests/network_controller/esp32/LaggingReceiveSocket.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/WaitedOutCall.h"
#include "tests/support/clock/ManualClock.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::Bench;
using netctl_bench::Fault;
using netctl_bench::LaggingReceiveSocket;
using netctl_bench::WaitOut;

constexpr uint32_t kStatusReadMs = 2000;

// A loopback socket that says, each time it is asked, that a datagram is still being handed on: a
// stream of datagrams that never stops.
class EverDeliveringSocket : public netctl_bench::LoopbackSocket {
public:
    explicit EverDeliveringSocket(std::shared_ptr<std::atomic<int>> asked)
        : LoopbackSocket(false), asked_(std::move(asked)) {}
    bool DeliveryPending() override {
        ++*asked_;
        return true;
    }

private:
    std::shared_ptr<std::atomic<int>> asked_;
};

TEST(Dev32PendingLook, AReplyHeldInTheReceiveThreadIsTakenAfterTheClockPassedTheWait) {
    // The clock outlives the bench: the sockets' threads may still look at it until they end.
    ManualClock clock;
    Bench bench;
    auto seen = std::make_shared<LaggingReceiveSocket::Seen>();
    bench.intf.SetTransport(
        CreateDEV32Net("127.0.0.1", bench.sim->Port(), new LaggingReceiveSocket(1, seen), "", 0));
    ScopedActiveClock active(clock);
    const auto held = [&seen] {
        std::lock_guard<std::mutex> hold(seen->lock);
        return seen->held;
    };
    const char* err = nullptr;
    uint64_t time = 0;
    // The reply has come and is held when the clock passes the wait's end, and stands still after.
    EXPECT_TRUE(WaitOut(
        clock, [&] { return bench.intf.GetRTC(&time, &err); }, kStatusReadMs, held))
        << err;
    std::lock_guard<std::mutex> hold(seen->lock);
    EXPECT_TRUE(seen->askedFor) << "the wait ended without looking for the reply being handed on";
}

TEST(Dev32PendingLook, DatagramsThatNeverStopComingEndTheLookWhileTheClockStandsStill) {
    // The clock outlives the bench: the sockets' threads may still look at it until they end.
    ManualClock clock;
    Bench bench;
    bench.sim->SetFault(Fault(NetCtlFault::kSilent));
    auto asked = std::make_shared<std::atomic<int>>(0);
    bench.intf.SetTransport(
        CreateDEV32Net("127.0.0.1", bench.sim->Port(), new EverDeliveringSocket(asked), "", 0));
    ScopedActiveClock active(clock);
    const char* err = nullptr;
    uint64_t time = 0;
    EXPECT_FALSE(WaitOut(
        clock, [&] { return bench.intf.GetRTC(&time, &err); }, kStatusReadMs));
    EXPECT_STREQ(err, "GET_RTC:Timeout");
    EXPECT_GT(asked->load(), 0) << "the wait ended without looking for a datagram being handed on";
}

}  // namespace
