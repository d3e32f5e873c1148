#pragma once
// A command run on a thread of its own while a manual clock stands still: the test sees the wait the
// command is in, with its length, and ends it by moving the clock.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>

#include "tests/support/clock/ManualClock.h"

namespace netctl_bench {

// Runs `call` on a thread of its own. Once the call is in a wait of `waitMs` on `clock`, its only wait,
// and `alsoReady` holds, moves the clock by `waitMs` and returns what the call returned. A call that
// never waits so, or that goes on after the move, fails the test; the clock is then moved far on, so
// that the call ends and the test reports rather than hangs.
template <typename Call>
auto WaitOut(ManualClock& clock, Call call, uint32_t waitMs, const std::function<bool()>& alsoReady = {}) {
    auto done = std::async(std::launch::async, call);
    const bool waits = EventuallyTrue([&] {
        return clock.WaitsBetween(waitMs, waitMs) == 1 && clock.WaitsBetween(0, kWaitForever) == 1 &&
               (!alsoReady || alsoReady());
    });
    EXPECT_TRUE(waits) << "no lone wait of " << waitMs << " ms on the clock";
    clock.Advance(waitMs);
    // Generous: only a call that does not end with the clock misses it.
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the call went on after the clock moved by " << waitMs << " ms";
    if (!ended) clock.Advance(60000);
    return done.get();
}

}  // namespace netctl_bench
