/*
 * Blocks real threads on a simulated time: a sleep or wait works out its deadline from steadyMs_
 * on entry, then polls in short real pauses until Advance() has moved the count that far. Two
 * block guards surround it, one counting the thread for the destructor, the other entering length
 * and deadline in the sets that WaitsBetween() and WaitsDue() search. Polled waits use only those
 * sets.
 */
#include "tests/support/clock/ManualClock.h"

#include <chrono>
#include <cstdint>
#include <iterator>
#include <thread>

// Counts a sleep or wait on the clock, with its length and deadline, for the span of a block, and tells
// the clock's watcher once it counts.
class ManualClockWait {
public:
    ManualClockWait(ManualClock& clock, uint64_t deadlineMs, uint32_t timeoutMs)
        : clock_(clock), deadlineMs_(deadlineMs), timeoutMs_(timeoutMs) {
        clock_.CountWait(deadlineMs_, timeoutMs_);
    }
    ~ManualClockWait() { clock_.UncountWait(deadlineMs_, timeoutMs_); }
    ManualClockWait(const ManualClockWait&) = delete;
    ManualClockWait& operator=(const ManualClockWait&) = delete;

private:
    ManualClock& clock_;
    const uint64_t deadlineMs_;
    const uint32_t timeoutMs_;
};

namespace {

// Counts a thread inside the clock for the span of a block.
class PresentWait {
public:
    explicit PresentWait(std::atomic<int>& count) : count_(count) { ++count_; }
    ~PresentWait() { --count_; }
    PresentWait(const PresentWait&) = delete;
    PresentWait& operator=(const PresentWait&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

ManualClock::ManualClock(uint64_t fileTime) : fileTime_(fileTime) {}

ManualClock::~ManualClock() {
    // Set before the loop, or a thread whose deadline never comes would keep the destructor here
    // for good.
    retired_ = true;
    while (presentWaits_.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ManualClock::SleepMs(uint32_t ms) {
    // Declared first so that it is destroyed last: the thread has finished UncountWait() before
    // the destructor may see it gone.
    PresentWait present(presentWaits_);
    const uint64_t deadline = steadyMs_.load() + ms;
    ManualClockWait counted(*this, deadline, ms);
    while (steadyMs_.load() < deadline && !retired_)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                          const std::function<bool()>& ready) {
    PresentWait present(presentWaits_);
    const uint64_t deadline = steadyMs_.load() + timeoutMs;
    // UINT64_MAX keeps a wait without a limit from showing up in WaitsDue().
    ManualClockWait counted(*this, timeoutMs == kWaitForever ? UINT64_MAX : deadline, timeoutMs);
    while (!ready()) {
        // With a time-out of 0 the deadline is already reached, so this returns without waiting.
        if (retired_ || (timeoutMs != kWaitForever && steadyMs_.load() >= deadline)) return ready();
        // Releases the caller's lock during the pause, so another thread can change what ready()
        // looks at.
        cv.wait_for(lock, std::chrono::microseconds(200));
    }
    return true;
}

void ManualClock::CountWait(uint64_t deadlineMs, uint32_t timeoutMs) {
    {
        std::lock_guard<std::mutex> guard(waitsLock_);
        lengths_.insert(timeoutMs);
        deadlines_.insert(deadlineMs);
    }
    // Raised after the entries are in, so a test that sees the count also finds the wait's
    // deadline.
    ++activeWaits_;
    // Called with waitsLock_ free, so the hook may itself ask WaitsDue() or call Advance().
    if (onWaitCounted_) onWaitCounted_();
}

void ManualClock::UncountWait(uint64_t deadlineMs, uint32_t timeoutMs) {
    --activeWaits_;
    std::lock_guard<std::mutex> guard(waitsLock_);
    // Any entry of equal value will do: only counts are ever asked.
    lengths_.erase(lengths_.find(timeoutMs));
    // Erasing by iterator takes out one entry; erasing by value would also drop equal waits of
    // other threads.
    deadlines_.erase(deadlines_.find(deadlineMs));
}

// A polled wait is not inside the clock: only counted, as a sleep is.
void ManualClock::PolledWaitBegins(uint64_t deadlineMs, uint32_t timeoutMs) {
    CountWait(deadlineMs, timeoutMs);
}

void ManualClock::PolledWaitEnds(uint64_t deadlineMs, uint32_t timeoutMs) {
    UncountWait(deadlineMs, timeoutMs);
}

int ManualClock::WaitsBetween(uint32_t shortestMs, uint32_t longestMs) const {
    std::lock_guard<std::mutex> guard(waitsLock_);
    // A reversed range would put the first iterator behind the second, which std::distance cannot
    // walk here.
    if (shortestMs > longestMs) return 0;
    return static_cast<int>(std::distance(lengths_.lower_bound(shortestMs), lengths_.upper_bound(longestMs)));
}

int ManualClock::WaitsDue() const {
    std::lock_guard<std::mutex> guard(waitsLock_);
    // A deadline equal to the present count is due: at 150, deadlines 100, 150 and 200 give 2.
    return static_cast<int>(std::distance(deadlines_.begin(), deadlines_.upper_bound(steadyMs_.load())));
}

void ManualClock::Advance(uint64_t ms) {
    steadyMs_.fetch_add(ms);
    // FILETIME ticks last 100 ns, so 250 ms adds 2,500,000.
    fileTime_.fetch_add(ms * 10000);
}
