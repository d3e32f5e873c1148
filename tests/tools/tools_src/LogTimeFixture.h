#pragma once
// Puts the process in UTC and installs a manual clock at Monday 14 December 2026, 15:04:05.678 UTC.

#include <gtest/gtest.h>

#include "tests/support/clock/ManualClock.h"
#include "tests/tools/tools_src/TimeTestSupport.h"

class LogTimeFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kStartUnixSeconds = 1797260645;  // 2026-12-14 15:04:05 UTC

    LogTimeFixture() : clock(kFileTimeUnixEpoch + kStartUnixSeconds * 10000000ull + 6780000ull) {}

    ScopedTimeZone zone{"UTC"};
    ManualClock clock;
    ScopedActiveClock active{clock};
};
