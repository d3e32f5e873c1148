// The own records of the types whose field order is easy to get wrong in both directions at once,
// checked against hand-built bytes at their current version.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/BlockFixtures.h"

using blockfix::Base;
using blockfix::Input;
using blockfix::Kind;
using modeltest::Container;
using modeltest::Done;

namespace own_record_golden_test {

// Checks the bytes that function blocks save against bytes built by hand, then reads hand-built
// records back at two versions apiece. The golden tests set fields of a block, let `Expected` wrap
// the hand-built own record in the block record, and compare the result with `blockfix::Saved`.
// The gate test goes the other way: a table row builds a record, `blockfix::Read` turns it into a
// block, and one field is compared. The fixture swaps the block id source for the length of a
// test.
class OwnRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // A constant id keeps any block id that reaches the saved bytes the same from run to run.
        SetBlockIdSource([] { return 0x12345678u; });
    }
    void TearDown() override { SetBlockIdSource(nullptr); }

    // Wraps the own record written by `own` in the block record of `type` with the base fields of `block`.
    template <typename F>
    std::vector<uint8_t> Expected(FncBlkDef* block, uint32_t channelRecord, F own) {
        // The base fields are copied from the block itself, so a mismatch points to the own record
        // or the framing and not to a name or range the test forgot to repeat. Set the block's
        // fields before calling `Expected`.
        blockfix::BaseFields f;
        f.name = block->GetName();
        f.max = block->valueFormat.max;
        f.min = block->valueFormat.min;
        f.units = block->valueFormat.units;
        f.formatIndex = block->valueFormat.formatIndex;
        f.word1 = block->word1;
        f.word2 = block->word2;
        auto b = Container();
        // The block type picks the outer tag, and the own record inside may carry another number:
        // type 22 gives 1122 around an own record 1117.
        b.Begin(1100 + static_cast<uint32_t>(block->GetType()), 126);
        Base(b, f);
        // Zero stands for a block with no channel record. AO passes 3, which puts record 1008
        // between the base fields and the own record.
        if (channelRecord) b.Begin(1008, 126).I32(static_cast<int32_t>(channelRecord)).End();
        own(b);
        b.End();
        return Done(b);
    }
};

// Leaves `kind` alone, so tests that need another kind set it themselves. The text and its
// terminator must fit in `in.source`.
void Name(BlockInputRef& in, const char* source, double value, uint8_t connected) {
    std::strcpy(in.source, source);
    in.value = value;
    in.connected = connected;
}

TEST_F(OwnRecords, PID) {
    PIDFncBlkDef pid("PID");
    BlockInputRef* inputs[] = {&pid.input1, &pid.input2, &pid.input3, &pid.input4, &pid.input5,
                               &pid.input6, &pid.input7, &pid.input8, &pid.input9, &pid.input10};
    // The number in the source and the value both tell which input it is (the seventh gets "i7"
    // and 7), so two inputs swapped in the record show up as a byte difference.
    for (int i = 0; i < 10; ++i) Name(*inputs[i], ("i" + std::to_string(i + 1)).c_str(), i + 1, 1);
    pid.param = -3;
    pid.factor = 0.25f;
    pid.flag = 0;
    auto expected = Expected(&pid, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1108, 126);
        // Input 7 is missing from this run because its place is at the end of the record, after
        // the three scalar fields.
        for (int i : {1, 2, 3, 4, 5, 6, 8, 9, 10})
            Input(b, ("i" + std::to_string(i)).c_str(), static_cast<float>(i), 1);
        b.I32(-3).F32(0.25f).U8(0);
        Input(b, "i7", 7, 1);
        b.End();
    });
    EXPECT_BYTES_EQ(expected, blockfix::Saved(&pid));
}

TEST_F(OwnRecords, TestBlock) {
    TSTFncBlkDef tst("TST");
    Name(tst.input1, "a", 1, 1);
    Name(tst.input2, "b", 2, 1);
    Name(tst.input3, "c", 3, 0);
    Name(tst.input4, "d", 4, 1);
    Name(tst.input5, "e", 5, 1);
    tst.input5.kind = 1;
    Name(tst.input6, "f", 6, 0);
    tst.param = 9;
    auto expected = Expected(&tst, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1117, 126);
        Input(b, "a", 1, 1);
        Input(b, "b", 2, 1);
        Input(b, "c", 3, 0);
        Input(b, "e", 5, 1);
        Kind(b, 1);
        Input(b, "f", 6, 0);
        b.U32(9);
        // Input 4 comes after `param`, out of number order. Moving it up between c and e would
        // shift the bytes of e, its kind, f and `param`.
        Input(b, "d", 4, 1);
        b.End();
    });
    EXPECT_BYTES_EQ(expected, blockfix::Saved(&tst));
}

TEST_F(OwnRecords, DelayCounterAndOutput) {
    DLYFncBlkDef dly("DLY");
    dly.param = 2;
    auto expectedDly = Expected(&dly, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1117, 126);
        // The delay's inputs are left untouched, so these are its defaults: the first is connected
        // to "--none--" with value 0, the other two are unconnected with value 1 and kind 2. The
        // first has no kind in the record.
        Input(b, "--none--", 0, 1);
        Input(b, "", 1, 0);
        Kind(b, 2);
        Input(b, "", 1, 0);
        Kind(b, 2);
        b.U32(2).End();
    });
    EXPECT_BYTES_EQ(expectedDly, blockfix::Saved(&dly));

    CTRFncBlkDef ctr("CTR");
    std::strcpy(ctr.input1, "up");
    std::strcpy(ctr.input2, "reset");
    ctr.param1 = 1;
    ctr.param2 = 2;
    ctr.settable = 1;
    auto expectedCtr = Expected(&ctr, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1112, 126).Name16("up").Name16("reset").U32(1).U32(2).U8(1).End();
    });
    EXPECT_BYTES_EQ(expectedCtr, blockfix::Saved(&ctr));

    AOFncBlkDef ao("AO");
    // The channel isn't part of the own record 1102; it is expected in record 1008, through the 3
    // passed to `Expected`.
    ao.channel = 3;
    std::strcpy(ao.source, "FX1");
    ao.value1 = 1.5;
    ao.value2 = 2.5;
    ao.param = 4;
    auto expectedAo = Expected(&ao, 3, [](testrec::RecordBuilder& b) {
        b.Begin(1102, 126).Name16("FX1").F64(1.5).F64(2.5).U32(4).End();
    });
    EXPECT_BYTES_EQ(expectedAo, blockfix::Saved(&ao));
}

TEST_F(OwnRecords, WeatherForecastMailAndSnapshot) {
    WFVFncBlkDef wfv("WFV");
    wfv.selector = 1;
    wfv.selector2 = 2;
    std::strcpy(wfv.location, "Oslo");
    wfv.flag = 1;
    auto expectedWfv = Expected(&wfv, 0, [](testrec::RecordBuilder& b) {
        // `selector2` follows the location and doesn't sit beside `selector`. The own tag is 1127,
        // though type 28 makes the outer tag 1128.
        b.Begin(1127, 126).U32(1).Fixed("Oslo", 64).U32(2).U8(1).End();
    });
    EXPECT_BYTES_EQ(expectedWfv, blockfix::Saved(&wfv));

    EMFncBlkDef em("EM");
    std::strcpy(em.message, "Hello");
    std::strcpy(em.recipients, "to@x");
    std::strcpy(em.subject, "Subj");
    std::strcpy(em.trigger, "DI1");
    em.param = 1;
    auto expectedEm = Expected(&em, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1138, 126)
            .TextRecord("Hello")
            .Fixed("to@x", 256)
            .Fixed("Subj", 256)
            .Name16("DI1")
            .U32(1)
            .End();
    });
    EXPECT_BYTES_EQ(expectedEm, blockfix::Saved(&em));

    SNPFncBlkDef snp("SNP");
    RefHolder<MutableNameList> names(CreateMutableNameList());
    names->Add("a");
    names->Add("abc");
    snp.points = names;
    snp.param = 3;
    auto expectedSnp = Expected(&snp, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1126, 126).U32(10).U32(3).Name16("--none--");
        // The second number is the width given to each name: "abc" needs 3 characters and a
        // terminator, so 4, and "a" is padded to the same 4.
        b.Begin(20002, 100).U32(2).U32(4).Fixed("a", 4).Fixed("abc", 4).End();
        b.End();
    });
    EXPECT_BYTES_EQ(expectedSnp, blockfix::Saved(&snp));
}

TEST_F(OwnRecords, Staging) {
    STAFncBlkDef sta("STA");
    Name(sta.input1, "dem", 1, 1);
    Name(sta.stageInputA[0], "a0", 2, 1);
    Name(sta.stageInputB[15], "b15", 3, 1);
    sta.input4.kind = 1;
    sta.stageFlags[2] = 1;
    std::strcpy(sta.trigger, "rst");
    sta.param = 1;
    auto expected = Expected(&sta, 0, [](testrec::RecordBuilder& b) {
        b.Begin(1141, 122);
        Input(b, "dem", 1, 1);
        Input(b, "", 0, 0);
        Kind(b, 2);
        Input(b, "", 0, 0);
        Kind(b, 2);
        // The stages go out in pairs, A[i] before B[i], 32 inputs in a row. The two named ones are
        // the ends of that row: a0 opens it and b15 closes it.
        for (int i = 0; i < 16; ++i) {
            if (i == 0)
                Input(b, "a0", 2, 1);
            else
                Input(b, "", 0, 0);
            if (i == 15)
                Input(b, "b15", 3, 1);
            else
                Input(b, "", 0, 0);
        }
        Input(b, "", 0, 0);
        Kind(b, 1);
        Input(b, "", 0, 0);
        Input(b, "", 0, 0);
        for (int i = 0; i < 16; ++i) b.U8(i == 2 ? 1 : 0);
        b.Name16("rst").U32(1).End();
    });
    EXPECT_BYTES_EQ(expected, blockfix::Saved(&sta));
}

// Each own-record field that a version added, read from hand-built records one version below its gate
// (the bytes are there but must not be taken) and at the gate.
TEST_F(OwnRecords, FieldsAreReadFromTheirGateOn) {
    struct Gate {
        const char* block;
        uint32_t type;
        uint32_t ownTag;
        uint32_t gate;
        bool ioChannel;
        std::function<void(testrec::RecordBuilder&)> body;  // every field, the gated one set to 7
        std::function<double(FncBlkDef*)> gated;
        // What the field holds when the record is too old to carry it. It isn't 0 throughout: DI's
        // `param` and the value of SCAN's second input fall back to 1.
        double fallback;
    };
    const Gate gates[] = {
        {"AO", 2, 1102, 113, true, [](auto& b) { b.Name16("FX1").F64(1).F64(2).U32(7); },
         [](FncBlkDef* f) { return static_cast<AOFncBlkDef*>(f)->param; }, 0},
        {"DI", 3, 1103, 103, true, [](auto& b) { b.U32(7); },
         [](FncBlkDef* f) { return static_cast<DIFncBlkDef*>(f)->param; }, 1},
        {"FX", 7, 1107, 111, false, [](auto& b) { b.Fixed("A+1", 1024).U8(7); },
         [](FncBlkDef* f) { return static_cast<FXFncBlkDef*>(f)->settable; }, 0},
        {"PWM", 9, 1109, 105, false,
         [](auto& b) {
             Input(b, "A", 0, 1);
             Input(b, "B", 10, 0);
             b.U32(7);
         },
         [](FncBlkDef* f) { return static_cast<PWMFncBlkDef*>(f)->param; }, 0},
        {"LVD", 10, 1110, 105, false,
         [](auto& b) {
             Input(b, "A", 0, 1);
             Input(b, "B", 0, 0);
             b.U32(7);
         },
         [](FncBlkDef* f) { return static_cast<LVDFncBlkDef*>(f)->param; }, 0},
        {"CTR", 12, 1112, 118, false, [](auto& b) { b.Name16("up").Name16("reset").U32(1).U32(2).U8(7); },
         [](FncBlkDef* f) { return static_cast<CTRFncBlkDef*>(f)->settable; }, 0},
        {"DLY", 22, 1117, 105, false,
         [](auto& b) {
             // No kinds follow these inputs: at 104 and 105 the record goes straight on to
             // `param`, unlike the one saved at version 126.
             Input(b, "A", 0, 1);
             Input(b, "", 1, 0);
             Input(b, "", 1, 0);
             b.U32(7);
         },
         [](FncBlkDef* f) { return static_cast<DLYFncBlkDef*>(f)->param; }, 0},
        {"WV", 27, 1127, 112, false, [](auto& b) { b.U32(1).Fixed("Oslo", 64).U8(7); },
         [](FncBlkDef* f) { return static_cast<WVFncBlkDef*>(f)->flag; }, 0},
        {"WFV", 28, 1128, 112, false, [](auto& b) { b.U32(1).Fixed("Oslo", 64).U32(2).U8(7); },
         [](FncBlkDef* f) { return static_cast<WFVFncBlkDef*>(f)->flag; }, 0},
        {"SCAN", 30, 1130, 108, false,
         [](auto& b) {
             // Here the 7 is the value of the second input; at version 107 that input has the
             // value 1 instead.
             Input(b, "A", 0, 1);
             Input(b, "B", 7, 0);
             Input(b, "C", 0, 0);
         },
         [](FncBlkDef* f) { return static_cast<SCANFncBlkDef*>(f)->input2.value; }, 1},
        {"STA", 41, 1141, 122, false,
         [](auto& b) {
             Input(b, "A", 0, 1);
             for (int i = 0; i < 2; ++i) {
                 Input(b, "", 0, 0);
                 Kind(b, 2);
             }
             for (int i = 0; i < 32; ++i) Input(b, "", 0, 0);
             Input(b, "", 0, 0);
             Kind(b, 2);
             Input(b, "", 0, 0);
             Input(b, "", 0, 0);
             for (int i = 0; i < 16; ++i) b.U8(0);
             b.Name16("GO").U32(7);
         },
         [](FncBlkDef* f) { return static_cast<STAFncBlkDef*>(f)->param; }, 0},
    };
    for (const Gate& g : gates) {
        // For AO this gives 112, where `param` must be 0, and 113, where it must be 7.
        for (const uint32_t version : {g.gate - 1, g.gate}) {
            SCOPED_TRACE(testing::Message() << g.block << " own record version " << version);
            auto b = Container();
            // The block record stays at 126 while the own record's version changes, so the outcome
            // hangs on the own version.
            b.Begin(1100 + g.type, 126);
            Base(b);
            if (g.ioChannel) b.Begin(1008, 126).I32(1).End();
            b.Begin(g.ownTag, version);
            g.body(b);
            b.End().End();
            auto block = blockfix::Read(Done(b));
            // These two assertions stop the test, since the row's unchecked cast below needs a
            // block of the right class.
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(block->GetType(), static_cast<int32_t>(g.type));
            EXPECT_EQ(g.gated(block.get()), version >= g.gate ? 7.0 : g.fallback);
        }
    }
}
}  // namespace own_record_golden_test
