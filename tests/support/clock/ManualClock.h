#pragma once
// A clock that only moves when the test advances it. Sleeps and timed waits on it end once the
// test has advanced past their deadline (they poll every 200 real microseconds, so no wake-up is lost).
// A thread that outlives the test (a process-wide monitor) may still be waiting on the clock when it
// goes away: the destructor ends such waits as time-outs and waits until they have left.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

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
    // A socket's timed receive polls the steady count: it counts as a wait too.
    void PolledWaitBegins(uint64_t deadlineMs, uint32_t timeoutMs) override;
    void PolledWaitEnds(uint64_t deadlineMs, uint32_t timeoutMs) override;

    // Moves both times forward by `ms`.
    void Advance(uint64_t ms);
    // Sleeps and timed waits in progress on this clock, counted once their deadline is set: a test
    // waits for a thread to be in its wait before it moves the time, and the move then counts.
    int ActiveWaits() const { return activeWaits_.load(); }
    // The waits in progress whose time-out lies from `shortestMs` to `longestMs` (a wait without a limit
    // has kWaitForever): tells, say, a scanner's pause from a wait without end.
    int WaitsBetween(uint32_t shortestMs, uint32_t longestMs) const;
    // The waits in progress whose deadline has come: their threads are about to go on, not waiting.
    int WaitsDue() const;
    // A thread waits on the clock and none of the waits is due: the moment to move the time.
    bool Waited() const { return ActiveWaits() > 0 && WaitsDue() == 0; }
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
    // One entry in each per counted wait, guarded by waitsLock_.
    mutable std::mutex waitsLock_;
    std::multiset<uint32_t> lengths_;
    std::multiset<uint64_t> deadlines_;  // steady ms; UINT64_MAX for a wait without a limit
    void CountWait(uint64_t deadlineMs, uint32_t timeoutMs);
    void UncountWait(uint64_t deadlineMs, uint32_t timeoutMs);
    friend class ManualClockWait;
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

// For a wait on the clock that runs on another thread: advances `clock` by `stepMs` whenever a thread
// waits on it and no wait is due (ManualClock::Waited), looking every `realPauseMs` real milliseconds,
// until `done` holds. Time never moves while the code is at work, so it sets its deadlines from where
// the clock stands and finds the time it woke at.
// Gives up after `maxSteps` steps or 60 real seconds; true once `done` holds.
template <typename Predicate>
bool AdvanceUntil(ManualClock& clock, Predicate done, uint32_t stepMs, int maxSteps = 5000,
                  int realPauseMs = 2);

#include <chrono>
#include <thread>

template <typename Predicate>
bool AdvanceUntil(ManualClock& clock, Predicate done, uint32_t stepMs, int maxSteps, int realPauseMs) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int steps = 0; steps < maxSteps && !done() && std::chrono::steady_clock::now() < giveUp;) {
        if (clock.Waited()) {
            clock.Advance(stepMs);
            ++steps;
        }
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
