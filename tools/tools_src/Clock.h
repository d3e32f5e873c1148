#pragma once
// The injectable clock: wall time as FILETIME ticks, a steady millisecond count, sleeping and timed
// waits. Every time-driven part asks ActiveClock(), so tests can install a manual clock and advance
// time instead of sleeping. The serial port's line timing is real time and does not use it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "tools/tools_src/FileTime.h"

// A time-out value that means "no limit".
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class Clock {
public:
    virtual ~Clock() = default;
    // Current UTC time in 100-ns units since 1 January 1601.
    virtual uint64_t NowFileTime() = 0;
    // A monotonic millisecond count with an arbitrary origin.
    virtual uint64_t SteadyMs() = 0;
    // The same count in microseconds, for measuring how soon a peer answers; a clock that keeps
    // whole milliseconds only gives SteadyMs() in microseconds.
    virtual uint64_t SteadyUs() { return SteadyMs() * 1000; }
    virtual void SleepMs(uint32_t ms) = 0;
    // With `lock` held on the mutex that guards what `ready` reads: waits on `cv` until `ready()` is
    // true (returns true) or `timeoutMs` has passed on this clock (returns ready()).
    virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                         const std::function<bool()>& ready) = 0;
    // Bracket a wait that does not sleep on the clock but polls SteadyMs() until `deadlineMs`, `timeoutMs`
    // from its start (a socket's timed receive): a test clock counts it among its waits.
    virtual void PolledWaitBegins(uint64_t /*deadlineMs*/, uint32_t /*timeoutMs*/) {}
    virtual void PolledWaitEnds(uint64_t /*deadlineMs*/, uint32_t /*timeoutMs*/) {}
};

// Marks a polled wait on `clock` for the life of the object.
class PolledClockWait {
public:
    PolledClockWait(Clock& clock, uint64_t deadlineMs, uint32_t timeoutMs)
        : clock_(clock), deadlineMs_(deadlineMs), timeoutMs_(timeoutMs) {
        clock_.PolledWaitBegins(deadlineMs_, timeoutMs_);
    }
    ~PolledClockWait() { clock_.PolledWaitEnds(deadlineMs_, timeoutMs_); }
    PolledClockWait(const PolledClockWait&) = delete;
    PolledClockWait& operator=(const PolledClockWait&) = delete;

private:
    Clock& clock_;
    const uint64_t deadlineMs_;
    const uint32_t timeoutMs_;
};

// The process clock: the system clock unless a test installed another one.
Clock& ActiveClock();
// Installs `clock` (null restores the system clock) and returns the one it replaces.
Clock* SetActiveClock(Clock* clock);
// The real system clock.
Clock& SystemClock();

// Microseconds since 1 January 1601 (UTC) on the active clock.
inline uint64_t NowMicroseconds() {
    return ActiveClock().NowFileTime() / 10;
}
