// DEV32 block records written out by hand: port codes, inputs, tables, texts, schedules, curves, FX
// pages, the PWM page and the EM segments.

#include <gtest/gtest.h>

#include <algorithm>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace dev32_records_test {

// The record of the named block (the device keeps its blocks in its own order).
std::vector<uint8_t> Rec(const std::vector<uint8_t>& b, DeviceDef* d, const char* name) {
    // The name must belong to a block: the look-up answers -1 for an unknown one, which the cast
    // turns into the largest size_t.
    return Dev32Record(b, static_cast<size_t>(d->IndexOfBlockByName(name)));
}

// Builds in format 27 unless told otherwise. A refused build gives an empty vector instead of a
// null image being dereferenced, so tests that read at fixed offsets check the record size first
// where it matters.
std::vector<uint8_t> BuildBytes(DeviceDef* d, int32_t version = 27) {
    auto image = Build(d, version);
    return image ? Bytes(*image) : std::vector<uint8_t>();
}

TEST(Dev32Records, PortCodes) {
    struct Case {
        int32_t type, channel;
        uint8_t code;
    };
    // Block type, channel and expected port code. The same channel means different ports by type:
    // -2 gives 52 for type 4 but 0 for type 34, and 13 gives 50 for type 3 but 21 for type 4. Code
    // 0 is what a channel without a port gets, and such a block still builds.
    const Case cases[] = {
        {1, -1, 3},  {1, -5, 5},  {1, 2, 0},  {1, 7, 15},  {1, 25, 0},  {3, 1005, 33}, {3, 105, 13},
        {3, -4, 4},  {3, 13, 50}, {3, 1, 0},  {2, 14, 2},  {2, -3, 0},  {4, -2, 52},   {4, 13, 21},
        {4, 17, 31}, {4, 24, 38}, {4, 12, 0}, {34, 7, 15}, {34, -2, 0}, {35, 12, 20},  {35, -1, 0},
    };
    for (const Case& c : cases) {
        DeviceHandle d = MakeDevice(29);
        auto* io = static_cast<IOFncBlkDef*>(CreateNewFncBlkDef(KnownBlockType(c.type).value(), "IO"));
        io->channel = c.channel;
        Add(d.Get(), io);
        const std::vector<uint8_t> b = BuildBytes(d.Get());
        // In a type 1 record the input type comes first and pushes the port code to byte 1; the
        // other types here start with the code.
        const size_t at = c.type == 1 ? 1 : 0;  // CI and FI on a negative channel: the byte stays 0
        EXPECT_EQ(Dev32Record(b, 0).at(at), c.code) << "type " << c.type << " channel " << c.channel;
        // Types 1 and 3 also add a 3-byte input definition, counted at +72 of the info block. It
        // is written even where the code is 0, as for type 1 on channel 2.
        if (c.type == 1 || c.type == 3) {
            // The input definition {port code, block number}.
            EXPECT_EQ(b[378 + 72], 1);
            EXPECT_EQ(Slice(b, DirField(b, 8), 3), Hand().U8(c.code).U16(0).Bytes());
        }
    }
}

TEST(Dev32Records, AnalogInputCurvesAndTheNoValueInput) {
    DeviceHandle d = MakeDevice(29);
    // The first and third block share a kind, so three inputs must lead to only two stored curves.
    const int kinds[] = {14, 12, 14};
    for (int i = 0; i < 3; ++i) {
        auto* ai = Add(d.Get(), new AIFncBlkDef(("A" + std::to_string(i)).c_str(), 7));
        ai->aiType = kinds[i];
        ai->value1 = 1.5;
        ai->value2 = 9.0;
        // A constant of -1e36 stands for no value: the record holds 0.0 with flag 1 and block
        // 0xFFFF, unlike a real constant such as the 2.0 of "F", which keeps flag 0.
        SetSource(ai->input, "--none--", -1e36, 0);
    }
    auto* f = Add(d.Get(), new AIFncBlkDef("F", 3));
    f->aiType = 9;
    CopyText(f->valueFormat.units, "degC");  // no "f" or "F": Celsius
    SetSource(f->input, "--none--", 2.0, 0);
    auto* c = Add(d.Get(), new AIFncBlkDef("C", 3));
    c->aiType = 0;
    CopyText(c->valueFormat.units, "oF");  // contains an "F": Fahrenheit in this family
    SetSource(c->input, "A0", 0.0, 1);
    const std::vector<uint8_t> b = BuildBytes(d.Get());
    EXPECT_EQ(Rec(b, d.Get(), "A0"),
              Hand().U8(11).U8(15).F32(1.5f).F32(9.0f).U8(0).U32(0).Raw(In(0.0f, 1, 0xFFFF)).U32(0).Bytes());
    // Byte 22 holds the offset of the curve within the curve section. A0 and A2 share the one at
    // 0; A1 gets the next at 1 + 6 * 8 = 49.
    EXPECT_EQ(U32(Rec(b, d.Get(), "A1"), 22), 49u);
    EXPECT_EQ(U32(Rec(b, d.Get(), "A2"), 22), 0u);
    // Filter 2 and a connected input each reserve 19 bytes of data memory, in block order.
    const bool cFirst = d->IndexOfBlockByName("C") < d->IndexOfBlockByName("F");
    // The filter is stored doubled, so the constant 2 becomes 4 in byte 10. F and C take 19 bytes
    // of data memory each, so whichever comes first in the device has offset 0 and the other 19.
    EXPECT_EQ(Rec(b, d.Get(), "F"), Hand()
                                        .U8(0x09)
                                        .U8(11)
                                        .F32(0.0f)
                                        .F32(100.0f)
                                        .U8(4)
                                        .U32(cFirst ? 19 : 0)
                                        .Raw(In(2.0f, 0, 0xFFFF))
                                        .U32(0)
                                        .Bytes());
    const std::vector<uint8_t> connected = Rec(b, d.Get(), "C");
    // Input type 0 with the top bit set for Fahrenheit; F above, in Celsius, has that bit clear.
    EXPECT_EQ(connected[0], 0x80);
    EXPECT_EQ(connected[10], 2);
    EXPECT_EQ(U32(connected, 11), cFirst ? 0u : 19u);
    EXPECT_EQ(Slice(connected, 15, 7), In(0.0f, 1, static_cast<uint16_t>(d->IndexOfBlockByName("A0"))));
    // The curve section: curve (1, 2) of 6 points at 0, then curve (1, 0) of 6 points at 49.
    EXPECT_EQ(DirField(b, 16), 98u);
    // The section holds two curves of 49 bytes, 98 in all: a count byte, then pairs of floats. A
    // third copy for A2 would make it 147.
    const size_t curves = DirField(b, 15);
    EXPECT_EQ(Slice(b, curves, 9), Hand().U8(6).F32(13).F32(0).Bytes());
    EXPECT_EQ(Slice(b, curves + 49, 17), Hand().U8(6).F32(13).F32(0).F32(41).F32(0.45f).Bytes());
}

TEST(Dev32Records, TablesTextsSchedulesAndTimedInputs) {
    DeviceHandle d = MakeDevice(29);
    auto* t = Add(d.Get(), new TBLFncBlkDef("T"));
    CopyText(t->source, "t");  // a name matched ignoring case
    // More points than a record takes: the build keeps the first 128 and drops the other 72.
    for (int i = 0; i < 200; ++i) t->points.push_back({static_cast<float>(i), static_cast<float>(2 * i)});
    auto* one = Add(d.Get(), new TXTFncBlkDef("One"));
    one->entries.resize(1);
    CopyText(one->entries[0].text, "Running fast");
    auto* many = Add(d.Get(), new TXTFncBlkDef("Many"));
    many->entries.resize(40);
    // Values 0, 2, 4 and so on, so that the limit between the first two texts, halfway at 1.0,
    // differs from both values.
    for (int i = 0; i < 40; ++i) many->entries[static_cast<size_t>(i)].value = static_cast<float>(2 * i);
    auto* s = Add(d.Get(), new SCHFncBlkDef("S"));
    for (int i = 0; i < 7; ++i) s->onMinute[i] = s->offMinute[i] = 60;
    // One time past the end of the day, one below 0 and one unset: the first two are clamped to
    // 1440 and 0, while the unset one must stay recognisable as 0xFFFF and not be clamped.
    s->onMinute[0] = 2000;
    s->offMinute[0] = -5;
    s->onMinute[1] = kNoRegister;
    auto* dly = Add(d.Get(), new DLYFncBlkDef("D"));
    SetSource(dly->input1, "--none--", 1.0, 0);
    // The last argument picks the time unit: 1 is minutes, so 2.0 is written as 120 seconds; 0,
    // used for input3, is hours.
    SetSource(dly->input2, "--none--", 2.0, 0, 1);
    SetSource(dly->input3, "One", 0.0, 1, 0);
    const std::vector<uint8_t> b = BuildBytes(d.Get());

    const std::vector<uint8_t> table = Rec(b, d.Get(), "T");
    ASSERT_EQ(table.size(), 1027u);
    EXPECT_EQ(Slice(table, 0, 11),
              Hand().U16(static_cast<uint16_t>(d->IndexOfBlockByName("T"))).U8(128).F32(0).F32(0).Bytes());
    // Point 127 starts at 3 + 127 * 8 = 1019 and is the last one kept.
    EXPECT_EQ(Slice(table, 1019, 8), Hand().F32(127).F32(254).Bytes());
    EXPECT_EQ(Rec(b, d.Get(), "One"),
              Hand().Raw(In(0.0f, 1, 0xFFFF)).U8(1).U8(10).Fixed("Running fa", 10).Bytes());
    const std::vector<uint8_t> texts = Rec(b, d.Get(), "Many");
    // 30 of the 40 entries are kept. Thirty texts need only 29 limits between them, so the record
    // is 9 bytes of head, 29 floats and 30 texts of 10 characters.
    ASSERT_EQ(texts.size(), 9u + 4u * 29u + 10u * 30u);
    EXPECT_EQ(texts[7], 30);
    EXPECT_EQ(Slice(texts, 9, 4), Hand().F32(1.0f).Bytes());
    // The texts start at 9 + 4 * 29 = 125. An entry without text is written as ten spaces.
    EXPECT_EQ(Slice(texts, 125, 10), Hand().Fixed("          ", 10).Bytes());
    const std::vector<uint8_t> schedule = Rec(b, d.Get(), "S");
    ASSERT_EQ(schedule.size(), 28u);
    // All seven on-times come first, then the seven off-times from byte 14, so day 1 is found at 2
    // and 16.
    EXPECT_EQ(U16(schedule, 0), 1440);
    EXPECT_EQ(U16(schedule, 2), 0xFFFF);
    EXPECT_EQ(U16(schedule, 14), 0);
    EXPECT_EQ(U16(schedule, 16), 60);
    // DLY: CREF(1), TIN(2) of 2 minutes, TIN(3) connected in hours, DATA(4), STATE(1), setting.
    EXPECT_EQ(Rec(b, d.Get(), "D"), Hand()
                                        .U16(0xFFFF)
                                        .F32(120.0f)
                                        .U8(0)
                                        .U16(0xFFFF)
                                        .F32(0.0f)
                                        .U8(3)
                                        .U16(static_cast<uint16_t>(d->IndexOfBlockByName("One")))
                                        .U32(0)
                                        .U8(1)
                                        .U8(0)
                                        .Bytes());
}

TEST(Dev32Records, FxPagesInBothFormsAndThePwmPage) {
    // The two sides of the format switch: an instruction takes 16 bytes in format 23 and 21 from
    // format 24, which is one opcode byte and three or four operands of 5 bytes.
    for (int32_t version : {23, 24}) {
        DeviceHandle d = MakeDevice(29);
        auto* fx = Add(d.Get(), new FXFncBlkDef("Fx"));
        fx->SetFormula("nosuch+2");
        auto* pwm = Add(d.Get(), new PWMFncBlkDef("P"));
        SetSource(pwm->input1, "--none--", 0.5, 0);
        Add(d.Get(), new DVFncBlkDef("After"));
        const std::vector<uint8_t> b = BuildBytes(d.Get(), version);
        const std::vector<uint8_t> page = Rec(b, d.Get(), "Fx");
        const size_t width = version == 23 ? 16 : 21;
        // Guards the read of page[0], the instruction count from which the expected length is
        // worked out.
        ASSERT_GE(page.size(), 2u);
        ASSERT_EQ(page.size(), 2 + width * page[0]) << version;
        // The name that is no block is a named operand of block 0xFFFF; the constant 2 follows somewhere.
        const std::vector<uint8_t> unknown = Hand().U8(2).U16(0xFFFF).U16(0).Bytes();
        const std::vector<uint8_t> two = Hand().U8(0).F32(2.0f).Bytes();
        // Only the presence of both operands is checked, wherever the page places them. An unknown
        // name does not stop the build.
        EXPECT_NE(std::search(page.begin(), page.end(), unknown.begin(), unknown.end()), page.end());
        EXPECT_NE(std::search(page.begin(), page.end(), two.begin(), two.end()), page.end());
        // PWM: 19 bytes and a page of no instructions; the next record follows the page.
        const std::vector<uint8_t> p = Rec(b, d.Get(), "P");
        // 19 bytes of record and the 2-byte head of an empty page. Were the page left out of the
        // size, the record of "After" would be read from the wrong place.
        ASSERT_EQ(p.size(), 21u);
        EXPECT_EQ(Slice(p, 19, 2), Hand().U8(0).U8(0).Bytes());
        EXPECT_EQ(Rec(b, d.Get(), "After").size(), 1u);
    }
}

// From format 24 an if(c,a,b) keeps all three sources: the condition block, then the two constants.
TEST(Dev32Records, FxIfKeepsItsThirdArgumentFromFormat24) {
    DeviceHandle d = MakeDevice(29);
    // The formula names "a" before that block is added, which works because the name is only
    // matched to a block when the image is built.
    Add(d.Get(), new FXFncBlkDef("Fx"))->SetFormula("if(a,1,2)");
    Add(d.Get(), new AVFncBlkDef("a"));
    const std::vector<uint8_t> b = BuildBytes(d.Get(), 24);
    // An operand is a kind byte and 4 bytes of content: kind 1 is a numbered temporary, kind 2 a
    // block number, kind 0 a float constant.
    auto temp = [](uint16_t n) { return Hand().U8(1).U16(n).U16(0).Bytes(); };
    // Two instructions of 21 bytes behind the 2-byte head, 44 bytes in all. The first, opcode 26,
    // names temporary 1 and then the three arguments of the if: block "a", 1.0 and 2.0. The second
    // has temporaries 0 and 1 as its first operands and fills the unused places with temporary 0.
    const std::vector<uint8_t> page = Hand()
                                          .U8(2)
                                          .U8(2)
                                          .U8(26)
                                          .Raw(temp(1))
                                          .U8(2)
                                          .U16(static_cast<uint16_t>(d->IndexOfBlockByName("a")))
                                          .U16(0)
                                          .U8(0)
                                          .F32(1.0f)
                                          .U8(0)
                                          .F32(2.0f)
                                          .U8(0)
                                          .Raw(temp(0))
                                          .Raw(temp(1))
                                          .Raw(temp(0))
                                          .Raw(temp(0))
                                          .Bytes();
    EXPECT_EQ(Rec(b, d.Get(), "Fx"), page);
}

TEST(Dev32Records, MailMessageSegments) {
    DeviceHandle d = MakeDevice(29);
    auto* temp = Add(d.Get(), new AVFncBlkDef("Temp1"));
    temp->valueFormat.formatIndex = 2;
    CopyText(temp->valueFormat.units, "C");
    auto* pct = Add(d.Get(), new AVFncBlkDef("Hum"));
    // A percent sign in the units must be doubled in the stored format string, or printf-style
    // formatting would take it for the start of a conversion. Of "%rH" only the sign is kept.
    CopyText(pct->valueFormat.units, "%rH");
    Add(d.Get(), new DVFncBlkDef("Pump"));
    auto* em = Add(d.Get(), new EMFncBlkDef("Mail"));
    CopyText(em->recipients, "a@b.c");
    CopyText(em->message, "Boiler %Temp1 now");
    auto* em2 = Add(d.Get(), new EMFncBlkDef("Mail2"));
    // Four cases in a row without text between them: a name in another case, a digital block, a
    // name no block has, and a lone percent sign at the end.
    CopyText(em2->message, "%hum%Pump%missing%");
    const std::vector<uint8_t> b = BuildBytes(d.Get());
    const std::vector<uint8_t> r = Rec(b, d.Get(), "Mail");
    // The head is 517 bytes and ends with the segment count at 515. Each segment takes 70: a
    // 4-byte kind, a 2-byte block number and 64 bytes of text, so they start at 517, 587 and 657.
    ASSERT_EQ(r.size(), 517u + 3u * 70u);
    EXPECT_EQ(Slice(r, 0, 3), Hand().U16(0xFFFF).U8(0).Bytes());
    EXPECT_EQ(Slice(r, 3, 256), Hand().Fixed("a@b.c", 256).Bytes());
    EXPECT_EQ(U16(r, 515), 3);
    // Kind 0 is plain text and carries block 0xFFFF. The spaces around the name stay with the text
    // on either side of it.
    EXPECT_EQ(Slice(r, 517, 70), Hand().U32(0).U16(0xFFFF).Fixed("Boiler ", 64).Bytes());
    // Kind 1 is an analog value: formatIndex 2 gives two decimals, and the units follow after a
    // space.
    EXPECT_EQ(Slice(r, 587, 70), Hand().U32(1).U16(0).Fixed("%0.2f C", 64).Bytes());
    EXPECT_EQ(Slice(r, 657, 70), Hand().U32(0).U16(0xFFFF).Fixed(" now", 64).Bytes());
    const std::vector<uint8_t> r2 = Rec(b, d.Get(), "Mail2");
    ASSERT_EQ(U16(r2, 515), 4);
    EXPECT_EQ(Slice(r2, 517, 70), Hand().U32(1).U16(1).Fixed("%0.0f %%", 64).Bytes());
    // Kind 2 is a digital block, shown as a string.
    EXPECT_EQ(Slice(r2, 587, 70), Hand().U32(2).U16(2).Fixed("%s", 64).Bytes());
    EXPECT_EQ(Slice(r2, 657, 70), Hand().U32(0).U16(0xFFFF).Fixed("?missing?", 64).Bytes());
    EXPECT_EQ(Slice(r2, 727, 70), Hand().U32(0).U16(0xFFFF).Fixed("??", 64).Bytes());
}

}  // namespace dev32_records_test
