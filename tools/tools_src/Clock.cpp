#include "tools/tools_src/Clock.h"

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr int kFineSlackNs = 1000;

class SystemClockImpl : public Clock {
public:
    uint64_t NowFileTime() override {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
        return kFileTimeUnixEpoch + static_cast<uint64_t>(ticks);
    }
    uint64_t SteadyMs() override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    uint64_t SteadyUs() override {
        const auto since = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    }
    void SleepMs(uint32_t ms) override {
        // Protocol pauses are timed by these sleeps: the default 50 us of timer slack would add to each.
        // A thread that sleeps once sleeps again (a scanner before each request): it keeps the fine
        // slack rather than paying three system calls for every pause.
        thread_local bool fineSlack = false;
        if (!fineSlack) {
            const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
            fineSlack = slack <= kFineSlackNs || prctl(PR_SET_TIMERSLACK, kFineSlackNs, 0, 0, 0) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override {
        if (timeoutMs == kWaitForever) {
            cv.wait(lock, ready);
            return true;
        }
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
};

std::atomic<Clock*> activeClock{nullptr};

}  // namespace

Clock& SystemClock() {
    static SystemClockImpl* clock = new SystemClockImpl;  // never freed: threads that outlive main use it
    return *clock;
}

Clock& ActiveClock() {
    Clock* clock = activeClock.load(std::memory_order_acquire);
    return clock ? *clock : SystemClock();
}

Clock* SetActiveClock(Clock* clock) {
    Clock* previous = activeClock.exchange(clock, std::memory_order_acq_rel);
    return previous ? previous : &SystemClock();
}
