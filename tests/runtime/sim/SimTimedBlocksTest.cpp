// Pulse, delay, counter and test blocks over simulated time. Each table gives the inputs of every
// step and the outputs expected, one character a step.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "tests/runtime/sim/SimTestDevice.h"

namespace {

// Steps once per character of `inputs` (`paceMs` apart), setting `source` to 0 or 1 first, and
// returns `output`'s values as 0 and 1.
std::string Drive(SimTestDevice& dev, const char* source, const std::string& inputs, const char* output,
                  uint64_t paceMs) {
    std::string out;
    for (char c : inputs) {
        dev.Set(source, c == '1' ? 1.0f : 0.0f);
        dev.StepAfter(paceMs);
        const float v = dev.Value(output);
        out += v == 1.0f ? '1' : v == 0.0f ? '0' : '?';
    }
    return out;
}

TEST(PULSimBlk, PulsesOnEdgesOfItsTrigger) {
    struct Row {
        uint32_t edgeMode;
        uint32_t outputMode;
        std::string trigger;  // one step a second; duration 10 s
        std::string expected;
    };
    const Row rows[] = {
        // Already on at start: no pulse. Edges at 3 s and 9 s: the second stretches the pulse to 19 s.
        {0, 0, "10100000100000000000", "00111111111111111100"},
        {0, 1, "10100000100000000000", "11000000000000000011"},
        // Falling edges at 2 s and 18 s.
        {1, 0, "10111111111111111011", "01111111111000000111"},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        dev.Add(new DVFncBlkDef("TRG"));
        auto* pul = dev.Add(new PULFncBlkDef("PUL"));
        Wire(pul->input1, "TRG");
        pul->param1 = row.edgeMode;
        pul->param2 = row.outputMode;
        dev.Build();
        EXPECT_EQ(Drive(dev, "TRG", row.trigger, "PUL", 1000), row.expected) << row.trigger;
    }
}

TEST(PULSimBlk, ADurationInMinutesCountsMinutes) {
    SimTestDevice dev;
    dev.Add(new DVFncBlkDef("TRG"));
    auto* pul = dev.Add(new PULFncBlkDef("PUL"));
    Wire(pul->input1, "TRG");
    pul->input2 = BlockInputRef("", 1.0, 0, 1);
    dev.Build();
    EXPECT_EQ(Drive(dev, "TRG", "0100", "PUL", 30000), "0110");
}

// A trigger later in block order reads as "not computed yet" on the first step: that is no edge.
TEST(PULSimBlk, AFreshTriggerIsNoEdge) {
    SimTestDevice dev;
    auto* pul = dev.Add(new PULFncBlkDef("PUL"));
    dev.Add(new DSPFncBlkDef("TRG"));  // steps after the pulse block
    Wire(pul->input1, "TRG");
    pul->param1 = 1;  // falling edges
    dev.Build();
    ASSERT_EQ(dev.values[static_cast<size_t>(dev.Slot("TRG"))], kSimNoValue);
    dev.StepAfter(1000);
    EXPECT_EQ(dev.Value("PUL"), 0.0f);
    EXPECT_EQ(Drive(dev, "TRG", "0010", "PUL", 1000), "0001");
}

TEST(DLYSimBlk, SwitchesAfterTheSignalHeldLongerThanTheDelay) {
    struct Row {
        uint32_t invert;
        std::string signal;  // 0.5 s a step; on and off delays 1 s
        std::string expected;
    };
    const Row rows[] = {
        // On after 1.5 s of signal, off after 1.5 s without; a gap clears the time gathered so far.
        {0, "1111000110111", "0011110000001"},
        {0, "0000", "0000"},
        {1, "0001111", "1111100"},
        {1, "0000", "1111"},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        dev.Add(new DVFncBlkDef("SIG"));
        auto* dly = dev.Add(new DLYFncBlkDef("DLY"));
        Wire(dly->input1, "SIG");
        dly->param = row.invert;
        dev.Build();
        EXPECT_EQ(Drive(dev, "SIG", row.signal, "DLY", 500), row.expected) << row.signal;
    }
}

TEST(DLYSimBlk, DelaysTakeTheirOwnUnits) {
    SimTestDevice dev;
    dev.Add(new DVFncBlkDef("SIG"));
    auto* dly = dev.Add(new DLYFncBlkDef("DLY"));
    Wire(dly->input1, "SIG");
    dly->input2 = BlockInputRef("", 1.0, 0, 1);    // on after a minute
    dly->input3 = BlockInputRef("", 0.001, 0, 0);  // off after 3.6 s
    dev.Build();
    EXPECT_EQ(Drive(dev, "SIG", "111", "DLY", 30000), "001");
    EXPECT_EQ(Drive(dev, "SIG", "000", "DLY", 2000), "100");
}

struct CounterStep {
    char count;
    char reset;
    float value;
    bool changed;
};

void RunCounter(SimTestDevice& dev, const std::vector<CounterStep>& steps) {
    int n = 0;
    for (const CounterStep& s : steps) {
        ++n;
        dev.Set("CNT", s.count == '1' ? 1.0f : 0.0f);
        dev.Set("RST", s.reset == '1' ? 1.0f : 0.0f);
        EXPECT_EQ(dev.StepAfter(500), s.changed) << "step " << n;
        EXPECT_EQ(dev.Value("CTR"), s.value) << "step " << n;
    }
}

CTRFncBlkDef* AddCounter(SimTestDevice& dev, const char* count, uint32_t countMode, uint8_t retain) {
    dev.Add(new DVFncBlkDef("CNT"));
    dev.Add(new DVFncBlkDef("RST"));
    auto* ctr = dev.Add(new CTRFncBlkDef("CTR"));
    std::strcpy(ctr->input1, count);
    ctr->param1 = countMode;
    std::strcpy(ctr->input2, "RST");
    ctr->settable = retain;
    return ctr;
}

TEST(CTRSimBlk, ARetainedCounterCountsEdgesAndAsksToBeSaved) {
    SimTestDevice dev;
    AddCounter(dev, "CNT", 0, 1);
    dev.Build();
    RunCounter(dev, {
                        {'1', '0', 0, true},  // on at start is no edge; the fresh slot takes 0
                        {'0', '0', 0, false},
                        {'1', '0', 1, true},
                        {'1', '0', 1, false},
                        {'0', '0', 1, false},
                        {'1', '0', 2, true},
                        {'0', '1', 0, true},
                        {'0', '0', 0, false},
                        {'1', '1', 0, false},  // a reset in the same step as a count wins
                        {'0', '0', 0, false},
                        {'1', '0', 1, true},
                    });
    const char* name = nullptr;
    float value = 0.0f;
    EXPECT_TRUE(dev.Block("CTR")->GetNameValue(&name, &value));
    EXPECT_EQ(value, 1.0f);
}

TEST(CTRSimBlk, ACounterThatIsNotRetainedNeverAsksToBeSaved) {
    SimTestDevice dev;
    AddCounter(dev, "CNT", 1, 0);  // falling edges
    dev.Build();
    RunCounter(dev, {{'1', '0', 0, false},
                     {'0', '0', 1, false},
                     {'0', '0', 1, false},
                     {'1', '0', 1, false},
                     {'0', '0', 2, false}});
    EXPECT_FALSE(dev.Block("CTR")->SetValueIfSettable(5.0f));
}

TEST(CTRSimBlk, WithoutACountInputOnlyAValueFromOutsideChangesIt) {
    SimTestDevice dev;
    AddCounter(dev, "", 0, 1);
    dev.Build();
    dev.Set("CTR", 5.0f);
    RunCounter(dev, {{'1', '1', 5, false}, {'0', '0', 5, false}, {'1', '1', 5, false}});
}

struct TestStep {
    float a;
    int32_t seconds;  // steps of one second with these inputs
    char expected;    // the output after them
};

std::string RunTest(SimTestDevice& dev, const std::vector<TestStep>& steps) {
    std::string out;
    for (const TestStep& s : steps) {
        dev.Set("A", s.a);
        for (int32_t i = 0; i < s.seconds; ++i) dev.StepAfter(1000);
        const float v = dev.Value("TST");
        out += v == 1.0f ? '1' : v == 0.0f ? '0' : '?';
    }
    return out;
}

TSTFncBlkDef* AddTest(SimTestDevice& dev) {
    dev.AddSource("A", 0.0f);
    dev.AddSource("B", 2.0f);
    auto* tst = dev.Add(new TSTFncBlkDef("TST"));
    Wire(tst->input1, "A");
    Wire(tst->input2, "B");
    return tst;
}

TEST(TSTSimBlk, NewDefinitionSwitchesAsSoonAsAReachesB) {
    SimTestDevice dev;
    AddTest(dev);
    dev.Build();
    EXPECT_EQ(RunTest(dev, {{1, 1, '0'}, {2, 1, '1'}, {3, 1, '1'}, {2, 1, '0'}, {1, 1, '0'}, {2.5, 1, '1'}}),
              "011001");
}

TEST(TSTSimBlk, DifferentialsDirectionAndInversion) {
    struct Row {
        double on, off, direction;
        uint32_t invert;
        std::vector<TestStep> steps;
        std::string expected;
    };
    const Row rows[] = {
        // On at A - B >= 1, off at B - A >= 0.5.
        {1, 0.5, 1, 0, {{2.5, 1, '0'}, {3, 1, '1'}, {1.6, 1, '1'}, {1.5, 1, '0'}}, "0110"},
        // Direction 0: the difference is B - A.
        {0, 0, 0, 0, {{3, 1, '0'}, {2, 1, '1'}, {1, 1, '1'}, {3, 1, '0'}}, "0110"},
        {0, 0, 1, 1, {{1, 1, '1'}, {2, 1, '0'}, {1, 1, '1'}}, "101"},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        auto* tst = AddTest(dev);
        Constant(tst->input3, row.on);
        Constant(tst->input4, row.off);
        Constant(tst->input6, row.direction);
        tst->param = row.invert;
        dev.Build();
        EXPECT_EQ(RunTest(dev, row.steps), row.expected);
    }
}

// Time gathered while the condition holds is kept while it does not, and only a switch clears it.
TEST(TSTSimBlk, TheDelayAddsUpAcrossInterruptions) {
    SimTestDevice dev;
    auto* tst = AddTest(dev);
    Constant(tst->input5, 10.0);
    dev.Build();
    EXPECT_EQ(RunTest(dev, {{3, 4, '0'}, {1, 20, '0'}, {3, 6, '0'}, {3, 1, '1'}}), "0001");
}

}  // namespace
