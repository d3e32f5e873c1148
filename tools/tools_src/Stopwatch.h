#pragma once
// Measures elapsed time with the monotonic clock.

#include <chrono>
#include <cstdint>

class Stopwatch {
public:
    Stopwatch() : start_(Now()) {}

    // Clock counts since the start (nanoseconds); with restart the start moves to now.
    int64_t ElapsedTicks(uint8_t restart = 0) {
        const int64_t now = Now();
        const int64_t ticks = now - start_;
        if (restart) start_ = now;
        return ticks;
    }
    double ElapsedSeconds(uint8_t restart = 0) {
        return static_cast<double>(ElapsedTicks(restart)) / kFrequency;
    }
    int32_t ElapsedMs(uint8_t restart = 0) {
        return static_cast<int32_t>(ElapsedTicks(restart) * 1000 / kFrequency);
    }
    void Restart() { start_ = Now(); }

private:
    static constexpr int64_t kFrequency = 1000000000;
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    int64_t start_;
};
