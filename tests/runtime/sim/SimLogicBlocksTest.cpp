// AND, OR, level detector, selectors and the lookup table: one step a row.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/LogicBlocks.h"
#include "tests/runtime/sim/SimTestDevice.h"

namespace {

// Builds a small device for each row, steps it once and compares the block's output. Inputs are
// wired by source name before Build; values set after it act on the running device. Two rules
// recur across the blocks: a gate or selector input counts as on when it is not 0, NaN included,
// and a block that lacks a value it needs keeps its previous output.
constexpr float kNaN = NAN;

TEST(LogicSimBlk, GatesAndTheLevelDetector) {
    struct Row {
        int32_t type;  // 20 AND, 21 OR, 10 LVD
        float a, b;
        uint32_t invert;
        float expected;
    };
    // Any value but 0 is on, so -2 AND 0.5 is on and its inverted result 0. The detector compares
    // strictly: 4 against 4 is 0. A comparison with NaN is false, so it gives 0, or 1 when
    // inverted, whereas the gates take NaN as on.
    const Row rows[] = {
        {20, 1, 1, 0, 1}, {20, 1, 0, 0, 0},  {20, 1, kNaN, 0, 1}, {20, -2, 0.5f, 1, 0}, {21, 0, 0, 0, 0},
        {21, 0, 0, 1, 1}, {21, 0, -3, 0, 1}, {21, kNaN, 0, 0, 1}, {10, 5, 4, 0, 1},     {10, 4, 4, 0, 0},
        {10, 4, 4, 1, 1}, {10, 3, 4, 0, 0},  {10, kNaN, 4, 0, 0}, {10, kNaN, 4, 1, 1},  {10, 4, kNaN, 1, 1},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        dev.AddSource("A", row.a);
        dev.AddSource("B", row.b);
        FncBlkDef* def = CreateNewFncBlkDef(KnownBlockType(row.type).value(), "OUT");
        // The cast finds out which kind the type number produced; both kinds keep the invert flag
        // in param.
        if (auto* gate = dynamic_cast<GateFncBlkDef*>(def)) {
            Wire(gate->input1, "A");
            Wire(gate->input2, "B");
            gate->param = row.invert;
        } else if (auto* lvd = dynamic_cast<LVDFncBlkDef*>(def)) {
            Wire(lvd->input1, "A");
            Wire(lvd->input2, "B");
            lvd->param = row.invert;
        }
        dev.Add(def);
        dev.Build();
        // None of these blocks reports a changed settable value, even when its output changes.
        EXPECT_FALSE(dev.StepAfter(500));
        EXPECT_EQ(dev.Value("OUT"), row.expected)
            << row.type << ": " << row.a << ", " << row.b << " inv " << row.invert;
    }
}

TEST(LogicSimBlk, AnInputWithoutAValueKeepsTheOutput) {
    for (int32_t type : {10, 20, 21}) {
        SimTestDevice dev;
        dev.AddSource("A", 1.0f);
        FncBlkDef* def = CreateNewFncBlkDef(KnownBlockType(type).value(), "OUT");
        if (auto* gate = dynamic_cast<GateFncBlkDef*>(def)) Wire(gate->input1, "A");  // input 2 dangles
        if (auto* lvd = dynamic_cast<LVDFncBlkDef*>(def)) {
            Wire(lvd->input1, "A");
            Constant(lvd->input2, -1e37);  // not set
        }
        dev.Add(def);
        dev.Build();
        // 0.5 is an output that neither a gate nor the detector can compute, so finding it again
        // proves nothing was written. For OR this matters most: A alone is on, yet the missing
        // second input still stops it.
        dev.Set("OUT", 0.5f);
        dev.StepAfter(500);
        EXPECT_EQ(dev.Value("OUT"), 0.5f) << "type " << type;
    }
}

TEST(SELSimBlk, PassesTheInputTheSelectorChooses) {
    struct Row {
        bool digital;
        const char* selector;
        float select;
        uint32_t invertSelection;
        uint32_t invertOutput;
        float expected;  // input 1 is 0.5 (digital: 0.5), input 2 is 7 (digital: 0)
    };
    // A selector of 0 passes input 1, another value input 2, and the first flag swaps them. The
    // digital kind turns what it passes into 0 or 1, so 0.5 becomes 1, and the second flag inverts
    // that result. "Nobody" names no block, and the output stays 0.
    const Row rows[] = {
        {false, "S", 0, 0, 0, 0.5f}, {false, "S", 1, 0, 0, 7},      {false, "S", -4, 0, 0, 7},
        {false, "S", kNaN, 0, 0, 7}, {false, "S", 0, 1, 0, 7},      {false, "S", 2, 1, 0, 0.5f},
        {false, "", 0, 0, 0, 0},     {false, "Nobody", 1, 0, 0, 0}, {true, "S", 0, 0, 0, 1},
        {true, "S", 0, 0, 1, 0},     {true, "S", 1, 0, 0, 0},       {true, "S", 1, 0, 1, 1},
        {true, "S", 1, 1, 0, 1},     {true, "", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        dev.AddSource("S", row.select);
        dev.AddSource("In1", 0.5f);
        dev.AddSource("In2", row.digital ? 0.0f : 7.0f);
        SELFncBlkDef* sel =
            row.digital ? dev.Add(new SELDFncBlkDef("SEL")) : dev.Add(new SELFncBlkDef("SEL"));
        Wire(sel->input1, "In1");
        Wire(sel->input2, "In2");
        std::strcpy(sel->select, row.selector);
        sel->param = row.invertSelection;
        // The cast is valid because digital rows create the SELD kind; param2 exists only there.
        if (row.digital) static_cast<SELDFncBlkDef*>(sel)->param2 = row.invertOutput;
        dev.Build();
        dev.StepAfter(500);
        EXPECT_EQ(dev.Value("SEL"), row.expected)
            << (row.digital ? "SELD " : "SEL ") << row.selector << "=" << row.select << " inv "
            << row.invertSelection << "/" << row.invertOutput;
    }
}

TEST(SELSimBlk, AChosenInputWithoutAValueKeepsTheOutput) {
    SimTestDevice dev;
    dev.AddSource("S", 1.0f);
    dev.AddSource("In1", 3.0f);
    auto* sel = dev.Add(new SELFncBlkDef("SEL"));
    Wire(sel->input1, "In1");  // input 2 dangles
    std::strcpy(sel->select, "S");
    dev.Build();
    // The selector first chooses the dangling input, so the output stays at its starting 0. After
    // input 1 has passed its 3, choosing the dangling input again must leave 3, which shows that
    // the value is kept and not cleared.
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("SEL"), 0.0f);
    dev.Set("S", 0.0f);
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("SEL"), 3.0f);
    dev.Set("S", 1.0f);
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("SEL"), 3.0f);
}

TEST(TBLSimBlk, InterpolatesBetweenItsPoints) {
    struct Row {
        std::vector<TablePoint> points;
        float x;
        float expected;
    };
    const std::vector<TablePoint> line = {{0, 0}, {10, 100}};
    // Two points share x = 20. At 20 itself the first one counts and gives 3; beyond it the line
    // starts from the second, so 25 lies halfway between 9 and 0, at 4.5.
    const std::vector<TablePoint> curve = {{-10, 5}, {0, 1}, {20, 3}, {20, 9}, {30, 0}};
    // Outside the points the nearest end value holds: -3 gives 0 and 12 gives 100 on the line. A
    // single point gives its value everywhere, and a table without points passes its input
    // through, even -1e37.
    const Row rows[] = {
        {line, 5, 50},      {line, -3, 0},    {line, 12, 100},   {line, 10, 100},    {line, 0, 0},
        {{{2, 7}}, -50, 7}, {{{2, 7}}, 2, 7}, {{{2, 7}}, 90, 7}, {{}, 3.25f, 3.25f}, {{}, -1e37f, -1e37f},
        {curve, -5, 3},     {curve, 10, 2},   {curve, 20, 3},    {curve, 25, 4.5f},  {curve, 31, 0},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        dev.AddSource("X", row.x);
        auto* tbl = dev.Add(new TBLFncBlkDef("TBL"));
        std::strcpy(tbl->source, "X");
        tbl->points = row.points;
        dev.Build();
        dev.StepAfter(500);
        EXPECT_FLOAT_EQ(dev.Value("TBL"), row.expected) << row.points.size() << " points, x " << row.x;
    }
}

TEST(TBLSimBlk, WithoutASourceTheValueStays) {
    SimTestDevice dev;
    dev.Add(new TBLFncBlkDef("TBL"));
    dev.Build();
    // The 4 is set after Build, directly in the running values; with no source there is nothing to
    // look up, and the step must leave it.
    dev.Set("TBL", 4.0f);
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("TBL"), 4.0f);
}

}  // namespace
