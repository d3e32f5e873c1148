// The test clock itself: a sleep or wait that a test sees counted ends on the next move of the time.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"

namespace {

// Every sleep and wait moves the time past its own length the moment it counts, the earliest moment a
// test that watches ActiveWaits() can: each must end, on several threads, many times over. A wait
// that read its deadline after it counted would miss the move and never end; the test then moves the
// time on until every thread is out.
TEST(ManualClock, AWaitSeenCountedEndsOnTheNextMoveOfTheTime) {
    constexpr uint32_t kWaitMs = 5;
    constexpr int kThreads = 4;
    constexpr int kRounds = 200;
    ManualClock clock;
    clock.OnWaitCounted([&] { clock.Advance(kWaitMs); });
    std::atomic<int> finished{0};
    std::vector<std::thread> sleepers;
    for (int t = 0; t < kThreads; ++t) {
        sleepers.emplace_back([&] {
            std::mutex lock;
            std::condition_variable never;
            for (int round = 0; round < kRounds; ++round) {
                clock.SleepMs(kWaitMs);
                std::unique_lock<std::mutex> guard(lock);
                clock.WaitFor(guard, never, kWaitMs, [] { return false; });
            }
            ++finished;
        });
    }
    const auto allOut = [&] { return finished == kThreads; };
    EXPECT_TRUE(EventuallyTrue(allOut, 5000))
        << kThreads - finished << " of " << kThreads
        << " threads still wait on a time that has passed: a wait counted before its deadline was set";
    EXPECT_TRUE(AdvanceUntil(clock, allOut, 1000));
    for (std::thread& sleeper : sleepers) sleeper.join();
}

}  // namespace
