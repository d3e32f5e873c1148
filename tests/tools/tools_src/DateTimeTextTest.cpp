#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tools/tools_src/DateTimeText.h"
#include "tools/tools_src/Stopwatch.h"

namespace {

SYSTEMTIME Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                uint16_t ms = 0) {
    SYSTEMTIME t;
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

// Runs the test in UTC so that local texts are predictable.
class DateTimeTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        if (old) old_ = old;
        hadOld_ = old != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        if (hadOld_) {
            setenv("TZ", old_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    bool hadOld_ = false;
    std::string old_;
};

}  // namespace

TEST_F(DateTimeTextTest, StylesOfDateTimeText) {
    const SYSTEMTIME t = Date(2024, 3, 5, 14, 7, 9);
    struct Case {
        int style;
        const char* expected;
    };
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
    const SYSTEMTIME bad = Date(2024, 13, 5);
    EXPECT_STREQ(DateTimeText(3, &bad), "**Date Error****time Error**");
    EXPECT_STRNE(DateTimeText(2, nullptr), "**Date Error**");
}

TEST_F(DateTimeTextTest, TimeOfDayText) {
    EXPECT_STREQ(TimeOfDayText(Date(2024, 1, 1, 12, 30, 5, 250)), "PM 00:30:05.250");
    EXPECT_STREQ(TimeOfDayText(Date(2024, 1, 1, 0, 0, 0, 0)), "AM 00:00:00.000");
    EXPECT_STREQ(TimeOfDayText(Date(2024, 1, 1, 23, 59, 59, 999)), "PM 11:59:59.999");
}

TEST_F(DateTimeTextTest, FileTimeTexts) {
    uint64_t t = 0;
    const SYSTEMTIME when = Date(2023, 11, 26, 9, 5, 7);
    ASSERT_TRUE(SystemTimeToFileTime(&when, &t));
    char out[128];
    FILETIME zero;
    EXPECT_STREQ(FileTimeText(&zero, out, sizeof out), " ---- ");
    const FILETIME ft = FileTimeFromU64(t);
    EXPECT_STREQ(FileTimeText(&ft, out, sizeof out), "Sunday, November 26, 2023, 9:05:07 AM");
    char small[10];
    EXPECT_STREQ(FileTimeText(&ft, small, sizeof small), "Sunday, N");
    EXPECT_STREQ(FileTimeText(t), "Sunday, November 26, 2023, 9:05:07 AM");
    EXPECT_STREQ(FileTimeText(0x8000000000000000ull), " ** err ** ");
    EXPECT_STREQ(FileTimeDateText(t), "11/26/2023");
    EXPECT_STREQ(FileTimeTimeText(t), "9:05:07 AM");
    EXPECT_STREQ(FileTimeTimeText(0xFFFFFFFFFFFFFFFFull), "time err");
}

TEST(Stopwatch, MeasuresAndRestarts) {
    Stopwatch watch;
    EXPECT_GE(watch.ElapsedTicks(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(watch.ElapsedMs(1), 2);
    EXPECT_LT(watch.ElapsedSeconds(), 1.0);
}
