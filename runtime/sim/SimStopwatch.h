#pragma once
// The stopwatch of a simulated block. It reads the injectable clock's steady count, so a test moves
// simulated time forward instead of waiting; the resolution is one millisecond.

#include <cstdint>

#include "tools/tools_src/Clock.h"

class SimStopwatch {
public:
    SimStopwatch() : startMs_(ActiveClock().SteadyMs()) {}

    // Seconds since the last start; with restart the start moves to now.
    double ElapsedSeconds(bool restart = false) {
        const uint64_t now = ActiveClock().SteadyMs();
        // A clock replaced by one with an earlier count gives 0, never a negative time.
        const uint64_t ms = now > startMs_ ? now - startMs_ : 0;
        if (restart) startMs_ = now;
        return static_cast<double>(ms) / 1000.0;
    }
    void Restart() { startMs_ = ActiveClock().SteadyMs(); }

private:
    uint64_t startMs_;
};

// Seconds from one steady count to a later one; 0 when the later is not later.
inline double SecondsBetween(uint64_t fromMs, uint64_t toMs) {
    return toMs > fromMs ? static_cast<double>(toMs - fromMs) / 1000.0 : 0.0;
}
