#include "tests/support/clock/ManualClock.h"

#include <chrono>
#include <thread>

ManualClock::ManualClock(uint64_t fileTime) : fileTime_(fileTime) {}

void ManualClock::SleepMs(uint32_t ms) {
    const uint64_t deadline = steadyMs_.load() + ms;
    while (steadyMs_.load() < deadline) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                          const std::function<bool()>& ready) {
    const uint64_t deadline = steadyMs_.load() + timeoutMs;
    while (!ready()) {
        if (timeoutMs != kWaitForever && steadyMs_.load() >= deadline) return ready();
        cv.wait_for(lock, std::chrono::microseconds(200));
    }
    return true;
}

void ManualClock::Advance(uint64_t ms) {
    steadyMs_.fetch_add(ms);
    fileTime_.fetch_add(ms * 10000);
}
