// Waits that spin their last stretch: they end on time and never early, and a test's clock still
// governs them.

#include "tools/tools_src/CpuSpin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/clock/ManualClock.h"

namespace cpu_spin_test {

TEST(SleepMsOnTime, EndsNoSoonerThanAsked) {
    for (const uint32_t ms : {1u, 3u, 20u}) {
        SCOPED_TRACE(ms);
        const int64_t start = SteadyNowNs();
        SleepMsOnTime(ms);
        EXPECT_GE(SteadyNowNs() - start, int64_t{ms} * 1000000);
    }
}

TEST(SleepMsOnTime, SleepsOnATestsClock) {
    ManualClock clock;
    ScopedActiveClock active{clock};
    std::atomic<bool> done{false};
    std::thread sleeper([&] {
        SleepMsOnTime(60000);
        done = true;
    });
    EXPECT_TRUE(AdvanceUntil(
        clock, [&] { return done.load(); }, 1000, 200));
    sleeper.join();
}

}  // namespace cpu_spin_test
