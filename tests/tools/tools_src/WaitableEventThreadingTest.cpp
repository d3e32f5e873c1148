// Events keep their waiters apart: a Set wakes only the threads waiting on that event, and waits on
// overlapping sets of events lose no wake-up.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tools/tools_src/WaitableEvent.h"

namespace {

using namespace std::chrono_literals;

// The system clock, counting how often a waiting thread looks at its condition again.
class WakeCountingClock : public Clock {
public:
    uint64_t NowFileTime() override { return SystemClock().NowFileTime(); }
    uint64_t SteadyMs() override { return SystemClock().SteadyMs(); }
    void SleepMs(uint32_t ms) override { SystemClock().SleepMs(ms); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override {
        return SystemClock().WaitFor(lock, cv, timeoutMs, [&] {
            ++looks;
            return ready();
        });
    }
    std::atomic<int> looks{0};
};

TEST(WaitableEvent, ASetWakesOnlyTheWaitersOfThatEvent) {
    WakeCountingClock clock;
    ScopedActiveClock active(clock);
    WaitableEvent waitedOn(false, false), other(false, false);
    auto waiter = std::async(std::launch::async, [&] { return WaitForEvent(&waitedOn, 20000); });
    ASSERT_TRUE(EventuallyTrue([&] { return clock.looks.load() >= 1; }));
    const int before = clock.looks.load();
    // Each Set gets a few milliseconds in which a woken waiter would look again.
    for (int i = 0; i < 50; ++i) {
        const int looks = clock.looks.load();
        other.Set();
        EventuallyTrue([&] { return clock.looks.load() != looks; }, 5);
    }
    EXPECT_LE(clock.looks.load() - before, 2) << "the waiter woke for another event's Set";
    waitedOn.Set();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_TRUE(other.IsSet());
}

// One pair of threads bounces automatic events while another thread waits on all of two events
// that two threads set at once: every Set is taken exactly once and nobody hangs.
TEST(WaitableEvent, OverlappingWaitsLoseNoWakeUp) {
    constexpr int kRounds = 1000;
    WaitableEvent stop(true, false);
    WaitableEvent ping(false, false), pong(false, false);
    WaitableEvent left(false, false), right(false, false), bothTaken(false, false);
    std::atomic<int> echoed{0}, joined{0};

    std::thread echo([&] {
        WaitableEvent* events[2] = {&stop, &ping};
        while (WaitForEvents(events, 2, false, kWaitForever) == 1) {
            ++echoed;
            pong.Set();
        }
    });
    std::thread joiner([&] {
        WaitableEvent* both[2] = {&left, &right};
        for (int i = 0; i < kRounds; ++i) {
            if (WaitForEvents(both, 2, true, 20000) != 0) return;
            ++joined;
            bothTaken.Set();
        }
    });

    auto bouncer = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.Set();
            if (WaitForEvent(&pong, 20000) != 0) return false;
        }
        return true;
    });
    auto sides = std::async(std::launch::async, [&] {
        for (int i = 0; i < kRounds; ++i) {
            std::thread second([&] { right.Set(); });
            left.Set();
            second.join();
            if (WaitForEvent(&bothTaken, 20000) != 0) return false;
        }
        return true;
    });

    const bool bounced = bouncer.wait_for(60s) == std::future_status::ready && bouncer.get();
    const bool sidesDone = sides.wait_for(60s) == std::future_status::ready && sides.get();
    stop.Set();
    echo.join();
    joiner.join();
    EXPECT_TRUE(bounced);
    EXPECT_TRUE(sidesDone);
    EXPECT_EQ(echoed.load(), kRounds);
    EXPECT_EQ(joined.load(), kRounds);
}

}  // namespace
