#pragma once
// A stop request that a waiting thread sleeps on until it comes or a time passes: Raise() may be
// called from a signal handler (it only stores a flag and writes to an eventfd), and the wait sleeps
// in the kernel, so an idle program does not wake to look at a flag.

#include <atomic>
#include <cstdint>

class StopSignal {
public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Async-signal-safe; later calls change nothing.
    void Raise();
    // Sleeps up to `ms` milliseconds of real time; true when the time passed, false once raised.
    bool WaitUnlessRaised(int32_t ms) const;

private:
    std::atomic<bool> raised_{false};
    int wakeFd_ = -1;  // an eventfd; -1 when none could be made (the wait then looks every 50 ms)
};
