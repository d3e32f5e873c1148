// The block framework and factory: which class each type gets, how inputs resolve, the limits the
// factory meets, and the simple value blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "runtime/sim/SimClockBlocks.h"
#include "runtime/sim/SimControlBlocks.h"
#include "runtime/sim/SimEmailBlock.h"
#include "runtime/sim/SimFxBlock.h"
#include "runtime/sim/SimLogicBlocks.h"
#include "runtime/sim/SimStagingBlock.h"
#include "runtime/sim/SimTimedBlocks.h"
#include "runtime/sim/SimValueBlocks.h"
#include "runtime/sim/SimWeatherBlocks.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/diag/RecordingMsgMgr.h"

namespace {

TEST(SimBlockFactory, BuildsTheClassOfEveryType) {
    struct Row {
        int32_t type;
        // A type_info cannot be copied, so the row refers to the object of typeid, which lives
        // until the program ends.
        const std::type_info& built;
    };
    // The remote value types hold the value set from outside until their simulation exists.
    const Row rows[] = {
        {1, typeid(AISimBlkImpl)},   {2, typeid(AOSimBlkImpl)},   {3, typeid(SimBlkImpl)},
        {4, typeid(AOSimBlkImpl)},   {5, typeid(AVSimBlkImpl)},   {6, typeid(DVSimBlkImpl)},
        {7, typeid(FXSimBlkImpl)},   {8, typeid(PIDSimBlkImpl)},  {9, typeid(PWMSimBlkImpl)},
        {10, typeid(LVDSimBlkImpl)}, {11, typeid(PULSimBlkImpl)}, {12, typeid(CTRSimBlkImpl)},
        {13, typeid(SYSSimBlkImpl)}, {14, typeid(SimBlkImpl)},    {15, typeid(SimBlkImpl)},
        {16, typeid(SimBlkImpl)},    {17, typeid(SELSimBlkImpl)}, {18, typeid(SELDSimBlkImpl)},
        {19, typeid(TSTSimBlkImpl)}, {20, typeid(ANDSimBlkImpl)}, {21, typeid(ORSimBlkImpl)},
        {22, typeid(DLYSimBlkImpl)}, {23, typeid(TBLSimBlkImpl)}, {24, typeid(SimBlkImpl)},
        {25, typeid(CLKSimBlkImpl)}, {26, typeid(SimBlkImpl)},    {27, typeid(rtWVBlkImpl)},
        {28, typeid(rtWFVBlkImpl)},  {29, typeid(TXTSimBlkImpl)}, {30, typeid(SimBlkImpl)},
        {31, typeid(FXSimBlkImpl)},  {32, typeid(RTCSimBlkImpl)}, {33, typeid(SCHSimBlkImpl)},
        {34, typeid(CISimBlkImpl)},  {35, typeid(FISimBlkImpl)},  {36, typeid(SimBlkImpl)},
        {37, typeid(SimBlkImpl)},    {38, typeid(EMSimBlkImpl)},  {39, typeid(SimBlkImpl)},
        {40, typeid(SimBlkImpl)},    {41, typeid(STASimBlkImpl)},
    };
    for (const Row& row : rows) {
        // A new device for each row keeps the block under test at index 0, the index passed to
        // createSimBlock.
        SimTestDevice dev;
        FncBlkDef* def = CreateNewFncBlkDef(KnownBlockType(row.type).value(), "B");
        // A new formula block has no formula yet, which the build tells of.
        if (auto* fx = dynamic_cast<FXFncBlkDef*>(def)) fx->SetFormula("1");
        dev.Add(def);
        StatusText status;
        SimBlockHandle block = createSimBlock(dev.Def(), 0, &status);
        // Must be an ASSERT: the lines below dereference the handle.
        ASSERT_TRUE(block) << "type " << row.type << ": " << status.text;
        const RtSimBlk& built = *block;
        // typeid of a reference gives the class of the object itself, so a class derived from the
        // expected one fails as well.
        EXPECT_EQ(typeid(built), row.built) << "type " << row.type;
        // A successful build reports 101001, not 0. The text tells a plain success, where it is
        // empty, from one with a note, as for the oversized table below.
        EXPECT_EQ(status.code, 101001u);
        EXPECT_STREQ(status.text, "");
        EXPECT_STREQ(block->GetName(), "B");
        if (auto* base = dynamic_cast<SimBlkImpl*>(block.Get())) {
            EXPECT_STREQ(base->SourceName(), "SimBlkImpl");
        }
    }
}

TEST(SimBlockFactory, RefusesWhatItCannotBuildWithAClearStatus) {
    SimTestDevice dev;
    dev.Add(new AVFncBlkDef("A1"));
    StatusText status;
    EXPECT_FALSE(createSimBlock(nullptr, 0, &status));
    EXPECT_EQ(status.code, 101005u);
    // Indexes count from 0, so with one block, 1 is the first index past the end.
    EXPECT_FALSE(createSimBlock(dev.Def(), 1, &status));
    EXPECT_EQ(status.code, 101005u);
    EXPECT_STREQ(status.text, "Device \"SimDev\" has no block 1 (it has 1 blocks).");
    EXPECT_FALSE(createSimBlock(dev.Def(), -1, &status));
    EXPECT_EQ(status.code, 101005u);
}

// A definition of more blocks than a device runs: the blocks past the limit are refused by name,
// and no input of a built block reaches one of them.
TEST(SimBlockFactory, StopsAtTheBlockLimitAndNoInputReachesPastIt) {
    SimTestDevice dev;
    auto* out = dev.Add(new AOFncBlkDef("Out"));  // first in block order
    for (int i = 0; i < kSimMaxBlocks + 10; ++i) dev.Add(new AVFncBlkDef(("V" + std::to_string(i)).c_str()));
    // 512 + 10 value blocks and the one output make 523, the total that the refusal text below
    // names.
    ASSERT_EQ(dev.Def()->CountBlocks(63), kSimMaxBlocks + 11);
    ASSERT_EQ(dev.Slot("Out"), 0);
    EXPECT_EQ(SimBlockSlotCount(dev.Def()), kSimMaxBlocks);

    // AV blocks come first in block order: the last ones are past the limit.
    const std::string lastName = "V" + std::to_string(kSimMaxBlocks + 9);
    const int32_t beyond = dev.Def()->IndexOfBlockByName(lastName.c_str());
    // Guards the rest of the test: if the order of blocks changed and this one fell within the
    // limit, the refusal below would prove nothing.
    ASSERT_GE(beyond, kSimMaxBlocks);
    // The source has to be in place before dev.Build, which makes the block that resolves it.
    std::strcpy(out->source, lastName.c_str());

    StatusText status;
    EXPECT_FALSE(createSimBlock(dev.Def(), beyond, &status));
    EXPECT_EQ(status.code, 101005u);
    EXPECT_NE(std::strstr(status.text, "runs only its first 512 of 523 blocks"), nullptr) << status.text;

    dev.Build();
    // There is one slot for each block that runs, not for each block defined, so an input wired to
    // the index in beyond would read past the end of this array.
    ASSERT_EQ(dev.values.size(), static_cast<size_t>(kSimMaxBlocks));
    // Any value but 0 will do: it tells an output that keeps its value from one that falls back to
    // 0.
    dev.Set("Out", 0.25f);
    dev.StepAfter(500);
    // The source naming a block without a slot is not wired: the output keeps the value it had.
    EXPECT_EQ(dev.Value("Out"), 0.25f);
}

TEST(SimBlockFactory, ATableBeyondItsPointLimitIsBuiltWithANote) {
    SimTestDevice dev;
    // 150 lies between the last x used (127) and the last x defined (199). The cut table holds its
    // end value 254, while the full table would give 300, so the result shows which one is in use.
    dev.AddSource("X", 150.0f);
    auto* table = dev.Add(new TBLFncBlkDef("T"));
    std::strcpy(table->source, "X");
    for (int i = 0; i < 200; ++i) table->points.push_back({static_cast<float>(i), static_cast<float>(2 * i)});
    StatusText status;
    // Has to exist before the block is built to record the warning, and is read before dev.Build
    // builds the table a second time.
    RecordingMsgMgr diagnostics;
    ASSERT_TRUE(createSimBlock(dev.Def(), dev.Slot("T"), &status));
    EXPECT_EQ(status.code, 101001u);
    EXPECT_STREQ(status.text, "Table block \"T\" has 200 points; only the first 128 are used.");
    EXPECT_EQ(diagnostics.Count(status.text, kMsgWarning), 1);

    dev.Build();
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("T"), 254.0f);  // the 128th point (127, 254) is the last one used
}

TEST(SimBlkInput, ResolvesEachWayADefinitionWiresAnInput) {
    SimTestDevice dev;
    dev.Add(new AVFncBlkDef("Src"));
    dev.Add(new AVFncBlkDef("Me"));
    dev.Build();
    BlockHandle me;
    dev.Def()->BlockAt(&me, dev.Slot("Me"));
    // Stands for the place of block Me in the device, from which its inputs are resolved. The slot
    // count passed here is the limit that keeps references within the value array.
    const SimBlockSite site(dev.Def(), dev.Slot("Me"), me.Get(), SimBlockSlotCount(dev.Def()), nullptr);
    // Written straight into the slot, which works because no step runs before Read takes the value
    // from the array.
    dev.values[static_cast<size_t>(dev.Slot("Src"))] = 7.5f;

    struct Row {
        // The third field chooses the way: 0 takes the number, 1 looks up the block named by the
        // source. That is why an empty name is no fault in a constant but leaves a reference
        // dangling.
        BlockInputRef ref;
        uint32_t kind;
        bool hasValue;
        float value;
    };
    // Numbers from -1e36 downward and NaN count as not set, which is a kind of its own beside a
    // dangling reference. 1e300 does not fit a float and becomes the largest finite one instead of
    // infinity.
    const Row rows[] = {
        {{"", 2.5, 0}, SimBlkInput::kConstant, true, 2.5f},
        {{"", -1e36, 0}, SimBlkInput::kNotSet, false, 0.0f},
        {{"", -1e37, 0}, SimBlkInput::kNotSet, false, 0.0f},
        {{"", std::nan(""), 0}, SimBlkInput::kNotSet, false, 0.0f},
        {{"", 1e300, 0}, SimBlkInput::kConstant, true, 3.40282347e38f},
        {{"src", 0.0, 1}, SimBlkInput::kReference, true, 7.5f},  // names compare without case
        {{"--none--", 0.0, 1}, SimBlkInput::kDangling, false, 0.0f},
        {{"", 0.0, 1}, SimBlkInput::kDangling, false, 0.0f},
    };
    for (const Row& row : rows) {
        const SimBlkInput in = site.Input(row.ref);
        EXPECT_EQ(in.kind, row.kind) << row.ref.source << " " << row.ref.value;
        // Starts at 0 for each row, so the rows without a value also check that Read leaves the
        // output alone when it returns false.
        float v = 0.0f;
        EXPECT_EQ(in.Read(dev.values.data(), &v), row.hasValue);
        EXPECT_EQ(v, row.value);
    }
}

TEST(SimValueBlocks, PlainHoldersKeepTheValueSetFromOutside) {
    // Each of these types gets the plain SimBlkImpl from the factory, as the table in the first
    // test shows.
    for (int32_t type : {3, 16, 24, 26, 30, 39, 40}) {
        SimTestDevice dev;
        dev.Add(CreateNewFncBlkDef(KnownBlockType(type).value(), "H"));
        dev.Build();
        dev.StepAfter(500);
        EXPECT_EQ(dev.Value("H"), 0.0f) << "type " << type;
        // The block keeps 42 itself and writes it to its slot at the next step, which is what
        // undoes the -1 below.
        dev.Set("H", 42.0f);
        dev.values[0] = -1.0f;  // a stray write to the slot does not stick
        dev.StepAfter(500);
        EXPECT_EQ(dev.Value("H"), 42.0f) << "type " << type;
    }
}

TEST(SimValueBlocks, InputBlocksStartAtTheLowEndOfTheirRangeAndAreNotSettable) {
    SimTestDevice dev;
    auto* ai = dev.Add(new AIFncBlkDef("AI1"));
    ai->valueFormat.min = -40.0f;
    dev.Build();
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("AI1"), -40.0f);
    EXPECT_FALSE(dev.Block("AI1")->SetValueIfSettable(3.0f));
    const char* name = nullptr;
    float v = 0.0f;
    // Only a settable block offers its name and value; the value blocks further down return true
    // here.
    EXPECT_FALSE(dev.Block("AI1")->GetNameValue(&name, &v));
    // Back to the low end of the range, not to 0 as for an AV block without an initial value.
    dev.Block("AI1")->Reset();
    EXPECT_EQ(dev.Block("AI1")->GetValue(), -40.0f);
}

TEST(SimValueBlocks, AnOutputFollowsItsSourceUnlessHeld) {
    SimTestDevice dev;
    dev.AddSource("Src", 5.0f);
    auto* wired = dev.Add(new AOFncBlkDef("Out"));
    std::strcpy(wired->source, "src");
    dev.Add(new DOFncBlkDef("Loose"));  // names no block
    dev.Build();

    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("Out"), 5.0f);
    EXPECT_EQ(dev.Value("Loose"), 0.0f);

    // The hold comes before the new values, so the step that sees Src at 6 must leave the 9 alone.
    // Once released, the output takes 6 at the next step and the 9 is lost.
    dev.Block("Out")->SetHold(1);
    dev.Set("Out", 9.0f);
    dev.Set("Src", 6.0f);
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("Out"), 9.0f);
    dev.Block("Out")->SetHold(0);
    dev.StepAfter(500);
    EXPECT_EQ(dev.Value("Out"), 6.0f);
}

TEST(SimValueBlocks, ValueBlocksStartAtAndResetToTheirInitialValue) {
    // Start and reset are separate columns because they differ in one case: an AV block without an
    // initial value starts at -5 but resets to 0. For a DV block without one, the given 1 is
    // ignored and both are 0.
    struct Row {
        int32_t type;
        uint8_t hasInitial;
        float initial;  // AV: the value; DV: non-zero starts on
        float start;
        float afterReset;
    };
    const Row rows[] = {
        {5, 0, 0.0f, -5.0f, 0.0f},  // no initial value: the range's low end, back to 0
        {5, 1, 21.5f, 21.5f, 21.5f}, {6, 0, 1.0f, 0.0f, 0.0f},
        {6, 1, 1.0f, 1.0f, 1.0f},    {6, 1, 0.0f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        SimTestDevice dev;
        FncBlkDef* def = CreateNewFncBlkDef(KnownBlockType(row.type).value(), "V");
        // Set for both types, though only the AV block uses it: the DV block without an initial
        // value starts at 0, not at -5.
        def->valueFormat.min = -5.0f;
        if (auto* av = dynamic_cast<AVFncBlkDef*>(def)) {
            av->flag = row.hasInitial;
            // Copies the bits of the float, so 21.5 arrives whole and is not converted to the type
            // of param. The size is that of param, which must not be wider than a float.
            std::memcpy(&av->param, &row.initial, sizeof av->param);
        } else if (auto* dv = dynamic_cast<DVFncBlkDef*>(def)) {
            dv->flag1 = row.hasInitial;
            dv->flag2 = row.initial != 0.0f;
        }
        dev.Add(def);
        dev.Build();
        RtSimBlk* block = dev.Block("V");
        EXPECT_EQ(block->GetValue(), row.start) << "type " << row.type;
        // Neither type limits the value: the DV block too takes 77 and gives it back, not 1.
        EXPECT_TRUE(block->SetValueIfSettable(77.0f));
        const char* name = nullptr;
        float v = 0.0f;
        EXPECT_TRUE(block->GetNameValue(&name, &v));
        EXPECT_STREQ(name, "V");
        EXPECT_EQ(v, 77.0f);
        block->Reset();
        EXPECT_EQ(block->GetValue(), row.afterReset) << "type " << row.type;
        // A step returns whether a block reported a change. Value blocks report none, even right
        // after a set and a reset.
        EXPECT_FALSE(dev.Step());
    }
}

TEST(SimValueBlocks, ATextBlockReportsEachChangeOfItsSourceOnce) {
    SimTestDevice dev;
    dev.AddSource("Src", 2.0f);
    auto* text = dev.Add(new TXTFncBlkDef("Txt"));
    std::strcpy(text->input.source, "Src");
    dev.Build();

    // The steps run on one device and their order matters, since each is compared with the source
    // value before it. The first counts as a change because nothing was seen yet. NaN is unequal
    // even to itself, so it is reported at every step.
    const struct {
        float source;
        bool changed;
    } steps[] = {{2.0f, true}, {2.0f, false}, {3.0f, true}, {3.0f, false}, {NAN, true}, {NAN, true}};
    for (const auto& step : steps) {
        dev.Set("Src", step.source);
        EXPECT_EQ(dev.StepAfter(500), step.changed) << step.source;
    }
}

}  // namespace
