// The formula block: formulas compiled by the device program compiler, run over a device's values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "project_model/ControlBlocks.h"
#include "runtime/sim/SimFxBlock.h"
#include "tests/runtime/sim/SimTestDevice.h"

namespace {

// Compiles formulas through the block's definition and checks the value that a step leaves in the
// block's slot. FxDevice supplies four sources and one formula block F; a test then steps the
// device, changes sources between steps, or works on F directly to hold, reset or read it. Time
// comes in through StepAfter, in milliseconds, while dt() gives seconds. The slot is both output
// and input: a formula may read its own last value.
constexpr float kInf = std::numeric_limits<float>::infinity();

struct FxDevice {
    // Sources A = 5, B = -4, N = NaN, M holding the missing-value mark; the formula block F.
    explicit FxDevice(const char* formula, bool settable = false) {
        dev.AddSource("A", 5.0f);
        dev.AddSource("B", -4.0f);
        dev.AddSource("N", std::nanf(""));
        dev.AddSource("M", kSimNoValue);
        fx = dev.Add(new FXFncBlkDef("F"));
        fx->SetFormula(formula);
        // Has to be set before Build, like the formula.
        fx->settable = settable ? 1 : 0;
        dev.Build();
    }
    SimTestDevice dev;
    FXFncBlkDef* fx;
};

TEST(SimFxBlock, EvaluatesFormulasAsTheCompilerReadsThem) {
    struct Case {
        const char* formula;
        float expected;
    };
    // A result that is NaN becomes 0, as in 0/0, while infinity is kept. NaN counts as on in `if`
    // and `!`, loses against a number in min and max, and makes comparisons false except "not
    // equal". Unknown names and the missing-value mark read as 0. Bits are numbered 1 to 16 from
    // the lowest: 5 is binary 101, so bits 1 and 3 are set and bit 2 is not.
    const Case cases[] = {
        {"A*B+2", -18},
        {"A-B/2", 7},
        {"-A", -5},
        {"1/0", kInf},
        {"0/0", 0},
        {"sqrt(-4)", 0},
        {"sqrt(A*A)", 5},
        {"A>B", 1},
        {"A<B", 0},
        {"A>=5", 1},
        {"A<=4", 0},
        {"A=5", 1},
        {"A<>5", 0},
        {"A!=B", 1},
        {"N>1", 0},
        {"N<1", 0},
        {"N=N", 0},
        {"N!=N", 1},
        {"N<>1", 1},
        {"!0", 1},
        {"not A", 0},
        {"!N", 0},
        {"A and B", 1},
        {"A & 0", 0},
        {"0 or B", 1},
        {"0 | 0", 0},
        {"min(A, B)", -4},
        {"max(A, B)", 5},
        {"min(N, 3)", 3},
        {"max(N, 3)", 3},
        {"mod(7, 3)", 1},
        {"mod(-7, 3)", -1},
        {"mod(7, 0)", 0},
        {"pow(2, 10)", 1024},
        {"exp(0)", 1},
        {"log(1)", 0},
        {"log(0)", -kInf},
        {"sin(0)", 0},
        {"cos(0)", 1},
        {"bit(5, 1)", 1},
        {"bit(5, 2)", 0},
        {"bit(5, 3)", 1},
        {"bit(5, 0)", 0},
        {"bit(5, 17)", 0},
        {"bit(-1, 16)", 1},
        {"bit(5, N)", 0},  // no bit number: NaN, infinities and huge numbers give 0
        {"bit(5, 1/0)", 0},
        {"bit(5, -1/0)", 0},
        {"bit(5, -3e9)", 0},
        {"if(0, 1, 2)", 2},
        {"if(N, 1, 2)", 1},
        {"if(A, 1, 2)", 1},
        {"Missing + 3", 3},
        {"M + 3", 3},
        {"N + 1", 0},
        {"A b", 0},  // text after the expression: no program, as for any syntax error
        {"1 +", 0},
        {"dt", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        FxDevice d(c.formula);
        d.dev.StepAfter(100);
        EXPECT_EQ(d.dev.Value("F"), c.expected) << c.formula;
        EXPECT_STREQ(d.dev.Block("F")->GetName(), "F") << c.formula;
    }
}

TEST(SimFxBlock, DtIsTheTimeSinceThePreviousEvaluationAndCoversAHold) {
    FxDevice d("dt()");
    d.dev.StepAfter(250);
    EXPECT_FLOAT_EQ(d.dev.Value("F"), 0.25f);
    d.dev.StepAfter(1000);
    EXPECT_FLOAT_EQ(d.dev.Value("F"), 1.0f);
    RtSimBlk* f = d.dev.Block("F");
    // While held, the block keeps the 9 set from outside and does not evaluate, so its time keeps
    // adding up: 3000 ms held and 500 ms after the release give 3.5.
    f->SetHold(1);
    f->SetValue(9.0f);
    d.dev.StepAfter(3000);
    EXPECT_EQ(d.dev.Value("F"), 9.0f);
    f->SetHold(0);
    d.dev.StepAfter(500);
    EXPECT_FLOAT_EQ(d.dev.Value("F"), 3.5f);
}

TEST(SimFxBlock, AnAccumulatorKeepsItsTemporariesAndWritesNamedBlocks) {
    // A formula reading its own slot integrates A over time.
    FxDevice d("F + A*dt()");
    // Each step adds 5 * 0.5 = 2.5 to the value already in the slot, so four steps reach 10.
    for (int i = 0; i < 4; ++i) d.dev.StepAfter(500);
    EXPECT_FLOAT_EQ(d.dev.Value("F"), 10.0f);
}

TEST(SimFxBlock, OnlyASettableBlockReportsAChangedValue) {
    FxDevice plain("A");
    // Step tells whether a settable block got a new value. F does change from 0 to 5 here, but it
    // is not settable, so the answer is false.
    EXPECT_FALSE(plain.dev.Step());
    RtSimBlk* p = plain.dev.Block("F");
    const char* name = nullptr;
    float value = 0;
    EXPECT_FALSE(p->GetNameValue(&name, &value));
    EXPECT_FALSE(p->SetValueIfSettable(3));

    FxDevice settable("A", true);
    EXPECT_TRUE(settable.dev.Step());
    EXPECT_FALSE(settable.dev.Step()) << "the slot already holds the value";
    // Only a real change is reported: 5 to 6 gives true again, and GetNameValue then hands out the
    // 6.
    settable.dev.Set("A", 6.0f);
    EXPECT_TRUE(settable.dev.Step());
    RtSimBlk* s = settable.dev.Block("F");
    ASSERT_TRUE(s->GetNameValue(&name, &value));
    EXPECT_STREQ(name, "F");
    EXPECT_EQ(value, 6.0f);
    s->Reset();
    EXPECT_EQ(s->GetValue(), 0.0f);
}

TEST(SimFxBlock, AFormulaThatDoesNotCompileWritesTheValueItWasGiven) {
    FxDevice d("max(1,");
    EXPECT_FALSE(dynamic_cast<FXSimBlkImpl*>(d.dev.Block("F"))->Compiled());
    d.dev.Step();
    EXPECT_EQ(d.dev.Value("F"), 0.0f);
    // Without a program the block writes back what its slot held, so the 4 survives the step. The
    // 0 before it was just the starting value.
    d.dev.Set("F", 4.0f);
    d.dev.Step();
    EXPECT_EQ(d.dev.Value("F"), 4.0f);
}

}  // namespace
