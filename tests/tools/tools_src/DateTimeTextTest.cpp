/*
 * Compares date and time texts with fixed strings, then holds a stopwatch's readings against each
 * other. The fixture sets the time zone to UTC, and the test of current-time texts installs a
 * manual clock at a known instant, so its expected strings don't depend on the machine. The file
 * time tests also cover the texts given for values that can't be shown as a date.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "tests/support/clock/ManualClock.h"
#include "tests/tools/tools_src/TimeTestSupport.h"
#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/Stopwatch.h"

namespace {

// Runs the test in UTC so that local texts are predictable.
class DateTimeTextTest : public ::testing::Test {
private:
    ScopedTimeZone zone_{"UTC0"};
};

}  // namespace

TEST_F(DateTimeTextTest, StylesOfDateTimeText) {
    const SYSTEMTIME t = CalendarDate(2024, 3, 5, 14, 7, 9);
    struct Case {
        int style;
        const char* expected;
    };
    // Hour 14 prints as 02, and style 5 carries no AM or PM, so 02:07:09 and 14:07:09 give the
    // same text there. An unknown style such as 99 falls back to the same short date as style 0.
    const Case cases[] = {
        {1, "Tuesday, 5-March-2024"},
        {2, "5Mar2024"},
        {3, "5-Mar-24 02:07:09 PM"},
        {4, "Tuesday, 5-March-2024 02:07:09 PM"},
        {5, "5Mar2024_020709"},
        {0, "5-Mar-24"},
        {99, "5-Mar-24"},
    };
    for (const Case& c : cases) EXPECT_STREQ(DateTimeText(c.style, &t), c.expected) << c.style;
    // Month 13 makes the whole value invalid, so the date part and the time part each put in their
    // own error text and style 3 joins the two.
    const SYSTEMTIME bad = CalendarDate(2024, 13, 5);
    EXPECT_STREQ(DateTimeText(3, &bad), "**Date Error****time Error**");
    // Null stands for the current time. No manual clock is active here, so the test can only check
    // that the result isn't the error text.
    EXPECT_STRNE(DateTimeText(2, nullptr), "**Date Error**");
}

TEST_F(DateTimeTextTest, TimeOfDayText) {
    // The hour is taken modulo 12 and not turned into 12, so half past noon reads PM 00:30 and
    // midnight reads AM 00:00.
    EXPECT_STREQ(TimeOfDayText(CalendarDate(2024, 1, 1, 12, 30, 5, 250)), "PM 00:30:05.250");
    EXPECT_STREQ(TimeOfDayText(CalendarDate(2024, 1, 1, 0, 0, 0, 0)), "AM 00:00:00.000");
    EXPECT_STREQ(TimeOfDayText(CalendarDate(2024, 1, 1, 23, 59, 59, 999)), "PM 11:59:59.999");
}

TEST_F(DateTimeTextTest, NowTextsFollowTheActiveClock) {
    uint64_t start = 0;
    const SYSTEMTIME when = CalendarDate(2024, 3, 5, 14, 7, 9, 250);
    ASSERT_TRUE(SystemTimeToFileTime(&when, &start));
    ManualClock clock(start);
    ScopedActiveClock active(clock);
    EXPECT_EQ(NowFileTimeUtc(), start);
    EXPECT_STREQ(TimeOfDayText(), "PM 02:07:09.250");
    EXPECT_STREQ(DateTimeText(4, nullptr), "Tuesday, 5-March-2024 02:07:09 PM");
    // 36 hours and 1 second after 5 March 14:07:09.250 is 7 March 02:07:10.250, which changes the
    // date, the AM/PM mark and the seconds in one step.
    clock.Advance(36 * 3600 * 1000 + 1000);
    EXPECT_STREQ(TimeOfDayText(), "AM 02:07:10.250");
    EXPECT_STREQ(DateTimeText(2, nullptr), "7Mar2024");
}

TEST_F(DateTimeTextTest, FileTimeTexts) {
    uint64_t t = 0;
    const SYSTEMTIME when = CalendarDate(2023, 11, 26, 9, 5, 7);
    ASSERT_TRUE(SystemTimeToFileTime(&when, &t));
    char out[128];
    FILETIME zero;
    EXPECT_STREQ(FileTimeText(&zero, out, sizeof out), " ---- ");
    const FILETIME ft = FileTimeFromU64(t);
    EXPECT_STREQ(FileTimeText(&ft, out, sizeof out), "Sunday, November 26, 2023, 9:05:07 AM");
    // Ten bytes hold nine characters and the terminator, so the text is cut after the N of
    // November.
    char small[10];
    EXPECT_STREQ(FileTimeText(&ft, small, sizeof small), "Sunday, N");
    EXPECT_STREQ(FileTimeText(t), "Sunday, November 26, 2023, 9:05:07 AM");
    EXPECT_STREQ(FileTimeText(0x8000000000000000ull), " ** err ** ");
    EXPECT_STREQ(FileTimeDateText(t), "11/26/2023");
    EXPECT_STREQ(FileTimeTimeText(t), "9:05:07 AM");
    EXPECT_STREQ(FileTimeTimeText(0xFFFFFFFFFFFFFFFFull), "time err");
}

// Each reading is held between readings of the ticks taken around it, and a restart between two
// watches shows as the time before it: only lower bounds on time, which a busy machine cannot break.
TEST(Stopwatch, MeasuresAndRestarts) {
    Stopwatch watch;
    // Started after `watch`, so if ElapsedMs(1) failed to restart `watch`, the difference checked
    // below would be far under the 2 ms slept.
    Stopwatch whole;
    EXPECT_GE(watch.ElapsedTicks(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(watch.ElapsedMs(1), 2);
    const int64_t sinceRestart = watch.ElapsedTicks();
    EXPECT_GE(whole.ElapsedTicks() - sinceRestart, 2'000'000) << "the restart did not move the start";

    const int64_t before = watch.ElapsedTicks();
    const double seconds = watch.ElapsedSeconds();
    const int32_t ms = watch.ElapsedMs();
    const int64_t after = watch.ElapsedTicks();
    EXPECT_GE(seconds * 1e9, static_cast<double>(before));
    EXPECT_LE(seconds * 1e9, static_cast<double>(after));
    // ElapsedMs drops the part below a millisecond: 2.7 ms reads as 2, so up to 999,999 ns are
    // added back before comparing with the earlier tick reading.
    EXPECT_GE(int64_t{ms} * 1'000'000 + 999'999, before);
    EXPECT_LE(int64_t{ms} * 1'000'000, after);
}
