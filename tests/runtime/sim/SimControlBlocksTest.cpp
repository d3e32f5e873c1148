// PID and PWM step responses over simulated time.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "project_model/ControlBlocks.h"
#include "tests/runtime/sim/SimTestDevice.h"

namespace {

// A PID loop whose first operand is the process value PV and second the set point SP.
PIDFncBlkDef* AddPid(SimTestDevice& dev, float pv, float sp) {
    dev.AddSource("PV", pv);
    dev.AddSource("SP", sp);
    auto* pid = dev.Add(new PIDFncBlkDef("PID"));
    Wire(pid->input1, "PV");
    Wire(pid->input2, "SP");
    return pid;
}

struct PidStep {
    uint64_t afterMs;
    float pv;
    float expected;
};

void RunPid(SimTestDevice& dev, const std::vector<PidStep>& steps) {
    int n = 0;
    for (const PidStep& s : steps) {
        ++n;
        dev.Set("PV", s.pv);
        dev.StepAfter(s.afterMs);
        EXPECT_NEAR(dev.Value("PID"), s.expected, 1e-4) << "step " << n;
    }
}

// The new definition's settings: e = SP - PV, P 1, I 0.1 per second, no derivative, dead band 1,
// rate 100 per second. The fresh image's "no value" is where the rate limit starts, so the first
// output is 0.
TEST(PIDSimBlk, FollowsTheNewDefinitionsSettings) {
    SimTestDevice dev;
    AddPid(dev, 20.0f, 50.0f);
    dev.Build();
    RunPid(dev, {
                    {500, 20.0f, 0.0f},
                    {500, 20.0f, 33.0f},  // 30 x 1 + 2 x 30 x 0.5 x 0.1
                    {500, 20.0f, 34.5f},
                    {500, 20.0f, 36.0f},
                    {500, 49.0f, 36.0f},   // e = 1 lies in the dead band: output and integral stay
                    {500, 45.0f, 11.25f},  // 5 + (6 + 5 x 0.5 x 0.1)
                    {500, 51.0f, 11.25f},  // e = -1: in the band on the negative side too
                    {500, 80.0f, 0.0f},    // -30 + 6.25 - 1.5: cut to 0
                });
}

TEST(PIDSimBlk, TheRateLimitBoundsTheChangePerSecond) {
    SimTestDevice dev;
    auto* pid = AddPid(dev, 20.0f, 50.0f);
    Constant(pid->input9, 10.0);
    dev.Build();
    RunPid(dev, {{500, 20.0f, 0.0f}, {500, 20.0f, 5.0f}, {500, 20.0f, 10.0f}, {2000, 20.0f, 30.0f}});
}

TEST(PIDSimBlk, DisablingClearsAtOnceAndEnablingRampsOverTheSoftStart) {
    SimTestDevice dev;
    auto* pid = AddPid(dev, 20.0f, 50.0f);
    dev.Add(new DVFncBlkDef("EN"));
    Wire(pid->input10, "EN");
    Constant(pid->input9, -1e37);  // no rate limit
    pid->factor = 1.0f;            // one minute of soft start
    pid->flag = 1;
    dev.Build();
    dev.Set("EN", 1.0f);

    const struct {
        float enable;
        float expected;
    } steps[] = {
        // A quarter of the soft start a step: the output ramps from 0 to the loop's 100.
        {1, 0.0f},
        {1, 25.0f},
        {1, 50.0f},
        {1, 75.0f},
        {1, 100.0f},
        {1, 100.0f},
        // Disabled: 0 at once, integral cleared.
        {0, 0.0f},
        {0, 0.0f},
        // Enabled again: the soft start begins again.
        {1, 0.0f},
        {1, 25.0f},
        {1, 50.0f},
    };
    int n = 0;
    for (const auto& s : steps) {
        ++n;
        dev.Set("EN", s.enable);
        dev.StepAfter(15000);
        EXPECT_NEAR(dev.Value("PID"), s.expected, 1e-4) << "step " << n;
    }
}

TEST(PIDSimBlk, AnUnsetOperandFreezesTheOutput) {
    SimTestDevice dev;
    auto* pid = AddPid(dev, 20.0f, 50.0f);
    Constant(pid->input1, -1e37);
    dev.Build();
    dev.Set("PID", 12.0f);
    for (int i = 0; i < 4; ++i) {
        dev.StepAfter(500);
        EXPECT_EQ(dev.Value("PID"), 12.0f);
    }
}

// A step that takes no measurable time (two steps in one millisecond) must not divide by it.
TEST(PIDSimBlk, AStepWithoutElapsedTimeGivesNoNaN) {
    SimTestDevice dev;
    auto* pid = AddPid(dev, 20.0f, 50.0f);
    Constant(pid->input5, 1.0);    // D
    Constant(pid->input9, -1e37);  // no rate limit
    dev.Build();
    RunPid(dev, {
                    {0, 20.0f, 30.0f},    // dt 0: no slope yet
                    {500, 20.0f, 37.5f},  // 30 + 1.5 + (30 / 0.5) x 0.1
                    {500, 20.0f, 38.4f},  // 30 + 3 + 6 x 0.9
                    {0, 20.0f, 38.4f},    // dt 0 again: nothing moves
                    {500, 20.0f, 39.36f},
                });
}

// Inputs that go non-finite for a while leave no NaN behind once they are finite again.
TEST(PIDSimBlk, ANonFiniteInputLeavesNoNaNBehind) {
    SimTestDevice dev;
    auto* pid = AddPid(dev, 20.0f, 50.0f);
    dev.AddSource("KI", 0.1f);
    Wire(pid->input4, "KI");
    Constant(pid->input5, 1.0);
    Constant(pid->input9, -1e37);
    dev.Build();
    dev.StepAfter(500);
    const float before = dev.Value("PID");
    dev.Set("KI", std::numeric_limits<float>::quiet_NaN());
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("PID"), before);
    dev.Set("KI", 0.1f);
    dev.Set("PV", std::numeric_limits<float>::infinity());
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("PID"), before);
    for (int i = 0; i < 3; ++i) {
        dev.Set("PV", 20.0f);
        dev.StepAfter(500);
        EXPECT_TRUE(std::isfinite(dev.Value("PID")));
        EXPECT_GT(dev.Value("PID"), 0.0f);
    }
}

TEST(PIDSimBlk, OutputStaysWithinZeroToHundredWhateverTheGains) {
    const float gains[] = {1e30f, -1e30f, 1e-30f, 0.0f, 3e38f};
    const float operands[] = {-1e30f, -3.0f, 0.0f, 7.0f, 1e30f};
    const uint64_t paces[] = {0, 1, 500, 3600000};
    for (float gain : gains) {
        SimTestDevice dev;
        auto* pid = AddPid(dev, 0.0f, 0.0f);
        for (BlockInputRef* in : {&pid->input3, &pid->input4, &pid->input5}) Constant(*in, gain);
        Constant(pid->input6, 0.0);
        Constant(pid->input7, 0.0);
        Constant(pid->input9, -1e37);
        dev.Build();
        for (float pv : operands)
            for (float sp : operands)
                for (uint64_t pace : paces) {
                    dev.Set("PV", pv);
                    dev.Set("SP", sp);
                    dev.StepAfter(pace);
                    const float out = dev.Value("PID");
                    ASSERT_TRUE(out >= 0.0f && out <= 100.0f)
                        << "gain " << gain << " pv " << pv << " sp " << sp << " pace " << pace << ": " << out;
                }
    }
}

// The outputs of `steps` steps `paceMs` apart as a text of 0 and 1.
std::string PwmOutputs(SimTestDevice& dev, int steps, uint64_t paceMs) {
    std::string out;
    for (int i = 0; i < steps; ++i) {
        dev.StepAfter(paceMs);
        const float v = dev.Value("PWM");
        out += v == 1.0f ? '1' : v == 0.0f ? '0' : '?';
    }
    return out;
}

TEST(PWMSimBlk, SwitchesByItsDutyCycleFromTheOffPhase) {
    struct Row {
        float duty;
        double period;
        int32_t unit;
        uint32_t invert;
        std::string expected;  // at a 0.5-s pace (unit 2: seconds); "|" only separates phases
    };
    const Row rows[] = {
        // 5 s off (the step past 5 s switches), 5 s on, and the switching step's time goes to no phase.
        {50, 10, 2, 0, "0000000000|1111111111|00000000000|1111111111|0"},
        {0, 10, 2, 0, std::string(42, '0')},
        {100, 10, 2, 0, std::string(42, '1')},
        {0, 10, 2, 1, std::string(42, '1')},
        {20, 5, 2, 0, "00000000|11|000000000|11|000000000|11|000000000|1"},
        {50, 10, 2, 1, "1111111111|0000000000|11111111111|0000000000|1"},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        auto* pwm = dev.Add(new PWMFncBlkDef("PWM"));
        Constant(pwm->input1, row.duty);
        pwm->input2 = BlockInputRef("", row.period, 0, row.unit);
        pwm->param = row.invert;
        dev.Build();
        std::string expected = row.expected;
        std::erase(expected, '|');
        EXPECT_EQ(PwmOutputs(dev, 42, 500), expected) << "duty " << row.duty << " invert " << row.invert;
    }
}

TEST(PWMSimBlk, APeriodInMinutesGivesAMinutesLongCycle) {
    SimTestDevice dev;
    auto* pwm = dev.Add(new PWMFncBlkDef("PWM"));
    Constant(pwm->input1, 50.0);
    pwm->input2 = BlockInputRef("", 2.0, 0, 1);
    dev.Build();
    const std::string outputs = PwmOutputs(dev, 200, 1000);
    EXPECT_EQ(outputs.find('1'), 60u);       // on at the step past 60 s
    EXPECT_EQ(outputs.find('0', 60), 120u);  // off after 60 s on
}

TEST(PWMSimBlk, AValueSetFromOutsideMovesItToTheOtherPhase) {
    SimTestDevice dev;
    auto* pwm = dev.Add(new PWMFncBlkDef("PWM"));
    Constant(pwm->input1, 50.0);
    Constant(pwm->input2, 10.0);
    dev.Build();
    EXPECT_EQ(PwmOutputs(dev, 2, 500), "00");
    dev.Set("PWM", 1.0f);
    EXPECT_EQ(PwmOutputs(dev, 10, 500), "1111111110");

    // A held block only writes the value it was given.
    dev.Block("PWM")->SetHold(1);
    dev.Set("PWM", 0.5f);
    EXPECT_EQ(PwmOutputs(dev, 3, 500), "???");
}

}  // namespace
