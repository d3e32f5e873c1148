// Every block type: round trips at the current version, the tags of the own records, old versions,
// constructors, registers, pins and renames.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/BlockFixtures.h"
#include "tests/support/locale/CommaDecimalLocale.h"
#include "tests/support/projectgen/RichContent.h"

using blockfix::As;
using blockfix::Base;
using blockfix::Input;
using blockfix::Kind;
using modeltest::Container;
using modeltest::Done;
using projectgen::NameInputs;

namespace {

// Installs a block id source that hands out 1000, 1001 and so on, so the ids the tests draw don't
// depend on chance or on a previous test.
class Blocks : public ::testing::Test {
protected:
    void SetUp() override {
        SetBlockIdSource([this] { return nextId_++; });
    }
    // The source captures this, so it has to be taken out before the fixture goes away; left in
    // place, the next id drawn would be read through a dangling pointer.
    void TearDown() override { SetBlockIdSource(nullptr); }
    uint32_t nextId_ = 1000;
};

// The record types of the children of the first block record in `bytes`.
std::vector<uint32_t> ChildTypes(const std::vector<uint8_t>& bytes) {
    // Opens the first block record and then one child after another inside it. No child's payload
    // is read here, so the loop relies on each new child starting after the end of the previous
    // one; an empty record marks the end of the list.
    modeltest::Reader r(bytes);
    pStreamR block(r.Cursor());
    std::vector<uint32_t> types;
    while (true) {
        pStreamR child(&block);
        if (child.IsEmpty()) break;
        types.push_back(child.Type());
    }
    return types;
}

// Writes every pin as source:kind@position, separated by spaces and in the order the block lists
// them, so one string comparison covers names, kinds, positions and order. Positions are rounded
// to three decimals: a third reads 0.333.
std::string Pins(FncBlkDef* block) {
    InputPinList pins;
    block->GetInputPins(&pins);
    std::string out;
    for (const auto& p : pins) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s%s:%d@%.3f", out.empty() ? "" : " ", p->source, p->kind, p->position);
        out += buf;
    }
    return out;
}

// The tag each type writes its own record under, and the version.
std::pair<uint32_t, uint32_t> OwnTag(int32_t type) {
    // The usual tag is 1100 plus the type, so type 16 writes 1116. The cases are the types that
    // differ in tag or version: 18 to 22 share 1117 with type 17, and type 24 shares 1102 with
    // type 2. A shared tag cannot identify the type on its own; the tag of the enclosing block
    // record has to do that.
    switch (type) {
        case 7:
            return {1107, 111};
        case 31:
            return {1131, 111};
        case 41:
            return {1141, 122};
        case 11:
            return {1110, 126};
        case 15:
            return {1114, 126};
        case 18:
        case 19:
        case 20:
        case 21:
        case 22:
            return {1117, 126};
        case 24:
            return {1102, 126};
        case 28:
            return {1127, 126};
        case 37:
            return {1136, 126};
        default:
            return {static_cast<uint32_t>(1100 + type), 126};
    }
}

// These types carry a record 1008 between the base record 1007 and their own record. It holds one
// signed integer, the channel: the 2 written there in AIOldVersions comes back as channel 2.
bool IsIOType(int32_t type) {
    return type == 1 || type == 2 || type == 3 || type == 4 || type == 16 || type == 24 || type == 34 ||
           type == 35 || type == 39 || type == 40;
}

}  // namespace

// Saves a filled block of each type, reads it back and saves it again. Comparing the two byte
// strings covers every field that is written without naming it, while the type, block id and pins
// are also compared directly, because a field missing from both saves would not show in the bytes.
TEST_F(Blocks, EveryTypeRoundTripsAtItsCurrentVersion) {
    for (int32_t type = 1; type <= kBlockTypeCount; ++type) {
        SCOPED_TRACE(type);
        std::unique_ptr<FncBlkDef> block(CreateNewFncBlkDef(KnownBlockType(type).value(), "Blk"));
        block->reg = 100 + type;
        block->valueFormat.formatIndex = 2;
        block->flagC = 1;
        block->text2 = "note";
        // A field left at its default would survive even if the reader skipped it, so the content
        // is moved away from the defaults before the first save.
        projectgen::GiveNonDefaultContent(block.get());
        auto first = blockfix::Saved(block.get());

        std::vector<uint32_t> children = ChildTypes(first);
        // The order matters as well as the set: definition record, base record, the channel record
        // for the types that have one, and the type's own record last.
        std::vector<uint32_t> expected = {3000, 1007};
        if (IsIOType(type)) expected.push_back(1008);
        expected.push_back(OwnTag(type).first);
        EXPECT_EQ(children, expected);

        auto read = blockfix::Read(first);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetType(), type);
        EXPECT_EQ(read->blockId, block->blockId);
        EXPECT_BYTES_EQ(first, blockfix::Saved(read.get()));
        EXPECT_EQ(Pins(read.get()), Pins(block.get()));
    }
}

TEST_F(Blocks, AIConstructorsPickTheTypeFromTheMask) {
    // The masks 0x309 and 0x108 share bits 3 and 8 and differ only in bits 0 and 9. The first
    // gives type 0 with a degree unit and the range 0 to 100, the second type 3 with no unit and
    // format index 1.
    AIFncBlkDef t("Tint", -3, 0x309);
    EXPECT_EQ(t.aiType, 0);
    EXPECT_STREQ(t.valueFormat.units, "oC");
    EXPECT_EQ(t.valueFormat.min, 0.0f);
    EXPECT_EQ(t.valueFormat.max, 100.0f);
    EXPECT_EQ(t.word2, 0xFFFFFFFFu);
    EXPECT_EQ(t.channel, -3);
    AIFncBlkDef p("PCL", -2, 0x108);
    EXPECT_EQ(p.aiType, 3);
    EXPECT_STREQ(p.valueFormat.units, "");
    EXPECT_EQ(p.valueFormat.formatIndex, 1);
    // An empty mask also ends at type 0 but keeps format index 0, so type 0 alone does not tell
    // which mask the block was built with.
    AIFncBlkDef none("X", 0, 0);
    EXPECT_EQ(none.aiType, 0);
    EXPECT_EQ(none.valueFormat.formatIndex, 0);
    // The constructor without a mask fills in 4095, the twelve low bits, and picks type 2.
    AIFncBlkDef legacy("L", 4);
    EXPECT_EQ(legacy.aiType, 2);
    EXPECT_EQ(legacy.typeMask, 4095u);
    EXPECT_STREQ(legacy.input.source, "--none--");
}

TEST_F(Blocks, AIOldVersions) {
    // Builds a block whose own record has version `own`, while the block and base records stay at
    // 126, so only the own record's version can change the result. `withInput` chooses the form of
    // the last field: a nested input record or a plain integer.
    auto ai = [](uint32_t own, uint32_t mask, bool withInput) {
        auto b = Container();
        b.Begin(1101, 126);
        Base(b);
        b.Begin(1008, 126).I32(2).End();
        b.Begin(1101, own).I32(1).U32(mask).F64(0).F64(100);
        if (withInput)
            Input(b, "AV1", 3.0f, 1);
        else
            b.I32(7);
        b.End().End();
        return blockfix::Read(Done(b));
    };
    auto v108 = ai(108, 0x00F, false);
    // At version 108 the reader adds bit 9 to the stored mask: 0x00F becomes 0x20F. At version 120
    // the mask is taken as stored.
    EXPECT_EQ(As<AIFncBlkDef>(v108)->typeMask, 0x20Fu);
    EXPECT_EQ(As<AIFncBlkDef>(v108)->channel, 2);
    auto v120 = ai(120, 0x00F, true);
    EXPECT_EQ(As<AIFncBlkDef>(v120)->typeMask, 0x00Fu);
    EXPECT_STREQ(As<AIFncBlkDef>(v120)->input.source, "AV1");
    auto v100 = ai(100, 0, false);
    // The old plain integer becomes the constant of an input without a source: 7 is read as 7.0
    // with the source "--none--".
    EXPECT_EQ(As<AIFncBlkDef>(v100)->input.value, 7.0);
    EXPECT_STREQ(As<AIFncBlkDef>(v100)->input.source, "--none--");
}

TEST_F(Blocks, InputReferenceVersions) {
    // Before 116 the constant is a double; before 105 there is no second flag.
    auto b = Container();
    b.Begin(1139, 126);
    Base(b);
    b.Begin(1008, 126).I32(0).End();
    // A version 104 input holds a name, an eight byte constant and one flag. Reading the constant
    // as four bytes would also shift the flag behind it, which is why both are checked below.
    b.Begin(1139, 126).Begin(1003, 104).Name16("Src").F64(2.25).U8(1).End().End();
    b.End();
    auto block = blockfix::Read(Done(b));
    auto* admin = As<LCDADMINFncBlkDef>(block);
    ASSERT_NE(admin, nullptr);
    EXPECT_STREQ(admin->input.source, "Src");
    EXPECT_EQ(admin->input.value, 2.25);
    EXPECT_EQ(admin->input.connected, 1);
    // The record has no byte for this flag, so it has to stay 0 instead of being taken from
    // whatever follows the record.
    EXPECT_EQ(admin->input.auxFlag, 0);
}

TEST_F(Blocks, DSPIsReadByItsBlockRecordType) {
    DSPFncBlkDef dsp("Show");
    std::strcpy(dsp.source, "AV1");
    auto bytes = blockfix::Saved(&dsp);
    // Type 2 writes its own record under 1102 too, so the reader has to pick the class from the
    // enclosing block record. The cast below fails if it goes by the own record.
    EXPECT_EQ(ChildTypes(bytes).back(), 1102u);
    auto read = blockfix::Read(bytes);
    ASSERT_NE(As<DSPFncBlkDef>(read), nullptr);
    EXPECT_STREQ(As<DSPFncBlkDef>(read)->source, "AV1");
}

TEST_F(Blocks, PIRGatesOnTheBlockRecordVersion) {
    // The own record has version 126 and the values 9.0 and 0.5 in both runs; only the enclosing
    // record's version changes. At 101 the stored values are passed over for the defaults 5.0 and
    // 0.1, at 102 they are used.
    for (uint32_t blockVersion : {101u, 102u}) {
        auto b = Container();
        b.Begin(1116, blockVersion);
        Base(b);
        b.Begin(1008, 126).I32(-1).End();
        b.Begin(1116, 126).F64(9.0).F64(0.5).End();
        b.End();
        auto pir = blockfix::Read(Done(b));
        EXPECT_EQ(As<PIRFncBlkDef>(pir)->value1, blockVersion == 101 ? 5.0 : 9.0);
        EXPECT_EQ(As<PIRFncBlkDef>(pir)->value2, blockVersion == 101 ? 0.1 : 0.5);
    }
    PIRFncBlkDef fresh("PIR");
    EXPECT_STREQ(fresh.valueFormat.units, "m/sec");
    EXPECT_EQ(fresh.channel, -1);
}

TEST_F(Blocks, RTCTimeFields) {
    RTCFncBlkDef rtc("Clock");
    // Choosing a time field also sets the unit and range of the value format: field 6 gives WDay
    // with 1 to 7.
    rtc.SetTimeField(6);
    EXPECT_STREQ(rtc.valueFormat.units, "WDay");
    EXPECT_EQ(rtc.valueFormat.min, 1.0f);
    EXPECT_EQ(rtc.valueFormat.max, 7.0f);
    // Field 9 is refused, and the refusal leaves both the field number and the format from the
    // previous call in place.
    rtc.SetTimeField(9);
    EXPECT_EQ(rtc.timeField, 6u);
    EXPECT_STREQ(rtc.valueFormat.units, "WDay");
}

TEST_F(Blocks, SYSDiagPoint) {
    SYSFncBlkDef sys("ADD");
    sys.SetDiagPoint(kDeviceAddressDiagPoint);
    EXPECT_EQ(sys.diagIndex, 0);
    EXPECT_EQ(sys.valueFormat.min, 1.0f);
    EXPECT_EQ(sys.valueFormat.max, 254.0f);
    // A point with index -1 leaves the range alone: the maximum is still the 254 set by the device
    // address point.
    sys.SetDiagPoint(DiagPoint{"x", -1, &kScaleMemory});
    EXPECT_EQ(sys.valueFormat.max, 254.0f);
}

TEST_F(Blocks, ScheduleAndSnapshotRegisters) {
    SCHFncBlkDef sch("S");
    // A schedule occupies 15 registers in a row, so starting at 40 it covers 40 to 54. The checks
    // probe both ends and the first register outside each.
    sch.reg = 40;
    EXPECT_TRUE(sch.UsesRegister(40));
    EXPECT_TRUE(sch.UsesRegister(54));
    EXPECT_FALSE(sch.UsesRegister(55));
    EXPECT_FALSE(sch.UsesRegister(39));
    std::vector<uint32_t> regs;
    // The start register is the argument, not the block's own: from 7 the 15 registers run to 21,
    // although reg is 40.
    sch.GetRegisters(&regs, 7);
    EXPECT_EQ(regs.size(), 15u);
    EXPECT_EQ(regs.back(), 21u);

    SNPFncBlkDef snp("N");
    snp.reg = 100;
    // The default count is 10, so without names the block takes 10 x 6 = 60 registers, 100 to 159.
    EXPECT_TRUE(snp.UsesRegister(159));  // no name list: count x 6
    EXPECT_FALSE(snp.UsesRegister(160));
    RefHolder<MutableNameList> names(CreateMutableNameList());
    names->Add("A");
    names->Add("B");
    snp.points = names;
    // Each name adds one register per count: with two names it is 10 x (6 + 2) = 80, so the range
    // now ends at 179.
    EXPECT_TRUE(snp.UsesRegister(179));
    EXPECT_FALSE(snp.UsesRegister(180));
    snp.GetRegisters(&regs, 100);
    // The vector still holds the schedule's 15 entries, so a size of exactly 80 also shows that
    // the list is replaced, not appended to.
    EXPECT_EQ(regs.size(), 80u);
    // With this count the product no longer fits in 32 bits, so the size must be bounded before it
    // is used to fill the list.
    snp.count = 0xFFFFFFFF;
    snp.GetRegisters(&regs, 1);
    EXPECT_EQ(regs.size(), 65536u);  // a damaged count lists no more than the register space
    // Without a register the block uses none, however large its count is.
    snp.reg = -1;
    EXPECT_FALSE(snp.UsesRegister(100));
}

TEST_F(Blocks, SnapshotPinsAndRename) {
    SNPFncBlkDef snp("N");
    RefHolder<MutableNameList> names(CreateMutableNameList());
    // Three entries, two of which differ only in case. The pin list keeps each as it is spelled,
    // while a rename treats them as the same name.
    names->Add("tin");
    names->Add("Tout");
    names->Add("TIN");
    snp.points = names;
    std::strcpy(snp.trigger, "Tin");
    // The trigger comes first with kind 1 in the middle. The names follow with kind 8, spread
    // evenly at i / (n + 1): three names give 0.250, 0.500 and 0.750.
    EXPECT_EQ(Pins(&snp), "Tin:1@0.500 tin:8@0.250 Tout:8@0.500 TIN:8@0.750");
    snp.RenameInputSource("TIN", "T1");
    EXPECT_EQ(Pins(&snp), "T1:1@0.500 T1:8@0.250 Tout:8@0.500 T1:8@0.750");
    // Renaming to a blank removes the matching names from the list, so Tout is the only one left
    // and moves to 1 / 2. The trigger is not removed; it becomes the blank and is still listed as
    // a pin.
    snp.RenameInputSource("t1", " ");
    EXPECT_EQ(Pins(&snp), " :1@0.500 Tout:8@0.500");
}

TEST_F(Blocks, SnapshotWithoutNameList) {
    auto b = Container();
    b.Begin(1126, 126);
    Base(b);
    // The own record ends after the trigger, with no list of names behind it. That must load as a
    // null list, not as an empty one or a failure.
    b.Begin(1126, 126).U32(3).U32(0).Name16("Trig").End();
    b.End();
    auto snp = blockfix::Read(Done(b));
    auto* s = As<SNPFncBlkDef>(snp);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->points.IsNull());
    EXPECT_EQ(Pins(s), "Trig:1@0.500");
    s->reg = 10;
    // Count 3 without names gives 3 x 6 = 18 registers, 10 to 27.
    EXPECT_TRUE(s->UsesRegister(27));
    EXPECT_FALSE(s->UsesRegister(28));
}

// A text list block whose list holds these entries, written out as stored.
std::unique_ptr<FncBlkDef> ReadTextList(const std::vector<std::pair<float, const char*>>& entries) {
    auto b = Container();
    b.Begin(1129, 126);
    Base(b);
    b.Begin(1129, 126);
    Input(b, "--none--", 0, 1);
    // The entries follow the count without records of their own, each a four byte value and a text
    // field of 256 bytes, so the reader finds the next entry by size alone.
    b.Begin(1005, 101).U32(static_cast<uint32_t>(entries.size()));
    for (const auto& [value, text] : entries) b.F32(value).Fixed(text, 256);
    b.End().End().End();
    return blockfix::Read(Done(b));
}

TEST_F(Blocks, TextListBecomesStates) {
    auto txt = ReadTextList({{1.0f, "On"}, {0.0f, "  Off"}});
    const ValueFormat& f = txt->valueFormat;
    ASSERT_EQ(f.states.size(), 2u);
    // The states are sorted by value and lose their leading blanks, whereas the list text below
    // keeps the stored order and the blanks: the two separator blanks plus the two stored ones
    // make four before Off.
    EXPECT_STREQ(f.states[0].name, "Off");
    EXPECT_STREQ(f.states[1].name, "On");
    // The range comes from the lowest and highest state, replacing the 0 to 100 that the base
    // record holds.
    EXPECT_EQ(f.min, 0.0f);
    EXPECT_EQ(f.max, 1.0f);
    EXPECT_EQ(std::string(As<TXTFncBlkDef>(txt)->listText), "1.000000,  On\r\n0.000000,    Off\r\n");
}

// Qt switches LC_NUMERIC to the user's locale; the list text and its states must not depend on it.
TEST_F(Blocks, TextListKeepsItsStatesUnderACommaLocale) {
    CommaDecimalLocale comma;
    REQUIRE_COMMA_DECIMAL_LOCALE(comma);
    auto txt = ReadTextList({{1.5f, "High"}, {0.25f, "Low"}});
    EXPECT_EQ(std::string(As<TXTFncBlkDef>(txt)->listText), "1.500000,  High\r\n0.250000,  Low\r\n");
    const ValueFormat& f = txt->valueFormat;
    ASSERT_EQ(f.states.size(), 2u);
    EXPECT_EQ(f.states[0].value, 0.25f);
    EXPECT_STREQ(f.states[0].name, "Low");
    EXPECT_EQ(f.states[1].value, 1.5f);
    EXPECT_STREQ(f.states[1].name, "High");
    char out[64];
    // 1.4 is not the value of any state; it shows as High because 1.5 is nearer to it than 0.25.
    EXPECT_STREQ(f.FormatValue(out, true, 1.4f), "High");

    ValueFormat plain("", 2, 0, 100);
    // Plain numbers need the decimal point under this locale too. Format index 2 gives two
    // decimals, so 1.5 reads 1.50.
    EXPECT_STREQ(plain.FormatValue(out, false, 1.5f), "1.50");
}

TEST_F(Blocks, TextListOfManyEntriesIsCutAndLyingCountsAreBounded) {
    auto b = Container();
    b.Begin(1129, 126);
    Base(b);
    b.Begin(1129, 126);
    Input(b, "--none--", 0, 1);
    // The count claims over two thousand million entries but only 40 follow, so reading has to
    // stop at the end of the record, and memory must not be reserved by the count.
    b.Begin(1005, 101).U32(0x7FFFFFFF);
    for (int i = 0; i < 40; ++i)
        b.F32(static_cast<float>(i)).Fixed(std::string(250, 'a' + i % 26).c_str(), 256);
    b.End().End().End();
    auto txt = blockfix::Read(Done(b));
    auto* t = As<TXTFncBlkDef>(txt);
    EXPECT_EQ(t->entries.size(), 40u);
    // A line takes 263 characters, or 264 from entry 10 on, so the 40 lines need 10550. The text
    // is cut at 8191, while the entries themselves are all kept and states are still produced.
    EXPECT_EQ(std::strlen(t->listText), 8191u);
    EXPECT_FALSE(t->valueFormat.states.empty());
}

TEST_F(Blocks, EMailBefore117) {
    auto b = Container();
    b.Begin(1138, 126);
    Base(b);
    // Up to version 116 a third text stands between the recipients and the subject. The reader has
    // to step over its 256 bytes, or the subject, trigger and parameter would all be read from the
    // wrong place.
    b.Begin(1138, 116)
        .Fixed("Old message", 256)
        .Fixed("to@x", 256)
        .Fixed("skipped", 256)
        .Fixed("Subject", 256)
        .Name16("DI1")
        .U32(1)
        .End();
    b.End();
    auto em = blockfix::Read(Done(b));
    auto* e = As<EMFncBlkDef>(em);
    EXPECT_STREQ(e->message, "Old message");
    EXPECT_STREQ(e->recipients, "to@x");
    EXPECT_STREQ(e->subject, "Subject");
    EXPECT_STREQ(e->trigger, "DI1");
    EXPECT_EQ(e->param, 1u);
}

TEST_F(Blocks, PIDVersion103) {
    auto b = Container();
    b.Begin(1108, 126);
    Base(b);
    b.Begin(1108, 103);
    for (int i = 0; i < 6; ++i) Input(b, "X", 2.0f, 1);
    // Version 103 holds six inputs and one integer. The integer becomes the constant of input 8,
    // so 4 is read as 4.0; inputs 7, 9 and 10 and the flag are not in the record and get fixed
    // defaults.
    b.I32(4).End().End();
    auto pid = blockfix::Read(Done(b));
    auto* p = As<PIDFncBlkDef>(pid);
    EXPECT_EQ(p->input8.value, 4.0);
    // The defaults differ in how they say "no source": inputs 7 and 9 have an empty name, input 10
    // has "--none--".
    EXPECT_STREQ(p->input9.source, "");
    EXPECT_EQ(p->input9.value, 100.0);
    EXPECT_STREQ(p->input10.source, "--none--");
    EXPECT_EQ(p->input10.connected, 1);
    EXPECT_EQ(p->flag, 1);
    EXPECT_STREQ(p->input7.source, "");
}

TEST_F(Blocks, PIDPinOrder) {
    PIDFncBlkDef pid("PID");
    NameInputs({&pid.input1, &pid.input2, &pid.input3, &pid.input4, &pid.input5, &pid.input6, &pid.input7,
                &pid.input8, &pid.input9, &pid.input10});
    // The pins are not listed in input order: 10 comes right after 2, and 9 before 8. The kind 8
    // positions are multiples of 0.167, so the third is 0.501 and not 0.500.
    EXPECT_EQ(Pins(&pid),
              "src1:1@0.500 src2:4@0.500 src10:4@0.750 src3:8@0.167 src4:8@0.334 src5:8@0.501 src6:8@0.668 "
              "src7:4@0.700 src9:8@0.800 src8:8@0.835");
    pid.RenameInputSource("SRC7", "");
    // Renaming to an empty name does not leave the source empty but sets it to "--none--". The
    // match ignores case, as SRC7 finds src7.
    EXPECT_STREQ(pid.input7.source, "--none--");
    pid.RenameInputSource("src8", "x");
    EXPECT_STREQ(pid.input8.source, "src8");  // only inputs 1 to 7 follow a rename
}

// Every input of a computing block named (srcN, plain fields c1, c2, sel): its pins, then its pins
// after each name was renamed (srcN to rN, c1 to d1, c2 to d2, sel to sw), which shows the inputs that
// follow a rename.
TEST_F(Blocks, ComputingBlocksListTheirPinsAndFollowRenames) {
    // `name` casts the block to the class that `type` creates, so the two must be changed
    // together; the static casts do not check it.
    struct Case {
        int32_t type;
        std::function<void(FncBlkDef*)> name;
        const char* pins;
        const char* renamed;
    };
    auto two = [](auto* b) { NameInputs({&b->input1, &b->input2}); };
    // The select source is a plain character array and not an input record, so it is copied in by
    // hand. Types 17 and 18 share this.
    auto selector = [](FncBlkDef* b) {
        auto* s = static_cast<SELFncBlkDef*>(b);
        NameInputs({&s->input1, &s->input2});
        std::strcpy(s->select, "sel");
    };
    const char* kSelectorPins = "src1:1@0.330 src2:1@0.660 sel:4@0.500";
    const char* kSelectorRenamed = "r1:1@0.330 r2:1@0.660 sw:4@0.500";
    const Case cases[] = {
        {9, [&](FncBlkDef* b) { two(static_cast<PWMFncBlkDef*>(b)); }, "src1:1@0.500 src2:4@0.500",
         "r1:1@0.500 r2:4@0.500"},
        {10, [&](FncBlkDef* b) { two(static_cast<LVDFncBlkDef*>(b)); }, "src1:1@0.500 src2:4@0.500",
         "r1:1@0.500 r2:4@0.500"},
        {11, [&](FncBlkDef* b) { two(static_cast<PULFncBlkDef*>(b)); }, "src1:1@0.500 src2:4@0.500",
         "r1:1@0.500 r2:4@0.500"},
        {12,
         [](FncBlkDef* b) {
             auto* c = static_cast<CTRFncBlkDef*>(b);
             std::strcpy(c->input1, "c1");
             std::strcpy(c->input2, "c2");
         },
         "c1:1@0.500 c2:4@0.500", "d1:1@0.500 d2:4@0.500"},
        {17, selector, kSelectorPins, kSelectorRenamed},
        {18, selector, kSelectorPins, kSelectorRenamed},
        {19,
         [](FncBlkDef* b) {
             auto* t = static_cast<TSTFncBlkDef*>(b);
             // Six inputs are named but only the first five follow a rename, so src6 keeps its
             // name in the expected result.
             NameInputs({&t->input1, &t->input2, &t->input3, &t->input4, &t->input5, &t->input6});
         },
         "src1:1@0.500 src2:4@0.330 src3:4@0.660 src4:4@0.660 src5:4@0.820 src6:8@0.820",
         "r1:1@0.500 r2:4@0.330 r3:4@0.660 r4:4@0.660 r5:4@0.820 src6:8@0.820"},
        {20, [&](FncBlkDef* b) { two(static_cast<GateFncBlkDef*>(b)); }, "src1:1@0.330 src2:1@0.660",
         "r1:1@0.330 r2:1@0.660"},
        {21, [&](FncBlkDef* b) { two(static_cast<GateFncBlkDef*>(b)); }, "src1:1@0.330 src2:1@0.660",
         "r1:1@0.330 r2:1@0.660"},
        {22,
         [](FncBlkDef* b) {
             auto* d = static_cast<DLYFncBlkDef*>(b);
             NameInputs({&d->input1, &d->input2, &d->input3});
         },
         "src1:1@0.500 src2:4@0.330 src3:4@0.660", "r1:1@0.500 r2:4@0.330 r3:4@0.660"},
        {30,
         [](FncBlkDef* b) {
             auto* s = static_cast<SCANFncBlkDef*>(b);
             NameInputs({&s->input1, &s->input2, &s->input3});
         },
         "src1:1@0.330 src2:8@0.200 src3:8@0.400", "r1:1@0.330 r2:8@0.200 r3:8@0.400"},
        {41,
         [](FncBlkDef* b) {
             auto* s = static_cast<STAFncBlkDef*>(b);
             NameInputs({&s->input1, &s->input2, &s->input3, &s->input4, &s->input5, &s->input6});
             std::strcpy(s->trigger, "sel");
         },
         "src1:1@0.100 src2:8@0.400 src3:8@0.600 src4:8@0.800 src5:8@0.900 src6:8@0.950 sel:4@0.900",
         "r1:1@0.100 r2:8@0.400 r3:8@0.600 r4:8@0.800 r5:8@0.900 r6:8@0.950 sw:4@0.900"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::unique_ptr<FncBlkDef> block(CreateNewFncBlkDef(KnownBlockType(c.type).value(), "Blk"));
        c.name(block.get());
        EXPECT_EQ(Pins(block.get()), c.pins);
        // All six names are renamed on every block; names the block doesn't hold simply match
        // nothing. No new name equals an old one, so one rename cannot feed the next.
        for (int i = 1; i <= 6; ++i)
            block->RenameInputSource(("src" + std::to_string(i)).c_str(), ("r" + std::to_string(i)).c_str());
        block->RenameInputSource("c1", "d1");
        block->RenameInputSource("C2", "d2");
        block->RenameInputSource("sel", "sw");
        EXPECT_EQ(Pins(block.get()), c.renamed);
    }
}

TEST_F(Blocks, TestBlockVersions) {
    // Writes the own record in the layout of version `v`. The fourth input written, E, belongs to
    // input 5; input 4 is D, which stands last and exists only from version 110. From 110 on,
    // input 5 is also followed by its kind and input 6 is a full input instead of an integer.
    auto tst = [](uint32_t v) {
        auto b = Container();
        b.Begin(1119, 126);
        Base(b);
        b.Begin(1117, v);
        Input(b, "A", 1, 1);
        Input(b, "B", 2, 1);
        Input(b, "C", 3, 0);
        Input(b, "E", 5, 1);
        if (v >= 110) {
            Kind(b, 1);
            Input(b, "F", 6, 0);
        } else {
            b.I32(6);
        }
        // Version 110 alone has an input where the neighbouring versions have the parameter. It
        // has to be read past to reach D, and the parameter stays 0.
        if (v == 110)
            Input(b, "Dropped", 9, 1);
        else if (v >= 105)
            b.U32(77);
        if (v >= 110) Input(b, "D", 4, 1);
        b.End().End();
        return blockfix::Read(Done(b));
    };
    auto v110 = tst(110);
    auto* t110 = As<TSTFncBlkDef>(v110);
    EXPECT_EQ(t110->param, 0u);
    EXPECT_STREQ(t110->input4.source, "D");
    EXPECT_EQ(t110->input5.kind, 1);
    auto v111 = tst(111);
    EXPECT_EQ(As<TSTFncBlkDef>(v111)->param, 77u);
    EXPECT_STREQ(As<TSTFncBlkDef>(v111)->input6.source, "F");
    auto v109 = tst(109);
    auto* t109 = As<TSTFncBlkDef>(v109);
    // Version 109 has no fourth input; input 4 ends up with 3.0, the value written for C. Input 6
    // gets the plain integer 6, and input 5 gets kind 2 because no kind record is there.
    EXPECT_EQ(t109->input4.value, 3.0);
    EXPECT_EQ(t109->input6.value, 6.0);
    EXPECT_EQ(t109->input5.kind, 2);
    EXPECT_EQ(t109->param, 77u);
}

TEST_F(Blocks, SelectorGatesOnTheBlockRecordVersion) {
    auto sel = [](uint32_t blockVersion) {
        auto b = Container();
        b.Begin(1117, blockVersion);
        Base(b);
        b.Begin(1117, 126);
        Input(b, "A", 1, 1);
        Input(b, "B", 2, 1);
        b.Name16("S").U32(1).End().End();
        return blockfix::Read(Done(b));
    };
    auto old = sel(102);
    // Below the gate the inputs stay empty and unconnected even though the record holds A and B.
    // The source is an empty name here, whereas type 18 gives "--none--" in the same situation.
    EXPECT_STREQ(As<SELFncBlkDef>(old)->input1.source, "");
    EXPECT_EQ(As<SELFncBlkDef>(old)->input1.connected, 0);
    auto current = sel(126);
    EXPECT_STREQ(As<SELFncBlkDef>(current)->select, "S");
}

// The selector of type 18 gates on the block record's version: nothing before 103, the older input
// records at 103, the current ones from 104 and a second parameter from 105.
TEST_F(Blocks, Selector18GatesOnTheBlockRecordVersion) {
    for (const uint32_t blockVersion : {102u, 103u, 104u, 105u}) {
        SCOPED_TRACE(blockVersion);
        auto b = Container();
        b.Begin(1118, blockVersion);
        Base(b);
        b.Begin(1117, 126);
        if (blockVersion == 103) {
            b.Begin(2, 1).Fixed("A", 16).End().Begin(2, 1).Fixed("B", 16).End();
        } else {
            Input(b, "A", 1, 1);
            Input(b, "B", 2, 1);
        }
        // The last number is written at every version but may only be taken from 105 on; below
        // that the second parameter must stay 0.
        b.Name16("S").U32(1).U32(7).End().End();
        auto read = blockfix::Read(Done(b));
        auto* sel = As<SELDFncBlkDef>(read);
        ASSERT_NE(sel, nullptr);
        EXPECT_STREQ(sel->input1.source, blockVersion >= 103 ? "A" : "--none--");
        EXPECT_STREQ(sel->input2.source, blockVersion >= 103 ? "B" : "--none--");
        EXPECT_STREQ(sel->select, blockVersion >= 103 ? "S" : "");
        EXPECT_EQ(sel->param, blockVersion >= 103 ? 1u : 0u);
        EXPECT_EQ(sel->param2, blockVersion >= 105 ? 7u : 0u);
    }
}

TEST_F(Blocks, LegacyInputsBefore104) {
    auto b = Container();
    b.Begin(1120, 126);
    Base(b);
    // These input records hold a name of 16 bytes. The first has an extra number after it and the
    // second does not, so the reader must take the name and go to the end of the record; otherwise
    // the second input and the parameter would be misread.
    b.Begin(1117, 103)
        .Begin(2, 1)
        .Fixed("First", 16)
        .U32(0)
        .End()
        .Begin(2, 1)
        .Fixed("Second", 16)
        .End()
        .U32(1);
    b.End().End();
    auto gate = blockfix::Read(Done(b));
    auto* g = As<ANDFncBlkDef>(gate);
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->input1.source, "First");
    EXPECT_STREQ(g->input2.source, "Second");
    // The old record has no connected flag, so the input counts as connected.
    EXPECT_EQ(g->input2.connected, 1);
    EXPECT_EQ(g->param, 1u);
}

TEST_F(Blocks, FormulaInputsAndRename) {
    FXFncBlkDef fx("F");
    fx.SetFormula("Tin*2 + tin - Tout");
    // Names are collected in order of first use and ignoring case, so tin adds no pin to Tin. Two
    // names are placed at 1 / 3 and 2 / 3.
    EXPECT_EQ(Pins(&fx), "Tin:1@0.333 Tout:1@0.667");
    fx.SetFormula("if(c > 1, Alpha_Longer_Than_15, SIN(b)) + dt() + 12 + #q");
    // Function names and numbers are not inputs, a name starting with # is. Pin names are cut to
    // 15 characters, and four names give steps of 0.2.
    EXPECT_EQ(Pins(&fx), "c:1@0.200 Alpha_Longer_Th:1@0.400 b:1@0.600 #q:1@0.800");
    fx.SetFormula("");
    EXPECT_EQ(Pins(&fx), "");

    fx.SetFormula("Tin*2 + tin + Tint");
    fx.RenameInputSource("Tin", "T1");
    // A rename replaces whole names in either case: both Tin and tin change, but Tint, which only
    // begins with the same letters, stays.
    EXPECT_STREQ(fx.formula, "T1*2 + T1 + Tint");
    std::string many;
    for (int i = 0; i < 300; ++i) many += "a+";
    fx.SetFormula(many.c_str());
    fx.RenameInputSource("a", "abcdefghij");
    // The rename would grow 300 names of one letter to ten, 3300 characters with the plus signs.
    // The result is cut to 1023 and must still be terminated.
    EXPECT_EQ(std::strlen(fx.formula), 1023u);
    EXPECT_TRUE(fx.IsSettable() == false);
    fx.settable = 1;
    EXPECT_TRUE(fx.IsSettable());
}

TEST_F(Blocks, StagingPins) {
    STAFncBlkDef sta("STA");
    for (int i : {1, 4, 9}) {
        std::strcpy(sta.stageInputA[i].source, "A");
        sta.stageInputA[i].connected = 1;
    }
    // Positions depend on how many stage inputs are connected, not on their index: stages 1, 4 and
    // 9 sit at 0.05 + 0.225 x k for k = 1 to 3.
    EXPECT_EQ(Pins(&sta), "A:1@0.275 A:1@0.500 A:1@0.725");
    std::strcpy(sta.stageInputB[2].source, "B");
    sta.stageInputB[2].connected = 1;
    std::strcpy(sta.trigger, "R");
    // The trigger comes first, then the stages by index, so B of stage 2 stands between the A pins
    // of stages 1 and 4. The A positions don't change, as each side is spread on its own.
    EXPECT_EQ(Pins(&sta), "R:4@0.900 A:1@0.275 B:4@0.400 A:1@0.500 A:1@0.725");
}

TEST_F(Blocks, PulseBefore104AndCounterSettable) {
    auto b = Container();
    b.Begin(1111, 126);
    Base(b);
    // Before 104 the first input is a record with just a name. Its tag and version are arbitrary
    // here, so the reader must take it by position and not by tag.
    b.Begin(1110, 103).Begin(9, 9).Fixed("Trig", 16).End();
    Input(b, "Dur", 3, 0);
    b.U32(1).U32(2).End().End();
    auto pul = blockfix::Read(Done(b));
    auto* p = As<PULFncBlkDef>(pul);
    EXPECT_STREQ(p->input1.source, "Trig");
    EXPECT_EQ(p->input1.connected, 1);
    // No kind record follows the second input, so it gets kind 2, as input 5 of the test block
    // does before 110.
    EXPECT_EQ(p->input2.kind, 2);
    EXPECT_EQ(p->param2, 2u);

    CTRFncBlkDef ctr("C");
    EXPECT_FALSE(ctr.IsSettable());
    ctr.settable = 1;
    EXPECT_TRUE(ctr.IsSettable());
}
