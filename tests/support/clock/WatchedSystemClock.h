#pragma once
// The system clock, telling which timed waits are in progress on it: a test waits until a thread is
// inside a wait of a known length before it acts, or before it puts another clock in place (a wait
// that began here stays on the real time). One instance lives for the whole process, so a thread
// may still be waiting on it when the test that installed it has ended.

#include <cstdint>
#include <mutex>
#include <set>

#include "tools/tools_src/Clock.h"

class WatchedSystemClock : public ::Clock {  // named in full: a test file may have a Clock of its own
public:
    static WatchedSystemClock& Instance() {
        static auto* clock = new WatchedSystemClock;  // never freed: see above
        return *clock;
    }

    uint64_t NowFileTime() override { return SystemClock().NowFileTime(); }
    uint64_t SteadyMs() override { return SystemClock().SteadyMs(); }
    uint64_t SteadyUs() override { return SystemClock().SteadyUs(); }
    void SleepMs(uint32_t ms) override { SystemClock().SleepMs(ms); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override {
        std::multiset<uint32_t>::iterator entry;
        {
            std::lock_guard<std::mutex> guard(lock_);
            entry = waits_.insert(timeoutMs);
        }
        const bool result = SystemClock().WaitFor(lock, cv, timeoutMs, ready);
        std::lock_guard<std::mutex> guard(lock_);
        waits_.erase(entry);
        return result;
    }

    // The waits in progress whose time-out lies from `shortestMs` to `longestMs` (a wait without a
    // limit has kWaitForever).
    int WaitsBetween(uint32_t shortestMs, uint32_t longestMs) const {
        std::lock_guard<std::mutex> guard(lock_);
        int count = 0;
        for (uint32_t ms : waits_) count += ms >= shortestMs && ms <= longestMs;
        return count;
    }

private:
    WatchedSystemClock() = default;
    mutable std::mutex lock_;
    std::multiset<uint32_t> waits_;
};
