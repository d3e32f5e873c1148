#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tools/tools_src/CThread.h"

namespace {

using namespace std::chrono_literals;

// Records the clock at each Run and "works" for workMs by moving the manual clock.
class TimedWorker : public CThread {
public:
    TimedWorker(ManualClock& clock, uint32_t workMs) : clock_(clock), workMs_(workMs) {}
    ~TimedWorker() override { FinishThread(); }
    uint32_t Run() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            starts_.push_back(clock_.SteadyMs());
        }
        clock_.Advance(workMs_);
        return 1;
    }
    std::vector<uint64_t> Starts() {
        std::lock_guard<std::mutex> guard(lock_);
        return starts_;
    }

private:
    ManualClock& clock_;
    const uint32_t workMs_;
    std::mutex lock_;
    std::vector<uint64_t> starts_;
};

constexpr uint64_t kStepMs = 2;

// Advances the clock in small steps, while the worker waits, until `runs` passes were recorded;
// returns the gaps between them (none when the passes do not come within 20 real seconds).
std::vector<uint64_t> GapsAfterRuns(ManualClock& clock, TimedWorker& worker, size_t runs) {
    // Moving the time only while the worker waits keeps the time its pass starts at and the time its
    // Run records together; a step can still land between the two, so a gap may read one step short.
    for (int tries = 0; worker.Starts().size() < runs; ++tries) {
        if (tries == 20000) {
            ADD_FAILURE() << worker.Starts().size() << " of " << runs << " passes came";
            return {};
        }
        if (clock.Waited()) clock.Advance(kStepMs);
        std::this_thread::sleep_for(1ms);
    }
    const std::vector<uint64_t> starts = worker.Starts();
    std::vector<uint64_t> gaps;
    for (size_t i = 1; i < runs; ++i) gaps.push_back(starts[i] - starts[i - 1]);
    return gaps;
}

TEST(CThread, PeriodCountsFromTheStartOfEachPass) {
    const struct {
        uint32_t workMs;
        uint64_t gapMs;
    } cases[] = {{30, 100}, {150, 150}};
    for (const auto& c : cases) {
        ManualClock clock;
        ScopedActiveClock active(clock);
        TimedWorker worker(clock, c.workMs);
        ASSERT_TRUE(worker.StartThread("worker", 8192, 100, 0));
        for (uint64_t gap : GapsAfterRuns(clock, worker, 5)) {
            EXPECT_GE(gap + kStepMs, c.gapMs) << "work " << c.workMs;
            EXPECT_LE(gap, c.gapMs + 20) << "work " << c.workMs;
        }
        worker.StopThread();
        EXPECT_FALSE(worker.ThreadAlive());
    }
}

class CountingThread : public CThread {
public:
    explicit CountingThread(uint32_t stopAfter = 0) : stopAfter_(stopAfter) {}
    ~CountingThread() override { FinishThread(); }
    uint32_t Run() override {
        const uint32_t n = ++runs;
        std::this_thread::sleep_for(1ms);
        return (stopAfter_ != 0 && n >= stopAfter_) ? 0 : 1;
    }
    std::atomic<uint32_t> runs{0};

private:
    const uint32_t stopAfter_;
};

TEST(CThread, StartsStopsAndRestartsInOrder) {
    CountingThread thread;
    EXPECT_FALSE(thread.ThreadAlive());
    EXPECT_TRUE(thread.EndThread()) << "stopping a stopped object returns at once";

    ASSERT_TRUE(thread.StartThread("counter", 9999, 0, 0));
    EXPECT_TRUE(thread.IsRunning());
    ASSERT_TRUE(EventuallyTrue([&] { return thread.runs.load() >= 3; }));
    const uint32_t firstId = thread.ThreadId();

    ASSERT_TRUE(thread.StartThread("counter", 9999, 0, 0)) << "a restart ends the running thread first";
    // The start waits until the new thread has taken its id: a restart that kept the old thread
    // would still show the old one.
    EXPECT_NE(thread.ThreadId(), 0u);
    EXPECT_NE(thread.ThreadId(), firstId);
    const uint32_t runsAtRestart = thread.runs.load();
    EXPECT_TRUE(EventuallyTrue([&] { return thread.runs.load() > runsAtRestart; })) << "the new thread runs";

    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.ThreadAlive());
    const uint32_t runsAtStop = thread.runs.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(thread.runs.load(), runsAtStop) << "no Run after StopThread returned";
}

TEST(CThread, RunReturningZeroEndsTheThread) {
    CountingThread thread(3);
    ASSERT_TRUE(thread.StartThread("three", 0, 0, 0));
    ASSERT_TRUE(EventuallyTrue([&] { return !thread.ThreadAlive(); }));
    EXPECT_EQ(thread.runs.load(), 3u);
    EXPECT_FALSE(thread.IsRunning());
    // On a clock that does not move, ending the ended thread returns only if it waits for nothing.
    ManualClock clock;
    ScopedActiveClock active(clock);
    auto ended = std::async(std::launch::async, [&] { return thread.EndThread(); });
    const bool atOnce = ended.wait_for(5s) == std::future_status::ready;
    if (!atOnce) clock.Advance(60000);  // past the end's wait, so that the test goes on to report it
    EXPECT_TRUE(atOnce) << "ending a thread that had ended waited";
    EXPECT_TRUE(ended.get());
}

class SelfStopping : public CThread {
public:
    ~SelfStopping() override { FinishThread(); }
    uint32_t Run() override {
        ++runs;
        StopThread();
        return 1;
    }
    std::atomic<int> runs{0};
};

TEST(CThread, RunThatStopsItsOwnThreadEndsAtOnce) {
    SelfStopping thread;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(thread.StartThread("self", 0, 0, 0));
    ASSERT_TRUE(EventuallyTrue([&] { return !thread.ThreadAlive(); }, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(thread.runs.load(), 1);
}

// A Run that ignores the stop event until the test releases it, then writes to its own members.
class StubbornThread : public CThread {
public:
    ~StubbornThread() override { FinishThread(); }
    uint32_t Run() override {
        entered = true;
        while (!released) std::this_thread::sleep_for(1ms);
        for (int& value : afterRelease) value = 7;  // touches the object after the stop timed out
        finished = true;
        return 0;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
    std::atomic<bool> finished{false};
    std::vector<int> afterRelease = std::vector<int>(64, 0);
};

TEST(CThread, ThreadThatWillNotStopIsLoggedAndNothingIsFreedUnderIt) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    auto* thread = new StubbornThread;
    ASSERT_TRUE(thread->StartThread("stubborn", 0, 0, 0));
    ASSERT_TRUE(EventuallyTrue([&] { return thread->entered.load(); }));

    auto end = std::async(std::launch::async, [&] { return thread->EndThread(); });
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return end.wait_for(0ms) == std::future_status::ready; }, 100, 5000, 1));
    EXPECT_FALSE(end.get()) << "the 5000 ms wait ran out";
    EXPECT_TRUE(thread->ThreadAlive());
    EXPECT_FALSE(thread->IsRunning());

    auto destroy = std::async(std::launch::async, [&] { delete thread; });
    // Six seconds of the clock do not end the wait either: moved while a thread waits on the clock, for at
    // most a second of real time (the wait may be a join, which nothing on the clock ends).
    const uint64_t sixSecondsOn = clock.SteadyMs() + 6000;
    const auto realEnd = std::chrono::steady_clock::now() + 1s;
    AdvanceUntil(
        clock, [&] { return clock.SteadyMs() >= sixSecondsOn || std::chrono::steady_clock::now() > realEnd; },
        100, 5000, 1);
    EXPECT_EQ(destroy.wait_for(100ms), std::future_status::timeout) << "the object waits for its thread";
    thread->released = true;
    EXPECT_EQ(destroy.wait_for(5s), std::future_status::ready);
}

}  // namespace
