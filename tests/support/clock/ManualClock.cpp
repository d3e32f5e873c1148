#include "tests/support/clock/ManualClock.h"

#include <chrono>
#include <thread>

namespace {

// Counts a sleep or wait on the clock for the span of a block, and tells `counted` once it counts.
class WaitCount {
public:
    explicit WaitCount(std::atomic<int>& count, const std::function<void()>& counted = {}) : count_(count) {
        ++count_;
        if (counted) counted();
    }
    ~WaitCount() { --count_; }

private:
    std::atomic<int>& count_;
};

}  // namespace

ManualClock::ManualClock(uint64_t fileTime) : fileTime_(fileTime) {}

ManualClock::~ManualClock() {
    retired_ = true;
    while (presentWaits_.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void ManualClock::SleepMs(uint32_t ms) {
    WaitCount present(presentWaits_);
    const uint64_t deadline = steadyMs_.load() + ms;
    WaitCount counted(activeWaits_, onWaitCounted_);
    while (steadyMs_.load() < deadline && !retired_)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                          const std::function<bool()>& ready) {
    WaitCount present(presentWaits_);
    const uint64_t deadline = steadyMs_.load() + timeoutMs;
    WaitCount counted(activeWaits_, onWaitCounted_);
    while (!ready()) {
        if (retired_ || (timeoutMs != kWaitForever && steadyMs_.load() >= deadline)) return ready();
        cv.wait_for(lock, std::chrono::microseconds(200));
    }
    return true;
}

void ManualClock::Advance(uint64_t ms) {
    steadyMs_.fetch_add(ms);
    fileTime_.fetch_add(ms * 10000);
}
