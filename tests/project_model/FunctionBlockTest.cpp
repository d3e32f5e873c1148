// The function block base: type tables, base record and version gates, value formats, states,
// renames, whole-word search and registers.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "project_model/ModelClock.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/BlockFixtures.h"

using blockfix::Base;
using blockfix::BaseFields;
using modeltest::Container;
using modeltest::Done;

namespace {

// Swaps the source of block ids for a counter that starts at 0x12345678, so each id drawn in a
// test is new and known to be at least that number. Tests that create blocks, or read records
// holding no id, use this fixture; those on plain tables and text do without it.
class FunctionBlock : public ::testing::Test {
protected:
    void SetUp() override {
        SetBlockIdSource([this] { return nextId_++; });
    }
    // The id source captures this, so it has to be taken out before the fixture is destroyed; a
    // block made later would otherwise call into a dead object.
    void TearDown() override { SetBlockIdSource(nullptr); }
    uint32_t nextId_ = 0x12345678;
};

}  // namespace

TEST(BlockTypes, TablesByType) {
    EXPECT_STREQ(BlockTypeName(kBlockNull), "NULL");
    // Two types share the text "SEL", so a type cannot be found again from its name alone.
    EXPECT_STREQ(BlockTypeName(kBlockSEL), "SEL");
    EXPECT_STREQ(BlockTypeName(kBlockSELD), "SEL");
    EXPECT_STREQ(BlockTypeName(kBlockFXD), "FX");
    EXPECT_STREQ(BlockTypeName(kBlockAdmin), "Admin");
    EXPECT_STREQ(BlockTypeName(kBlockSTA), "STA");
    EXPECT_EQ(BlockTypeFlagsOf(kBlockRAV), 0x58u);
    EXPECT_EQ(BlockTypeFlagsOf(kBlockTXT), 0x38u);
    // The count starts at 1 because type 0 is the null type, for which the factory gives nothing.
    // value() throws on an unknown number, so the loop also proves that the known types have no
    // gap up to kBlockTypeCount.
    for (int32_t t = 1; t <= kBlockTypeCount; ++t) {
        std::unique_ptr<FncBlkDef> b(CreateNewFncBlkDef(KnownBlockType(t).value(), "X"));
        ASSERT_NE(b, nullptr) << t;
        EXPECT_EQ(b->GetType(), t);
        EXPECT_EQ(b->GetDefKind(), kDefBlock);
    }
    EXPECT_EQ(CreateNewFncBlkDef(kBlockNull, "X"), nullptr);
}

TEST(BlockTypes, OnlyTheNumbersOfKnownTypesConvert) {
    for (int64_t number : {int64_t{0}, int64_t{1}, int64_t{kBlockTypeCount}})
        EXPECT_EQ(KnownBlockType(number), std::optional<BlockType>(static_cast<BlockType>(number))) << number;
    // 0x100000000 has its low 32 bits all zero: cut to 32 bits before the range check, it would
    // pass as type 0. The check has to be made on the full 64-bit number.
    for (int64_t number : {int64_t{-1}, int64_t{kBlockTypeCount + 1}, int64_t{50}, int64_t{0x100000000}})
        EXPECT_EQ(KnownBlockType(number), std::nullopt) << number;
}

TEST_F(FunctionBlock, AnUnknownTypeKeepsItsNumberAndHasNoNameOrFlags) {
    BaseFields f;
    auto b = Container();
    // A block's record type is 1100 plus its block type, so 1150 is read as type 50, which is
    // above the known ones.
    b.Begin(1150, 126);
    Base(b, f);
    b.End();
    auto block = blockfix::Read(Done(b));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetType(), 50);
    EXPECT_STREQ(BlockTypeName(block->GetType()), "");
    EXPECT_EQ(BlockTypeFlagsOf(block->GetType()), 0u);
    EXPECT_EQ(CreateNewFncBlkDef(block->GetType(), "X"), nullptr);
}

TEST_F(FunctionBlock, NewBlockDefaults) {
    DVFncBlkDef dv("Run");
    AVFncBlkDef av(std::string(20, 'a').c_str());
    EXPECT_EQ(dv.valueFormat.max, 1.0f);
    EXPECT_EQ(av.valueFormat.max, 100.0f);
    // Names hold at most 15 characters; the 20 given are cut without an error.
    EXPECT_EQ(std::string(av.GetName()), std::string(15, 'a'));
    EXPECT_EQ(av.reg, kNoRegister);
    // A block without a register must match no number, not even near the ends of the int32 range,
    // where arithmetic on the marker could wrap.
    for (int32_t r : {0, 1, -2147483646, 2147483647}) EXPECT_FALSE(av.UsesRegister(r));
    EXPECT_NE(dv.blockId, av.blockId);
    EXPECT_TRUE(av.IsSettable());
    EXPECT_FALSE(av.IsDigital());
    EXPECT_TRUE(dv.IsDigital());
}

TEST_F(FunctionBlock, GoldenRecordAtCurrentVersion) {
    BaseFields f;
    f.name = "Setpoint";
    f.reg = 40;
    f.units = "oC";
    f.formatIndex = 1;
    f.min = -5.0f;
    f.max = 35.0f;
    f.word1 = 7;
    f.word2 = 9;
    f.flagA = 1;
    f.flagB = 2;
    f.regMode = 1;
    f.text1 = "first";
    f.flagC = 3;
    f.blockId = 0xCAFE;
    f.flagD = 4;
    f.flagE = 5;
    f.text2 = "second";
    auto b = Container();
    b.Begin(1105, 126);
    Base(b, f);
    // The block's own record lies inside the outer one, after the base, and repeats its type
    // number. Its 32-bit field comes back as param.
    b.Begin(1105, 126).U8(1).U32(77).End();
    b.End();
    auto expected = Done(b);

    auto block = blockfix::Read(expected);
    ASSERT_NE(block, nullptr);
    auto* av = blockfix::As<AVFncBlkDef>(block);
    ASSERT_NE(av, nullptr);
    EXPECT_STREQ(av->GetName(), "Setpoint");
    EXPECT_EQ(av->reg, 40);
    EXPECT_EQ(av->blockId, 0xCAFEu);
    EXPECT_EQ(av->text1, "first");
    EXPECT_EQ(av->text2, "second");
    EXPECT_EQ(av->param, 77u);
    // regMode 1 makes the block take two registers, here 40 and 41, so 42 is already free.
    EXPECT_TRUE(av->UsesRegister(41));
    EXPECT_FALSE(av->UsesRegister(42));
    // Comparing the bytes also covers the fields that no line above checks, such as word1, word2
    // and the flags: one lost in loading or saving shows up here.
    EXPECT_BYTES_EQ(expected, blockfix::Saved(av));
}

TEST_F(FunctionBlock, BaseRecordVersionGates) {
    // Each row gives a version of the base record and the fields it holds. The rows build on each
    // other: a field that has come in stays in all later versions.
    struct Gate {
        uint32_t version;
        bool hasFlagA, hasFlagB, hasRegMode, hasFlagC, hasId, hasFlagDE, hasText2;
    } gates[] = {
        {100, false, false, false, false, false, false, false},
        {101, true, false, false, false, false, false, false},
        {105, true, true, false, false, false, false, false},
        {114, true, true, true, false, false, false, false},
        {115, true, true, true, true, false, false, false},
        {119, true, true, true, true, true, false, false},
        {121, true, true, true, true, true, true, false},
        {122, true, true, true, true, true, true, true},
    };
    // The fields get values that differ from their defaults and mostly from each other, so a field
    // read at the wrong version shifts the rest and is noticed.
    BaseFields f;
    f.flagA = 1;
    f.flagB = 2;
    f.regMode = 1;
    f.text1 = "t1";
    f.flagC = 3;
    f.blockId = 0xABCD;
    f.flagD = 4;
    f.flagE = 5;
    f.text2 = "t2";
    for (const Gate& g : gates) {
        SCOPED_TRACE(g.version);
        auto b = Container();
        b.Begin(1106, 126);
        // Only the base record takes the version under test; the outer and own records stay at
        // 126, since each record carries its own version.
        Base(b, f, g.version);
        b.Begin(1106, 126).U8(1).U8(0).End();
        b.End();
        auto bytes = Done(b);
        auto block = blockfix::Read(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->flagA, g.hasFlagA ? 1 : 0);
        EXPECT_EQ(block->flagB, g.hasFlagB ? 2 : 0);
        EXPECT_EQ(block->regMode, g.hasRegMode ? 1u : 0u);
        // text1 comes in together with regMode at version 114, so one column serves both.
        EXPECT_EQ(block->text1, g.hasRegMode ? "t1" : "");
        EXPECT_EQ(block->flagC, g.hasFlagC ? 3 : 0);
        if (g.hasId)
            EXPECT_EQ(block->blockId, 0xABCDu);
        else
            EXPECT_GE(block->blockId, 0x12345678u);  // a new id is drawn
        EXPECT_EQ(block->flagD, g.hasFlagDE ? 4 : 0);
        EXPECT_EQ(block->flagE, g.hasFlagDE ? 5 : 0);
        EXPECT_EQ(block->text2, g.hasText2 ? "t2" : "");
        EXPECT_EQ(blockfix::As<DVFncBlkDef>(block)->flag1, 1);  // the own record follows whatever the gates
    }
}

TEST_F(FunctionBlock, UnknownTypeKeepsBaseAndSavesUnderItsType) {
    BaseFields f;
    f.name = "Mystery";
    f.reg = 12;
    f.units = "kg";
    f.formatIndex = 2;
    auto b = Container();
    b.Begin(1150, 126);
    Base(b, f);
    b.Begin(1150, 126).U32(0xDEADBEEF).End();  // an own record nobody reads
    b.End();
    auto block = blockfix::Read(Done(b));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetType(), 50);
    EXPECT_STREQ(block->GetName(), "Mystery");
    EXPECT_EQ(block->reg, 12);
    EXPECT_STREQ(block->valueFormat.units, "kg");
    EXPECT_EQ(block->valueFormat.formatIndex, 2);
    EXPECT_FALSE(block->IsDigital());

    // The own record that was skipped is not written back: what is saved is the base alone, still
    // under type 1150.
    auto saved = Container();
    saved.Begin(1150, 126);
    Base(saved, f);
    saved.End();
    EXPECT_BYTES_EQ(Done(saved), blockfix::Saved(block.get()));
}

TEST_F(FunctionBlock, ExtremeRecordTypesSaveUnderTheTypeTheyWereReadWith) {
    // These lie below, at and far above 1100, where block types start. Taking 1100 from 0 or 1099
    // gives a negative type, and 0xFFFFFFF0 does not fit an int32, yet adding it back on saving
    // must give the same number.
    for (uint32_t recordType : {0u, 1099u, 1100u, 1142u, 0x7FFFFFFFu, 0xFFFFFFF0u}) {
        SCOPED_TRACE(recordType);
        auto b = Container();
        b.Begin(recordType, 126);
        Base(b);
        b.End();
        auto bytes = Done(b);
        auto block = blockfix::Read(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_BYTES_EQ(bytes, blockfix::Saved(block.get()));
    }
}

TEST(ValueFormat, FormatValueTable) {
    ValueFormat states;
    states.ParseStates("0,Off\n1,On");
    ValueFormat faults;
    faults.ParseStates("-1,Fault\n0,Ok");
    ValueFormat plain("", 1, 0, 100);
    ValueFormat empty;
    ValueFormat badIndex("", 99, 0, 100);
    struct Case {
        const ValueFormat* format;
        bool useStates;
        float value;
        // With states the value goes to the nearest one: 0.4 gives 0, "Off", and 0.6 gives 1,
        // "On". Above the last state the last is shown. Below the first, the set starting at 0
        // shows "Off", but the set starting at -1 shows nothing.
        const char* text;
    } cases[] = {
        {&states, true, 0.4f, "Off"},  {&states, true, 7.0f, "On"},       {&states, true, -3.0f, "Off"},
        {&states, true, 0.6f, "On"},   {&faults, true, -5.0f, ""},        {&faults, true, 0.2f, "Ok"},
        {&plain, false, -1e36f, ""},   {&plain, false, 12.345f, "12.3"},  {&plain, false, 3.0f, " 3.0"},
        {&empty, true, 1.0f, "Empty"}, {&badIndex, false, 12.6f, "  13"},
    };
    for (const Case& c : cases) {
        char out[64];
        EXPECT_STREQ(c.format->FormatValue(out, c.useStates, c.value), c.text) << c.value;
    }
    char out[64];
    ValueFormat wide("", 15, 0, 100);
    // 3e38 has 39 digits before the point, and the text must still fit the 64 bytes with its
    // terminator.
    EXPECT_LE(std::strlen(wide.FormatValue(out, false, 3e38f)), 63u);
}

TEST(ValueFormat, ParseStatesSortsAndDropsDuplicates) {
    ValueFormat f;
    // The second "1,On" is dropped as a duplicate and "x,Bad" for want of a number. The range then
    // follows the states left, from 0 to 1.
    f.ParseStates("1,On\r\n0,Off\r\n1,On\r\nx,Bad");
    ASSERT_EQ(f.states.size(), 2u);
    EXPECT_STREQ(f.states[0].name, "Off");
    EXPECT_STREQ(f.states[1].name, "On");
    EXPECT_EQ(f.min, 0.0f);
    EXPECT_EQ(f.max, 1.0f);
    // A new parse replaces the earlier states. The name is cut to 19 characters, the line break
    // counting as two, and the bare "3" makes no state.
    f.ParseStates("5, \"A long name\r\nthat is cut\"\n\n3");
    ASSERT_EQ(f.states.size(), 1u);
    EXPECT_STREQ(f.states[0].name, "A long name\r\nthat i");  // quotes keep the line break
    EXPECT_EQ(f.min, 5.0f);
    f.ParseStates("");
    EXPECT_TRUE(f.states.empty());
    EXPECT_EQ(f.max, 5.0f);  // no state: the range stays
}

TEST(ValueFormat, AssignCopiesAndCutsAndIgnoresItself) {
    ValueFormat src("a very long unit text", 3, -1, 1);
    src.ParseStates("0,Zero");
    ValueFormat dst;
    dst.Assign(src);
    EXPECT_EQ(std::strlen(dst.units), 15u);
    EXPECT_EQ(dst.formatIndex, 3);
    EXPECT_EQ(dst.states.size(), 1u);
    // An Assign that cleared its own states before copying would lose the only one here.
    dst.Assign(dst);
    EXPECT_EQ(dst.states.size(), 1u);
    EXPECT_STREQ(AITypeScale(13)->units, "Amps");
    EXPECT_EQ(AITypeScale(13)->max, 20.0f);
    // Types without a scale give a null pointer, so a caller has to check before using the result.
    EXPECT_EQ(AITypeScale(15), nullptr);
}

TEST(BlockInputs, RenameRules) {
    BlockInputRef in("tin", 0.0, 1);
    // The old name matches in any letter case. A blank new name turns the source into "--none--",
    // and an old name that does not match changes nothing.
    RenameInputSource(in, "TIN", "Tout");
    EXPECT_STREQ(in.source, "Tout");
    RenameInputSource(in, "tout", "   ");
    EXPECT_STREQ(in.source, "--none--");
    RenameInputSource(in, "other", "X");
    EXPECT_STREQ(in.source, "--none--");
    BlockInputRef longName("A", 0.0, 1);
    RenameInputSource(longName, "a", "abcdefghijklmnopqrst");
    EXPECT_STREQ(longName.source, "abcdefghijklmno");

    char plain[16] = "Tin";
    // A plain source has no "--none--" marker: a blank is stored as it is, and a null pointer
    // empties the field.
    RenamePlainSource(plain, "TIN", " ");
    EXPECT_STREQ(plain, " ");
    RenamePlainSource(plain, " ", nullptr);
    EXPECT_STREQ(plain, "");
}

TEST(BlockInputs, FindWholeWord) {
    struct Case {
        const char* text;
        const char* word;
        int at;  // -1: not found
    } cases[] = {
        {"b + a1", "a1", 4}, {"a12 + ba1", "a1", -1},  {"T#1", "T", -1}, {"x+TIN*2", "tin", 2},
        {"tin", "TIN", 0},   {"tint + tin", "tin", 7}, {"", "a", -1},    {"a\xe9", "a", 0},
    };
    for (const Case& c : cases) {
        const char* p = FindWholeWord(c.text, c.word);
        EXPECT_EQ(p ? static_cast<int>(p - c.text) : -1, c.at) << c.text << " / " << c.word;
    }
}

TEST_F(FunctionBlock, RegistersOfOneAndTwoWordBlocks) {
    AVFncBlkDef av("AV");
    av.reg = 10;
    std::vector<uint32_t> regs;
    av.GetRegisters(&regs, 500);
    EXPECT_EQ(regs, std::vector<uint32_t>({500}));
    av.regMode = 1;
    av.GetRegisters(&regs, 500);
    // The list starts at the number passed in, not at av.reg. The vector still held 500 from the
    // call before, and it is not listed twice.
    EXPECT_EQ(regs, std::vector<uint32_t>({500, 501}));
    EXPECT_TRUE(av.UsesRegister(11));
    av.reg = -1;
    // regMode is still 1 here, so without a check for a negative register the second word, -1 + 1,
    // would claim register 0.
    EXPECT_FALSE(av.UsesRegister(-1));
    EXPECT_FALSE(av.UsesRegister(0));
}
