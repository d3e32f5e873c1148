/*
 * Checks file times, 64-bit counts of 100 ns units from the start of 1601, against calendar dates,
 * seconds, Unix milliseconds and local time. Calendar dates are converted both ways, and values
 * outside the range must be refused or clamped rather than wrap. The local tests set their own
 * time zone, while the checks on the current time read the real clock and so use loose bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/tools/tools_src/TimeTestSupport.h"
#include "tools/tools_src/FileTime.h"

namespace {

constexpr uint64_t kHour = 3600 * kFileTimeUnitsPerSecond;

}  // namespace

TEST(FileTime, CalendarRoundTrips) {
    struct Case {
        SYSTEMTIME date;
        uint64_t fileTime;
        uint16_t dayOfWeek;
    };
    // Days of the week count from Sunday as 0, so Monday 1 January 1601 is 1. The day is checked
    // only on the way back, as the conversion to a file time is given none to match.
    const Case cases[] = {
        {CalendarDate(1601, 1, 1), 0, 1},
        {CalendarDate(1970, 1, 1), kFileTimeUnixEpoch, 4},
        // 2000-02-29 12:34:56.789 UTC = unix 951827696.789
        {CalendarDate(2000, 2, 29, 12, 34, 56, 789), kFileTimeUnixEpoch + 9518276967890000ull, 2},
        {CalendarDate(2024, 12, 31, 23, 59, 59, 999), kFileTimeUnixEpoch + 17356895999990000ull, 2},
    };
    for (const Case& c : cases) {
        // Starts at 1 because the right answer for 1601 is 0, which an untouched variable would
        // otherwise match.
        uint64_t ft = 1;
        ASSERT_TRUE(SystemTimeToFileTime(&c.date, &ft)) << c.date.wYear;
        EXPECT_EQ(ft, c.fileTime) << c.date.wYear;
        SYSTEMTIME back;
        ASSERT_TRUE(FileTimeToSystemTime(c.fileTime, &back));
        EXPECT_EQ(back.wYear, c.date.wYear);
        EXPECT_EQ(back.wMonth, c.date.wMonth);
        EXPECT_EQ(back.wDay, c.date.wDay);
        EXPECT_EQ(back.wHour, c.date.wHour);
        EXPECT_EQ(back.wMinute, c.date.wMinute);
        EXPECT_EQ(back.wSecond, c.date.wSecond);
        EXPECT_EQ(back.wMilliseconds, c.date.wMilliseconds);
        EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.date.wYear;
        EXPECT_EQ(FileTimeToU64(FileTimeFromU64(ft)), ft);
    }
    uint64_t ft = 0;
    // Each date breaks one rule: a year before 1601, 29 February in a common year, month 13, 31
    // April, hour 24 and millisecond 1000.
    for (const SYSTEMTIME& bad :
         {CalendarDate(1600, 12, 31), CalendarDate(2023, 2, 29), CalendarDate(2024, 13, 1),
          CalendarDate(2024, 4, 31), CalendarDate(2024, 1, 1, 24), CalendarDate(2024, 1, 1, 0, 0, 0, 1000)}) {
        EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
    }
    SYSTEMTIME out;
    EXPECT_FALSE(FileTimeToSystemTime(0x8000000000000000ull, &out));
}

TEST(FileTime, ArithmeticAndUnixConversions) {
    const uint64_t t = kFileTimeUnixEpoch + 5 * kFileTimeUnitsPerSecond;
    EXPECT_DOUBLE_EQ(FileTimeDiffSeconds(kFileTimeUnixEpoch, t), 5.0);
    EXPECT_DOUBLE_EQ(FileTimeDiffSeconds(t, kFileTimeUnixEpoch), -5.0);
    EXPECT_EQ(AddSecondsToFileTime(t, -5.0), kFileTimeUnixEpoch);
    // 0.00000019 s is 1.9 units, and the fraction is cut off, not rounded, so one unit is added.
    EXPECT_EQ(AddSecondsToFileTime(t, 0.00000019), t + 1);
    // A huge step is clamped to 9.2e18 units, just inside the signed 64-bit range, and a NaN step
    // leaves the time as it was.
    EXPECT_EQ(AddSecondsToFileTime(t, 1e300), t + 9200000000000000000ull);
    EXPECT_EQ(AddSecondsToFileTime(t, std::numeric_limits<double>::quiet_NaN()), t);
    EXPECT_TRUE(FileTimeNotAfter(t, t));
    EXPECT_FALSE(FileTimeAfter(t, t));
    EXPECT_TRUE(FileTimeAfter(t + 1, t));
    EXPECT_EQ(UnixMsFromFileTime(FileTimeFromUnixMs(1234567)), 1234567);
    // One day before 1970 is still after 1601, so it survives the round trip. INT64_MIN lies
    // before 1601 and is clamped to 0.
    EXPECT_EQ(UnixMsFromFileTime(FileTimeFromUnixMs(-86400000)), -86400000);
    EXPECT_EQ(FileTimeFromUnixMs(INT64_MIN), 0u);
    const uint64_t now = NowFileTimeUtc();
    EXPECT_GT(now, kFileTimeUnixEpoch + 1700000000ull * kFileTimeUnitsPerSecond);
}

TEST(FileTime, LocalConversionsFollowTheTimeZone) {
    // In a POSIX zone text the sign is reversed: CET-1 is one hour ahead of UTC. Summer time, two
    // hours ahead, runs from the last Sunday of March to the last Sunday of October, so January
    // and July fall on either side.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    uint64_t winter = 0, summer = 0;
    const SYSTEMTIME w = CalendarDate(2024, 1, 15, 12), s = CalendarDate(2024, 7, 15, 12);
    ASSERT_TRUE(SystemTimeToFileTime(&w, &winter));
    ASSERT_TRUE(SystemTimeToFileTime(&s, &summer));
    EXPECT_EQ(UtcFileTimeToLocal(winter), winter + kHour);
    EXPECT_EQ(UtcFileTimeToLocal(summer), summer + 2 * kHour);
    EXPECT_EQ(LocalFileTimeToUtc(winter + kHour), winter);
    EXPECT_EQ(LocalFileTimeToUtc(summer + 2 * kHour), summer);
    // The difference is second minus first, so a zone ahead of UTC gives a positive offset. The
    // clock is read twice, hence the 5 s allowance, and the season decides between 3600 and 7200.
    const double offset = FileTimeDiffSeconds(NowFileTimeUtc(), NowFileTimeLocal());
    EXPECT_TRUE(std::abs(offset - 3600) < 5 || std::abs(offset - 7200) < 5) << offset;
}
