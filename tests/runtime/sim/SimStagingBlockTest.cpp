// The staging block: how many stages follow a demand, which stage moves, delays, bands, run-times,
// enables, reset edges and rotation, stepped on a manual clock.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>

#include "project_model/ControlBlocks.h"
#include "runtime/sim/SimStagingBlock.h"
#include "tests/runtime/sim/SimTestDevice.h"

namespace {

constexpr uint32_t kSeconds = 2;
constexpr uint32_t kMinutes = 1;

// A staging block "S" with `stages` configured stages enabled by the sources E1.. (1 each), the demand
// from the source D, the bands from UB and DB, and the given delays in seconds.
struct StagingDevice {
    StagingDevice(int stages, float demand, double upDelay = 0, double downDelay = 0) {
        dev.AddSource("D", demand);
        dev.AddSource("UB", 0.0f);
        dev.AddSource("DB", 0.0f);
        dev.AddSource("R", 0.0f);
        def = dev.Add(new STAFncBlkDef("S"));
        Wire(def->input1, "D");
        def->input2 = BlockInputRef("", upDelay, 0, kSeconds);
        def->input3 = BlockInputRef("", downDelay, 0, kSeconds);
        Wire(def->input5, "UB");
        Wire(def->input6, "DB");
        for (int i = 0; i < stages; ++i) {
            names.push_back("E" + std::to_string(i + 1));
            dev.AddSource(names.back().c_str(), 1.0f);
            def->stageFlags[i] = 1;
            Wire(def->stageInputA[i], names.back().c_str());
        }
    }
    void Build() { dev.Build(); }
    float Value() { return dev.Value("S"); }
    STASimBlkImpl* Block() { return static_cast<STASimBlkImpl*>(dev.Block("S")); }
    void Steps(int n, uint64_t ms = 0) {
        for (int i = 0; i < n; ++i) dev.StepAfter(ms);
    }

    std::deque<std::string> names;  // the device keeps pointers to the source names
    SimTestDevice dev;
    STAFncBlkDef* def;
};

TEST(SimStagingBlock, SettlesAtTheStageCountTheDemandAsks) {
    struct Case {
        float demand;
        float settled;
    };
    const Case cases[] = {{60, 7}, {50, 3}, {100, 15}, {0, 0}, {0.004f, 0}, {1, 1}};
    for (const Case& c : cases) {
        StagingDevice d(4, c.demand);
        d.Build();
        d.Steps(3);
        d.Steps(5, 1000);
        EXPECT_EQ(d.Value(), c.settled) << "demand " << c.demand;
    }
}

TEST(SimStagingBlock, BandsGiveHysteresis) {
    StagingDevice d(4, 75);
    d.Build();
    d.Steps(4);
    ASSERT_EQ(d.Value(), 7);
    // Down band 10 at demand 40: P(2) = 50 >= 40 + 10 removes one, P(1) = 25 < 50 keeps two.
    d.dev.Set("DB", 10);
    d.dev.Set("D", 40);
    d.Steps(4);
    EXPECT_EQ(d.Value(), 6) << "the longest-running stage (1) went";
    // Up band 10 at demand 55: 50 > 45, nothing is added; without the band a third stage comes.
    d.dev.Set("UB", 10);
    d.dev.Set("D", 55);
    d.Steps(3);
    EXPECT_EQ(d.Value(), 6);
    d.dev.Set("UB", 0);
    d.Steps(1);
    EXPECT_EQ(d.Value(), 7);
}

TEST(SimStagingBlock, RemovesOneStagePerStageDownDelayWhenTheDemandGoes) {
    StagingDevice d(4, 100, 0, 10);
    d.Build();
    d.Steps(4);
    ASSERT_EQ(d.Value(), 15);
    d.dev.Set("D", 0.004f);
    const float expected[] = {15, 14, 14, 12, 12, 8, 8, 0, 0, 0};
    for (float e : expected) {
        d.Steps(1, 5000);
        EXPECT_EQ(d.Value(), e);
    }
}

TEST(SimStagingBlock, WithoutADemandNoStageIsEverAdded) {
    StagingDevice d(4, 0);
    d.def->input1 = BlockInputRef("", -1e37, 0);
    d.Build();
    d.Steps(5, 60000);
    EXPECT_EQ(d.Value(), 0);
}

TEST(SimStagingBlock, WaitsForTheStageUpDelayCountedFromConstruction) {
    StagingDevice d(2, 100, 30);
    d.Build();
    d.Steps(1, 29000);
    EXPECT_EQ(d.Value(), 0);
    d.Steps(1, 1000);
    EXPECT_EQ(d.Value(), 1);
    d.Steps(1, 29000);
    EXPECT_EQ(d.Value(), 1);
    d.Steps(1, 1000);
    EXPECT_EQ(d.Value(), 3);
}

// The wall clock set back an hour (or forward ten) in the middle of each delay: the delays run on the
// steady count, so the stages come after the same seconds as without the change.
TEST(SimStagingBlock, DelaysIgnoreAWallClockSetBackOrForward) {
    for (const int64_t stepSeconds : {-3600LL, 36000LL}) {
        StagingDevice d(2, 100, 30);
        d.Build();
        auto stepWallClock = [&] {
            const auto wall = static_cast<int64_t>(d.dev.clock.NowFileTime());
            d.dev.clock.SetFileTime(static_cast<uint64_t>(wall + stepSeconds * 10000000LL));
        };
        for (const float stages : {1.0f, 3.0f}) {
            d.Steps(1, 10000);
            stepWallClock();
            d.Steps(1, 19000);
            EXPECT_EQ(d.Value(), stages == 1.0f ? 0.0f : 1.0f) << stepSeconds << ": the delay is not over";
            d.Steps(1, 1000);
            EXPECT_EQ(d.Value(), stages) << stepSeconds;
        }
    }
}

TEST(SimStagingBlock, TurnsOnTheLeastRunStageAndOffTheMostRunOneLowestFirstOnTies) {
    StagingDevice d(4, 100);
    d.Build();
    d.Steps(4);  // no time passes: all four have run 0 s
    ASSERT_EQ(d.Value(), 15);
    d.dev.Set("D", 75);
    d.Steps(1);
    EXPECT_EQ(d.Value(), 14) << "equal run-times: stage 1 goes";
    d.Steps(1, 10000);
    d.dev.Set("D", 50);
    d.Steps(1);
    EXPECT_EQ(d.Value(), 12) << "equal run-times: stage 2 goes";
    d.dev.Set("D", 75);
    d.Steps(1);
    EXPECT_EQ(d.Value(), 13) << "stages 1 and 2 rest with 0 s: stage 1 comes";
}

TEST(SimStagingBlock, ADividerSlowsTheRunTimeOfItsStage) {
    StagingDevice d(2, 100);
    d.def->stageInputB[0] = BlockInputRef("", 2.0, 0);
    d.def->stageInputB[1] = BlockInputRef("", 0.0, 0);  // 0 or less counts as 1
    d.Build();
    d.Steps(2);
    d.Steps(1, 100000);
    EXPECT_DOUBLE_EQ(d.Block()->RunTime(0), 50.0);
    EXPECT_DOUBLE_EQ(d.Block()->RunTime(1), 100.0);
}

TEST(SimStagingBlock, AStageWhoseEnableGoesIsOffInTheSameStep) {
    StagingDevice d(3, 100, 0, 3600);
    d.Build();
    d.Steps(3);
    ASSERT_EQ(d.Value(), 7);
    d.dev.Set("E2", 0);
    d.Steps(1);
    EXPECT_EQ(d.Value(), 5);
}

TEST(SimStagingBlock, AResetEdgeTurnsEveryStageOffAndClearsTheRunTimes) {
    for (uint32_t mode : {0u, 1u}) {
        StagingDevice d(2, 100);
        std::strcpy(d.def->trigger, "R");
        d.def->param = mode;
        d.Build();
        d.Steps(2);
        d.Steps(1, 1000);
        ASSERT_EQ(d.Value(), 3);
        d.dev.Set("R", 1);
        d.Steps(1);
        EXPECT_EQ(d.Value(), mode == 0 ? 0 : 3) << "mode " << mode;
        d.Steps(1);
        d.dev.Set("R", 0);
        d.Steps(1);
        EXPECT_EQ(d.Value(), mode == 0 ? 3 : 0) << "mode " << mode;
        if (mode == 1) {
            EXPECT_EQ(d.Block()->RunTime(0), 0.0);
        }
    }
}

TEST(SimStagingBlock, AResetSourceAlreadyOnAtConstructionDoesNotReset) {
    StagingDevice d(2, 100);
    std::strcpy(d.def->trigger, "R");
    d.Build();
    d.dev.Set("R", 1);
    d.Steps(2);
    EXPECT_EQ(d.Value(), 3);
}

TEST(SimStagingBlock, RotatesARunningStageForARestingOneAfterThePeriod) {
    StagingDevice d(2, 50);
    d.def->input4 = BlockInputRef("", 10.0, 0, kMinutes);
    d.Build();
    d.Steps(1);
    ASSERT_EQ(d.Value(), 1);
    d.Steps(1, 599000);
    EXPECT_EQ(d.Value(), 1);
    d.Steps(1, 1000);
    EXPECT_EQ(d.Value(), 2);
    d.Steps(1, 600000);
    EXPECT_EQ(d.Value(), 1);
}

TEST(SimStagingBlock, TheValueIsTheMaskOfTheStagesOn) {
    StagingDevice d(16, 100);
    for (int i = 1; i < 15; ++i) d.def->stageInputA[i] = BlockInputRef("", 0.0, 0);
    d.Build();
    d.Steps(5);
    EXPECT_EQ(d.Value(), 32769);
}

TEST(SimStagingBlock, RoundsToHundredthsAndHoldsOutOfRangeValues) {
    EXPECT_EQ(StagingHundredths(0.004), 0);
    EXPECT_EQ(StagingHundredths(0.005), 1);
    EXPECT_EQ(StagingHundredths(55.0), 5500);
    EXPECT_EQ(StagingHundredths(1e30), INT32_MAX);
    EXPECT_EQ(StagingHundredths(-1e30), INT32_MIN);
    EXPECT_EQ(StagingHundredths(std::nan("")), 0);
}

}  // namespace
