#pragma once
// A device that failed is left alone for a while; that while counts on the steady clock. A wall clock
// set back (by hand, by NTP, by a daylight-saving mistake) must not leave the device alone for hours,
// nor one set forward cut the pause short.

#include <cstdint>
#include <limits>

#include "tools/tools_src/Clock.h"

// The failure time of what has not failed yet.
constexpr int64_t kNoFailureYet = std::numeric_limits<int64_t>::min();

// The time to note at a failure: the active clock's steady count, in milliseconds.
inline int64_t FailureTimeNow() {
    return static_cast<int64_t>(ActiveClock().SteadyMs());
}

// Seconds since the failure noted at `failedAtMs`; infinite when there was none.
inline double SecondsSinceFailure(int64_t failedAtMs) {
    if (failedAtMs == kNoFailureYet) return std::numeric_limits<double>::infinity();
    return static_cast<double>(FailureTimeNow() - failedAtMs) / 1000.0;
}
