// The clock-driven blocks on a manual clock set to chosen local times: RTC fields, CLK programs
// across midnight, a schedule week, and the diagnostics of SYS.

#include <gtest/gtest.h>

#include "project_model/DataBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tools/tools_src/FileTime.h"

namespace {

// The UTC clock value at which the machine's local time reads these fields (14 Dec 2026 is a Monday).
uint64_t AtLocal(int day, int hour, int minute, int second = 0) {
    SYSTEMTIME t;
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = static_cast<uint16_t>(day);
    t.wHour = static_cast<uint16_t>(hour);
    t.wMinute = static_cast<uint16_t>(minute);
    t.wSecond = static_cast<uint16_t>(second);
    uint64_t local = 0;
    EXPECT_TRUE(SystemTimeToFileTime(&t, &local));
    return LocalFileTimeToUtc(local);
}

constexpr int kMonday = 14;

// The clock blocks read the time again on every 22nd step: enough steps to see a new time.
void StepUntilRefreshed(SimTestDevice& dev) {
    for (int i = 0; i < 22; ++i) dev.Step();
}

TEST(SimRTCBlock, GivesTheSelectedFieldOfTheLocalTime) {
    struct Case {
        uint32_t selector;
        int day, hour, minute, second;
        float expected;
    };
    const Case cases[] = {
        {0, kMonday, 13, 45, 10, 2026},  {1, kMonday, 13, 45, 10, 12}, {2, kMonday, 13, 45, 10, 14},
        {3, kMonday, 13, 45, 10, 13},    {4, kMonday, 13, 45, 10, 45}, {5, kMonday, 13, 45, 10, 10},
        {6, kMonday, 13, 45, 10, 1},     {6, 20, 9, 0, 0, 0},          {7, kMonday, 13, 45, 10, 825},
        {8, kMonday, 13, 45, 10, 49510}, {12, kMonday, 13, 45, 10, 0},
    };
    for (const Case& c : cases) {
        SimTestDevice dev;
        auto* def = dev.Add(new RTCFncBlkDef("R"));
        def->timeField = c.selector;
        dev.clock.SetFileTime(AtLocal(c.day, c.hour, c.minute, c.second));
        dev.Build();
        dev.Step();
        EXPECT_EQ(dev.Value("R"), c.expected) << "selector " << c.selector << " day " << c.day;
    }
}

class SimCLKBlock : public ::testing::Test {
protected:
    // Program 0 runs on Mondays, on for 08:15-08:29 only; program `tuesday` runs on Tuesdays, on all day.
    void Build(int tuesday, uint64_t startUtc) {
        def = dev.Add(new CLKFncBlkDef("C"));
        def->entries[0].days[0] = 1;
        def->entries[0].quarterHours[8 * 4 + 1] = 1;
        if (tuesday >= 0) {
            def->entries[tuesday].days[1] = 1;
            for (int q = 0; q < 96; ++q) def->entries[tuesday].quarterHours[q] = 1;
        }
        dev.clock.SetFileTime(startUtc);
        dev.Build();
    }
    float At(int day, int hour, int minute) {
        dev.clock.SetFileTime(AtLocal(day, hour, minute));
        StepUntilRefreshed(dev);
        return dev.Value("C");
    }

    SimTestDevice dev;
    CLKFncBlkDef* def = nullptr;
};

TEST_F(SimCLKBlock, FollowsTheQuarterHourFlagsOfTodaysProgram) {
    Build(3, AtLocal(kMonday, 8, 0));
    dev.Step();
    EXPECT_EQ(dev.Value("C"), 0.0f);
    EXPECT_EQ(At(kMonday, 8, 14), 0.0f);
    EXPECT_EQ(At(kMonday, 8, 15), 1.0f);
    EXPECT_EQ(At(kMonday, 8, 29), 1.0f);
    EXPECT_EQ(At(kMonday, 8, 30), 0.0f);
}

TEST_F(SimCLKBlock, TheTimeIsReadAgainOnlyEveryTwentySecondStep) {
    Build(3, AtLocal(kMonday, 8, 0));
    dev.Step();
    dev.clock.SetFileTime(AtLocal(kMonday, 8, 20));
    // The time read at construction serves steps 1 to 21; step 22 reads it again.
    for (int i = 0; i < 20; ++i) {
        dev.Step();
        ASSERT_EQ(dev.Value("C"), 0.0f) << "step " << i;
    }
    dev.Step();
    EXPECT_EQ(dev.Value("C"), 1.0f);
}

TEST_F(SimCLKBlock, ChoosesTheNewDaysProgramAfterMidnight) {
    Build(3, AtLocal(kMonday, 23, 50));
    EXPECT_EQ(At(kMonday, 23, 59), 0.0f);
    EXPECT_EQ(At(kMonday + 1, 0, 5), 1.0f);
    EXPECT_EQ(At(kMonday + 1, 17, 0), 1.0f);
    // Wednesday has no program: off all day.
    EXPECT_EQ(At(kMonday + 2, 0, 5), 0.0f);
    EXPECT_EQ(At(kMonday + 2, 8, 15), 0.0f);
    EXPECT_EQ(At(kMonday + 7, 8, 15), 1.0f);
}

TEST_F(SimCLKBlock, TheLastProgramFlaggingADayWins) {
    // Programs 0 and 5 both flag Tuesday: 5 (on all day) is used; with 0 alone 10:00 would be off.
    Build(5, AtLocal(kMonday + 1, 10, 0));
    def->entries[0].days[1] = 1;
    dev.Build();
    dev.Step();
    EXPECT_EQ(dev.Value("C"), 1.0f);
}

TEST(SimSCHBlock, IsOnFromStartThroughStopOnEachDayOfAWeek) {
    SimTestDevice dev;
    auto* def = dev.Add(new SCHFncBlkDef("S"));
    // Monday 08:00-17:00, Tuesday 00:00-23:59, Wednesday start after stop, Thursday..Sunday 12:30 only.
    const int32_t start[7] = {480, 0, 600, 750, 750, 750, 750};
    const int32_t stop[7] = {1020, 1439, 500, 750, 750, 750, 750};
    for (int d = 0; d < 7; ++d) {
        def->onMinute[d] = start[d];
        def->offMinute[d] = stop[d];
    }
    dev.clock.SetFileTime(AtLocal(kMonday, 7, 59));
    dev.Build();
    struct Case {
        int day, hour, minute;
        float expected;
    };
    const Case week[] = {
        {kMonday, 7, 59, 0},      {kMonday, 8, 0, 1},       {kMonday, 17, 0, 1},
        {kMonday, 17, 1, 0},      {kMonday, 23, 59, 0},     {kMonday + 1, 0, 0, 1},
        {kMonday + 1, 23, 59, 1}, {kMonday + 2, 0, 0, 0},   {kMonday + 2, 8, 20, 0},
        {kMonday + 3, 12, 29, 0}, {kMonday + 3, 12, 30, 1}, {kMonday + 4, 12, 30, 1},
        {kMonday + 5, 12, 31, 0}, {kMonday + 6, 12, 30, 1}, {kMonday + 7, 8, 0, 1},
    };
    dev.Step();
    EXPECT_EQ(dev.Value("S"), 0.0f) << "the first step reads the time";
    for (const Case& c : week) {
        dev.clock.SetFileTime(AtLocal(c.day, c.hour, c.minute));
        StepUntilRefreshed(dev);
        EXPECT_EQ(dev.Value("S"), c.expected) << "day " << c.day << " " << c.hour << ":" << c.minute;
    }
}

TEST(SimSYSBlock, ReportsTheDeviceFiguresOfItsSelector) {
    struct Case {
        int32_t hwType;
        int32_t selector;
        float afterFirst;   // value after a first step 400 ms after building
        float afterSecond;  // after a second step 200 ms later
    };
    const Case cases[] = {
        {3, 0, 7, 7},       {14, 0, 7, 7},      // device address
        {3, 1, 400, 300},   {14, 1, 200, 200},  // average: first interval, or half of it from 0
        {3, 2, 400, 400},   {14, 2, 400, 400},  // largest
        {3, 3, 0.4f, 0.2f},                     // seconds since the previous step
        {3, 4, 1, 1},       {14, 4, 0, 0},      // resets
        {3, 7, 0, 0},       {14, 9, 0, 0},
    };
    for (const Case& c : cases) {
        SimTestDevice dev(c.hwType, 7);
        auto* def = dev.Add(new SYSFncBlkDef("Y"));
        def->diagIndex = c.selector;
        dev.Build();
        dev.StepAfter(400);
        EXPECT_FLOAT_EQ(dev.Value("Y"), c.afterFirst) << "type " << c.hwType << " selector " << c.selector;
        dev.StepAfter(200);
        EXPECT_FLOAT_EQ(dev.Value("Y"), c.afterSecond) << "type " << c.hwType << " selector " << c.selector;
    }
}

TEST(SimSYSBlock, KeepsTheValueSetFromOutsideForAnUnknownSelector) {
    SimTestDevice dev;
    auto* def = dev.Add(new SYSFncBlkDef("Y"));
    def->diagIndex = 8;
    dev.Build();
    dev.Set("Y", 42.0f);
    dev.StepAfter(100);
    EXPECT_EQ(dev.Value("Y"), 42.0f);
}

}  // namespace
