#pragma once
// A clock that only moves when the test advances it. Sleeps and timed waits on it end once the
// test has advanced past their deadline (they poll every 200 real microseconds, so no wake-up is lost).
// A thread that outlives the test (a process-wide monitor) may still be waiting on the clock when it
// goes away: the destructor ends such waits as time-outs and waits until they have left.

#include <atomic>
#include <cstdint>
#include <functional>

#include "tools/tools_src/Clock.h"

class ManualClock : public Clock {
public:
    // Starts at `fileTime` (UTC FILETIME ticks) with the steady count at 0.
    explicit ManualClock(uint64_t fileTime = kFileTimeUnixEpoch + 17000000000000000ull);
    ~ManualClock() override;

    uint64_t NowFileTime() override { return fileTime_.load(); }
    uint64_t SteadyMs() override { return steadyMs_.load(); }
    void SleepMs(uint32_t ms) override;
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override;

    // Moves both times forward by `ms`.
    void Advance(uint64_t ms);
    // Sleeps and timed waits in progress on this clock, counted once their deadline is set: a test
    // waits for a thread to be in its wait before it moves the time, and the move then counts.
    int ActiveWaits() const { return activeWaits_.load(); }
    // Runs `counted` on the waiting thread the moment its sleep or wait counts in ActiveWaits(): the
    // earliest a test that watches the count can move the time. Set it before any thread waits.
    void OnWaitCounted(std::function<void()> counted) { onWaitCounted_ = std::move(counted); }
    // Sets the wall time without moving the steady count (a clock change).
    void SetFileTime(uint64_t fileTime) { fileTime_.store(fileTime); }
    // Sets the wall time forward by `seconds` (back when negative), the steady count unmoved.
    void StepWallClock(int64_t seconds) {
        fileTime_.fetch_add(static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond);
    }

private:
    std::atomic<uint64_t> fileTime_;
    std::atomic<uint64_t> steadyMs_{0};
    std::atomic<int> activeWaits_{0};
    std::atomic<int> presentWaits_{0};  // every thread inside a sleep or wait, for the destructor
    std::atomic<bool> retired_{false};
    std::function<void()> onWaitCounted_;
};

// Installs a clock as the active one for the life of the object.
class ScopedActiveClock {
public:
    explicit ScopedActiveClock(Clock& clock) : previous_(SetActiveClock(&clock)) {}
    ~ScopedActiveClock() { SetActiveClock(previous_); }
    ScopedActiveClock(const ScopedActiveClock&) = delete;
    ScopedActiveClock& operator=(const ScopedActiveClock&) = delete;

private:
    Clock* previous_;
};

// Polls `done` every real millisecond for at most `realMs`; true once it holds.
template <typename Predicate>
bool EventuallyTrue(Predicate done, uint32_t realMs = 5000);

// Advances `clock` by `stepMs` every `realPauseMs` real milliseconds until `done` holds (at most `maxSteps`
// steps), for a wait on the clock that runs on another thread. True once it holds.
template <typename Predicate>
bool AdvanceUntil(ManualClock& clock, Predicate done, uint32_t stepMs, int maxSteps = 5000,
                  int realPauseMs = 2);

#include <chrono>
#include <thread>

template <typename Predicate>
bool AdvanceUntil(ManualClock& clock, Predicate done, uint32_t stepMs, int maxSteps, int realPauseMs) {
    for (int i = 0; i < maxSteps && !done(); ++i) {
        clock.Advance(stepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(realPauseMs));
    }
    return done();
}

template <typename Predicate>
bool EventuallyTrue(Predicate done, uint32_t realMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
