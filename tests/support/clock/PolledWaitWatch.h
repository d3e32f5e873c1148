#pragma once
// A manual clock that watches the polled waits of one length (a socket's connect with its time-out):
// how many began and ended, and a hook run on the waiting thread as one ends. A test sees a client in
// its connect (Waiting), counts its attempts, and presses a stop at the moment one attempt is over and
// the next not yet begun.

#include <atomic>
#include <cstdint>
#include <functional>

#include "tests/support/clock/ManualClock.h"

class PolledWaitWatch : public ManualClock {
public:
    explicit PolledWaitWatch(uint32_t watchedMs) : watchedMs_(watchedMs) {}

    void PolledWaitBegins(uint64_t deadlineMs, uint32_t timeoutMs) override {
        if (timeoutMs == watchedMs_) begun_.fetch_add(1);
        ManualClock::PolledWaitBegins(deadlineMs, timeoutMs);
    }
    void PolledWaitEnds(uint64_t deadlineMs, uint32_t timeoutMs) override {
        ManualClock::PolledWaitEnds(deadlineMs, timeoutMs);
        if (timeoutMs != watchedMs_) return;
        const int ended = ended_.fetch_add(1) + 1;
        if (onEnd_) onEnd_(ended);
    }

    // Runs `ended` with the count of watched waits ended so far, each time one ends. Set it before
    // any thread waits.
    void OnEnd(std::function<void(int)> ended) { onEnd_ = std::move(ended); }
    int Begun() const { return begun_.load(); }
    int Ended() const { return ended_.load(); }
    // A watched wait is in progress.
    bool Waiting() const { return WaitsBetween(watchedMs_, watchedMs_) > 0; }

private:
    const uint32_t watchedMs_;
    std::atomic<int> begun_{0};
    std::atomic<int> ended_{0};
    std::function<void(int)> onEnd_;
};
