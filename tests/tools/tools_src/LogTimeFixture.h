#pragma once
// Puts the process in UTC and installs a manual clock at Monday 14 December 2026, 15:04:05.678 UTC.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/clock/ManualClock.h"

class LogTimeFixture : public ::testing::Test {
protected:
    static constexpr uint64_t kStartUnixSeconds = 1797260645;  // 2026-12-14 15:04:05 UTC

    LogTimeFixture() : clock(kFileTimeUnixEpoch + kStartUnixSeconds * 10000000ull + 6780000ull) {
        const char* zone = std::getenv("TZ");
        if (zone) savedZone_ = zone;
        hadZone_ = zone != nullptr;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~LogTimeFixture() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    ManualClock clock;
    ScopedActiveClock active{clock};

private:
    std::string savedZone_;
    bool hadZone_ = false;
};
