// The block data run of each block type in both families, written out by hand from the layouts; the
// shared operand encodings and the pin tables as tables of cases.

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "image_builders/CompactImageBuilder.h"
#include "image_builders/Encodings.h"
#include "image_builders/PinCodes.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace block_data_test {

// Every case adds the block "T" to a device that also holds the staging blocks "A1" and "D1" (no data,
// kept last by their type), so IX(A1) = 1 and IX(D1) = 2 whenever T's type sorts first.
struct RunCase {
    // Goes only into the trace, so a failing run names its case; the runs themselves don't depend
    // on it.
    const char* what;
    int32_t hwType;
    // The format version handed to Build. The same block can have another layout in another
    // version, as the FX, TXT, SCAN and RAV cases show.
    int32_t version;
    // Adds "T" to the device and fills in its fields. It is called before the staging blocks are
    // added, so it must not look up "A1" or "D1"; a case refers to them by name and the build
    // resolves the names.
    std::function<void(DeviceDef*)> add;
    // The whole run of "T", not a prefix, so a missing or an extra trailing byte fails too. An
    // empty vector says that the block type has no data.
    std::vector<uint8_t> expected;
};

// With connected = 0 the operand is the constant in value; with 1 it is the block named by source.
// The last argument matters for time inputs, where it is the unit: 0 multiplies a constant by
// 3600, 1 by 60 and 2 leaves it as it is.
BlockInputRef In(const char* source, double value, uint8_t connected, int32_t kind = 2) {
    return BlockInputRef(source, value, connected, kind);
}

// The value -1e37 marks an input with neither a constant nor a source. It is encoded like a link
// to no block, Operand(0, 1, 0xFF), and not as the number.
const BlockInputRef kNone = In("", -1e37, 0);

// Joins the parts in the order given, so an expected run can mix plain byte lists with the results
// of the helpers below.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An operand takes six bytes: a float, a kind byte and a block index. A constant has kind 0 and
// the index 0xFF, which stands for no block.
std::vector<uint8_t> Constant(float v) {
    return Operand(v, 0, 0xFF);
}
// A link has kind 1 and leaves the float at zero. Time operands from a block in unit 0 or 1 use
// other kind bytes, so those cases call Operand directly.
std::vector<uint8_t> Linked(uint8_t index) {
    return Operand(0.0f, 1, index);
}
// Operand slots of an FX page: temporary, named block, constant.
std::vector<uint8_t> Temp(uint8_t n) {
    // An FX slot is always five bytes, a tag and four bytes of content, whatever it refers to. The
    // zeros fill up the four bytes when the content is a single number.
    return Hand().U8(1).U8(n).U8(0).U8(0).U8(0).Bytes();
}
// The index is the block's place in the image, 1 for A1 and 2 for D1. A name in a formula that
// matches no block is expected as Named(0xFF), as in the if case.
std::vector<uint8_t> Named(uint8_t index) {
    return Hand().U8(2).U8(index).U8(0).U8(0).U8(0).Bytes();
}
// Here the float fills the four content bytes, so the slot is as long as the other two kinds.
std::vector<uint8_t> Const(float v) {
    return Hand().U8(0).F32(v).Bytes();
}
// Callers pass text already padded with spaces to the full width, so the padding the image must
// contain can be read in the case itself.
std::vector<uint8_t> Text(const char* s, size_t width) {
    return Hand().Fixed(s, width).Bytes();
}

// Hands back the block with its own type, so a case can add it and set its fields in one
// expression.
template <typename T>
T* AddT(DeviceDef* d, T* block) {
    return Add(d, block);
}

// The FX cases compile "A1*2" into two steps: operator 3 puts A1 times 2 into Temp(1), then
// operator 0 copies Temp(1) to Temp(0), the result. Version 28 writes a slot count after each
// operator (3 and 2). Version 25 has no count and fills each step up to four slots with Temp(0);
// version 24, version 18 and the Dravik case fill up to three.
FXFncBlkDef* Formula(DeviceDef* d, const char* text) {
    auto* fx = AddT(d, new FXFncBlkDef("T"));
    fx->SetFormula(text);
    return fx;
}

// Gives each case a fresh device, so no block or curve of one case can shift the bytes of the
// next. The ASSERT lines leave this function, so a case that can't be built stops the rest of the
// table, while wrong bytes are reported and the loop goes on.
void RunCases(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceHandle d = MakeDevice(c.hwType);
        // "T" goes in first, then A1 and D1, so that the indexes 0, 1 and 2 written into the
        // expected bytes hold.
        c.add(d.Get());
        Add(d.Get(), new STAFncBlkDef("A1"));
        Add(d.Get(), new STAFncBlkDef("D1"));
        // The comparison below reads the run of block 0. If "T" sat elsewhere, the bytes of a
        // staging block would be compared instead, and the indexes in the expected run would be
        // off as well.
        ASSERT_EQ(d->IndexOfBlockByName("T"), 0);
        auto image = Build(d.Get(), c.version);
        // A refused build gives no image to read, so the case ends here and doesn't dereference
        // null.
        ASSERT_TRUE(image);
        EXPECT_BYTES_EQ(c.expected, BlockRun(*image, 0));
    }
}

TEST(BlockData, Pic18RunsByType) {
    // The last two bytes of an AI run in this family: the offset of its curve in the curve
    // section. It is 0 here because the only curve used is also the first one.
    const std::vector<uint8_t> zero16 = Hand().U16(0).Bytes();
    std::vector<RunCase> cases = {
        {"AI with a curve kind and a filter", 20, 28,
         [](DeviceDef* d) {
             // Channel 5 of this model is pin 13, the second byte, 0x0D. The first byte comes from
             // aiType: 13 is stored as 0x0B here, whereas the Dravik case below stores it as 0x0D.
             auto* ai = AddT(d, new AIFncBlkDef("T", 5, 0));
             ai->aiType = 13;
             ai->value1 = 0;
             ai->value2 = 100;
             ai->input = In("--none--", 3.0, 0);
         },
         Cat({{0x0B, 0x0D}, Hand().F32(0).F32(100).U8(6).U16(0).Bytes(), Constant(3), zero16})},
        {"AI in Fahrenheit, filtered by a block", 20, 28,
         [](DeviceDef* d) {
             auto* ai = AddT(d, new AIFncBlkDef("T", -1, 0));
             ai->aiType = 0;
             // The units decide the top bit of the first byte: aiType 0 becomes 0x80. The whole
             // text has to be "F", which the next case checks with "oF" and a first byte of 0x00.
             CopyText(ai->valueFormat.units, "F");
             ai->value1 = 1;
             ai->value2 = 2;
             ai->input = In("A1", 0, 1);
         },
         Cat({{0x80, 0x03}, Hand().F32(1).F32(2).U8(2).U16(0).Bytes(), Linked(1), zero16})},
        {"AI whose units only contain an F: not Fahrenheit in this family", 20, 28,
         [](DeviceDef* d) {
             auto* ai = AddT(d, new AIFncBlkDef("T", -1, 0));
             ai->aiType = 0;
             CopyText(ai->valueFormat.units, "oF");
             ai->value1 = 1;
             ai->value2 = 2;
             ai->input = In("A1", 0, 1);
         },
         Cat({{0x00, 0x03}, Hand().F32(1).F32(2).U8(2).U16(0).Bytes(), Linked(1), zero16})},
        {"AO", 20, 28,
         [](DeviceDef* d) {
             auto* ao = AddT(d, new AOFncBlkDef("T"));
             ao->channel = 14;
             // Written in lower case on purpose: block names are matched without regard to case,
             // so this still gives index 1.
             CopyText(ao->source, "a1");
             ao->value1 = 1.5;
             ao->value2 = 2.5;
             ao->param = 7;
         },
         Hand().U8(2).U8(1).F32(1.5f).F32(2.5f).U8(7).Bytes()},
        {"DI", 20, 28,
         [](DeviceDef* d) {
             auto* di = AddT(d, new DIFncBlkDef("T", 3));
             di->param = 1;
         },
         {0x0B, 0x00, 0x00, 0x01}},
        {"DO", 20, 28,
         [](DeviceDef* d) {
             auto* out = AddT(d, new DOFncBlkDef("T"));
             out->channel = 13;
             CopyText(out->source, "D1");
         },
         {0x15, 0x02}},
        {"AV set", 20, 28,
         [](DeviceDef* d) {
             auto* av = AddT(d, new AVFncBlkDef("T"));
             av->flag = 1;
             // The field holds the raw bits of a float, so the value is copied in as four bytes.
             // Assigning 2.5 to param would convert the number, and the image would carry other
             // bits. Without the flag the run is zero whatever param holds, as the next case shows
             // with 77.
             const float v = 2.5f;
             std::memcpy(&av->param, &v, 4);
         },
         Hand().F32(2.5f).Bytes()},
        {"AV not set", 20, 28, [](DeviceDef* d) { AddT(d, new AVFncBlkDef("T"))->param = 77; },
         Hand().F32(0).Bytes()},
        {"DV set", 20, 28,
         [](DeviceDef* d) {
             auto* dv = AddT(d, new DVFncBlkDef("T"));
             // Both flags are set, yet the run is one byte with the value 1.
             dv->flag1 = 1;
             dv->flag2 = 1;
         },
         {0x01}},
        {"FX version 28", 20, 28, [](DeviceDef* d) { Formula(d, "A1*2"); },
         Cat({{2, 2, 0, 0, 3, 3}, Temp(1), Named(1), Const(2), {0, 2}, Temp(0), Temp(1)})},
        {"FX version 25", 20, 25, [](DeviceDef* d) { Formula(d, "A1*2"); },
         Cat({{2, 2, 0, 0, 3}, Temp(1), Named(1), Const(2), Temp(0), {0}, Temp(0), Temp(1), Temp(0), Temp(0)})},
        {"FX version 24", 20, 24, [](DeviceDef* d) { Formula(d, "a1*2"); },
         Cat({{2, 2, 0, 0, 3}, Temp(1), Named(1), Const(2), {0}, Temp(0), Temp(1), Temp(0)})},
        {"FX version 18 has no data offset", 20, 18, [](DeviceDef* d) { Formula(d, "A1*2"); },
         Cat({{2, 2, 3}, Temp(1), Named(1), Const(2), {0}, Temp(0), Temp(1), Temp(0)})},
        {"FX if in version 28", 20, 28, [](DeviceDef* d) { Formula(d, "if(A1,1,nothing)"); },
         Cat({{2, 2, 0, 0, 26, 4}, Temp(1), Named(1), Const(1), Named(0xFF), {0, 2}, Temp(0), Temp(1)})},
        {"PID", 20, 28,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PIDFncBlkDef("T"));
             // Gives the other inputs a known constant, so that the expected run doesn't rest on
             // what a new block holds. Inputs 1, 6 and 10 are then set to values that can be told
             // apart, which shows where each of them lands.
             for (BlockInputRef* in : {&p->input2, &p->input3, &p->input4, &p->input5, &p->input6, &p->input7,
                                       &p->input8, &p->input9, &p->input10})
                 *in = In("", 0.0, 0);
             p->input1 = In("A1", 0, 1);
             // The 6 turns up as the fifth operand of the run, so the order in the image isn't
             // simply that of the fields.
             p->input6 = In("", 6.0, 0);
             // A digital input is stored as a bare index byte, the 0x02 after the zero operand,
             // and not as a six-byte operand.
             p->input10 = In("D1", 0, 1);
             p->param = 1;
             // The image holds the factor times 60: 0.5 is written as 30.0.
             p->factor = 0.5f;
             p->flag = 1;
         },
         Cat({Linked(1), Constant(0), Constant(0), Constant(0), Constant(6), {0x00, 0x00, 0x00}, Constant(0),
              {0x02, 0x01, 0xFF}, Hand().F32(30.0f).Bytes(), Constant(0), Constant(0), {0xFF}})},
        {"PWM with its page", 20, 28,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PWMFncBlkDef("T"));
             p->input1 = In("A1", 0, 1);
             // Unit 1 turns the constant 2 into 120.
             p->input2 = In("", 2.0, 0, 1);
             p->param = 5;
         },
         Cat({Linked(1), Constant(120), {0x00, 0x00, 0x05}, {0x00, 0x00, 0x09, 0x00}})},
        {"LVD", 20, 28,
         [](DeviceDef* d) {
             auto* l = AddT(d, new LVDFncBlkDef("T"));
             l->input1 = In("", 1.0, 0);
             l->input2 = In("D1", 0, 1);
             l->param = 3;
         },
         Cat({Constant(1), Linked(2), {3}})},
        {"PUL", 20, 28,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PULFncBlkDef("T"));
             // A digital input takes two separate bytes: the block index, first in this run, and a
             // constant, last in it. The one that doesn't apply is 0xFF. Here the input is linked,
             // so the index is 2 and the constant is 0xFF; the Dravik PUL case shows the reverse.
             p->input1 = In("D1", 0, 1);
             p->input2 = In("", 5.0, 0, 2);
             p->param1 = 7;
             p->param2 = 8;
         },
         Cat({{0x02}, Constant(5), {0x07, 0x08, 0x00, 0x00, 0xFF}})},
        {"CTR", 20, 28,
         [](DeviceDef* d) {
             auto* c = AddT(d, new CTRFncBlkDef("T"));
             // The second input isn't set, so its index byte, the third of the run, is 0xFF.
             CopyText(c->input1, "A1");
             c->param1 = 4;
             c->param2 = 6;
         },
         {0x01, 0x04, 0xFF, 0x06, 0x00, 0x00}},
        {"SYS", 20, 28, [](DeviceDef* d) { AddT(d, new SYSFncBlkDef("T"))->diagIndex = 9; }, {0x09}},
        {"PIR", 20, 28,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PIRFncBlkDef("T"));
             p->value1 = 5.0;
             p->value2 = 0.1;
         },
         Hand().F32(5.0f).F32(0.1f).Bytes()},
        {"SEL", 20, 28,
         [](DeviceDef* d) {
             auto* s = AddT(d, new SELFncBlkDef("T"));
             s->input1 = In("", 1.0, 0);
             // Must come out as a link to no block, not as a constant of -1e37.
             s->input2 = kNone;
             CopyText(s->select, "D1");
             s->param = 1;
         },
         Cat({Constant(1), Operand(0, 1, 0xFF), {0x02, 0x01}})},
        {"SELD", 20, 28,
         [](DeviceDef* d) {
             auto* s = AddT(d, new SELDFncBlkDef("T"));
             // One linked and one constant digital input: the indexes 0x02 and 0xFF open the run,
             // and the constants 0xFF and 0x01 follow in the same order after select and param.
             s->input1 = In("D1", 0, 1);
             s->input2 = In("", 1.0, 0);
             CopyText(s->select, "A1");
             s->param = 2;
             s->param2 = 3;
         },
         {0x02, 0xFF, 0x01, 0x02, 0xFF, 0x01, 0x03}},
        {"TST", 20, 28,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TSTFncBlkDef("T"));
             t->input1 = In("", 1, 0);
             t->input2 = In("", 2, 0);
             t->input3 = In("", 3, 0);
             // Unit 0 turns the constant 1 into 3600.
             t->input5 = In("", 1, 0, 0);
             t->input6 = In("D1", 0, 1);
             t->param = 9;
             // In the image this operand comes after param, behind that of input5, although its
             // number is lower.
             t->input4 = In("A1", 0, 1);
         },
         Cat({Constant(1), Constant(2), Constant(3), Constant(3600), {0xFF, 0x00, 0x00, 0x09}, Linked(1), {0x02}})},
        {"AND", 20, 28,
         [](DeviceDef* d) {
             auto* g = AddT(d, new ANDFncBlkDef("T"));
             g->input1 = In("D1", 0, 1);
             g->input2 = In("", 1, 0);
             g->param = 0;
         },
         {0x02, 0xFF, 0x00, 0xFF, 0x01}},
        {"DLY", 20, 28,
         [](DeviceDef* d) {
             auto* y = AddT(d, new DLYFncBlkDef("T"));
             y->input1 = In("D1", 0, 1);
             // A linked time can't be scaled at build time, so its unit goes into the kind byte: 3
             // for unit 0, 2 for unit 1 and 1 for unit 2. Here unit 1 gives Operand(0, 2, 1).
             y->input2 = In("A1", 0, 1, 1);
             y->input3 = In("", 10, 0, 2);
             y->param = 4;
         },
         Cat({{0x02}, Operand(0, 2, 1), Constant(10), {0x00, 0x00, 0xFF, 0x04}})},
        {"TBL", 20, 28,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TBLFncBlkDef("T"));
             CopyText(t->source, "A1");
             // After the source index come the number of points, 2, and then each point as a pair
             // of floats.
             t->points = {{1, 2}, {3, 4}};
         },
         Hand().U8(1).U8(2).F32(1).F32(2).F32(3).F32(4).Bytes()},
        {"DSP", 20, 28, [](DeviceDef* d) { CopyText(AddT(d, new DSPFncBlkDef("T"))->source, "D1"); }, {0x02}},
        {"CLK", 20, 28,
         [](DeviceDef* d) {
             auto* c = AddT(d, new CLKFncBlkDef("T"));
             // Days 0 and 6 end up in the neighbouring bits 0 and 1 of the weekday byte, 0x03, so
             // the bit number isn't the day's index here.
             c->entries[0].days[0] = 1;
             c->entries[0].days[6] = 1;
             c->entries[0].quarterHours[0] = 1;
             // The quarter hours are a bitmap of 96 bits, lowest bit first. Slot 0 is bit 0 of the
             // first byte, 0x01, and slot 9 is bit 1 of the second, 0x02; the other ten bytes stay
             // zero. The leading 0x01 of the run counts the entries kept, which is one of these
             // three.
             c->entries[0].quarterHours[9] = 1;
             c->entries[1].days[2] = 1;  // no time slot: left out
             c->entries[2].quarterHours[5] = 1;  // no weekday: left out
         },
         Cat({{0x01, 0x03, 0x01, 0x02}, std::vector<uint8_t>(10, 0)})},
        {"SNP", 20, 28,
         [](DeviceDef* d) {
             auto* s = AddT(d, new SNPFncBlkDef("T"));
             s->count = 10;
             s->param = 3;
             CopyText(s->trigger, "D1");
             // The run ends with the number of points and then one index byte per name, in the
             // order of the list: 2, then 1 and 2.
             MutableNameList* names = CreateMutableNameList();
             names->Add("A1");
             names->Add("D1");
             s->points = RefHolder<NameList>(names);
         },
         {0x02, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x02}},
        {"WV", 20, 28,
         [](DeviceDef* d) {
             auto* w = AddT(d, new WVFncBlkDef("T"));
             w->selector = 4;
             // The location's text appears nowhere in the six expected bytes.
             CopyText(w->location, "Zurich");
             w->flag = 1;
         },
         {0x04, 0x01, 0xFF, 0x00, 0x00, 0x00}},
        {"TXT version 28", 20, 28,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TXTFncBlkDef("T"));
             t->input = In("A1", 0, 1);
             t->entries.resize(2);
             // The image doesn't hold the values themselves but the limit halfway between
             // neighbouring entries: (0 + 1) / 2 = 0.5. So n entries give n - 1 limits, and a
             // single entry gives none.
             t->entries[0].value = 0;
             CopyText(t->entries[0].text, "Off");
             t->entries[1].value = 1;
             CopyText(t->entries[1].text, "On");
         },
         Cat({Linked(1), {0x02, 0x08}, Hand().F32(0.5f).Bytes(), Text("Off     On      ", 16)})},
        {"TXT version 26 with suffixes", 20, 26,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TXTFncBlkDef("T"));
             t->input = In("A1", 0, 1);
             t->entries.resize(2);
             t->entries[0].value = 0;
             // Before the width byte came in, a label was split: eight characters in the label
             // table, then two more per entry in a second table behind it. "Temperature" becomes
             // "Temperat" and "ur", and its last letter is dropped. "On" has a blank suffix. The
             // limit is (0 + 3) / 2 = 1.5.
             CopyText(t->entries[0].text, "Temperature");
             t->entries[1].value = 3;
             CopyText(t->entries[1].text, "On");
         },
         Cat({Linked(1), {0x02}, Hand().F32(1.5f).Bytes(), Text("TemperatOn      ur  ", 20)})},
        {"TXT without entries", 30, 28, [](DeviceDef* d) { AddT(d, new TXTFncBlkDef("T"))->input = In("", 1, 0); },
         Cat({Constant(1), {0x00, 21}})},
        {"SCAN without a comm", 20, 28,
         [](DeviceDef* d) {
             auto* s = AddT(d, new SCANFncBlkDef("T"));
             s->input1 = In("D1", 0, 1);
             s->input2 = In("", 1, 0);
             s->input3 = In("", 2, 0);
         },
         Cat({Linked(2), Constant(1), Constant(2), {0x00, 0x00, 0x00}})},
        {"SCH", 20, 28,
         [](DeviceDef* d) {
             auto* s = AddT(d, new SCHFncBlkDef("T"));
             // Covers the limits of a switching time: -5 is raised to 0, 1500 is cut to 1440, the
             // minutes of a day, and 0x80000002 comes out as 0xFFFF although it is negative as a
             // signed number. The rest pass through unchanged.
             const int32_t on[7] = {0, -5, 1500, static_cast<int32_t>(0x80000002u), 60, 61, 62};
             for (int i = 0; i < 7; ++i) {
                 s->onMinute[i] = on[i];
                 // One value for the seven days makes the layout plain: the seven on times stand
                 // together, followed by the seven off times.
                 s->offMinute[i] = 100;
             }
         },
         Hand().U16(0).U16(0).U16(1440).U16(0xFFFF).U16(60).U16(61).U16(62).U16(100).U16(100).U16(100).U16(100)
             .U16(100).U16(100).U16(100).Bytes()},
        {"CI", 20, 28,
         [](DeviceDef* d) {
             auto* c = AddT(d, new CIFncBlkDef("T"));
             c->channel = 5;
             c->factor = 1.0f;
             CopyText(c->source, "A1");
             c->param = 2;
         },
         Cat({{0x0D}, Hand().F32(1.0f).Bytes(), {0x01, 0x02, 0x00, 0x00}})},
        {"FI on a negative channel", 20, 28,
         [](DeviceDef* d) {
             auto* f = AddT(d, new FIFncBlkDef("T"));
             // For a counter input a negative channel gives pin 0, unlike an AI or DI, where it
             // names a pin.
             f->channel = -2;
             f->factor = 2.0f;
         },
         Cat({{0x00}, Hand().F32(2.0f).Bytes()})},
        {"WAV to a register", 20, 28,
         [](DeviceDef* d) {
             auto* w = AddT(d, new WAVFncBlkDef("T"));
             w->remote.sourceKind = 1;
             w->remote.device = 4;
             // Registers count from 1 in the project and from 0 in the image: 200 is written as
             // 199, 0xC7 0x00.
             w->remote.mbRegister = 200;
             w->input1 = In("", 1, 0);
             w->input2 = In("", 2, 0);
             w->input3 = In("", 3, 0);
             w->input4 = In("", 1, 0, 1);
         },
         Cat({Constant(1), Constant(2), Constant(3), Constant(60), {0x01, 0x04, 0xC7, 0x00, 0x00, 0x00}})},
        {"WDV to a block that is not there", 20, 28,
         [](DeviceDef* d) {
             auto* w = AddT(d, new WDVFncBlkDef("T"));
             w->remote.device = 5;
             // No block of that name can be found, so the index byte is 0xFF and the build still
             // succeeds.
             CopyText(w->remote.block, "X");
             w->input1 = In("", 0, 0);
             w->input2 = In("", 0, 0);
             w->input3 = In("", 0, 0);
             w->input4 = In("", 0, 0, 2);
         },
         Cat({Constant(0), Constant(0), Constant(0), Constant(0), {0x00, 0x05, 0xFF, 0x00, 0x00, 0x00}})},
        {"RDV to a register", 20, 28,
         [](DeviceDef* d) {
             auto* r = AddT(d, new RDVFncBlkDef("T"));
             // The register is written one lower, as 9, in the same way as in the WAV case.
             r->remote.sourceKind = 1;
             r->remote.device = 3;
             r->remote.mbRegister = 10;
         },
         Cat({{0x02, 0x03, 0x09, 0x00, 0x00}, Constant(10), Constant(0), {0x00, 0x00}})},
        {"Admin", 20, 28, [](DeviceDef* d) { AddT(d, new LCDADMINFncBlkDef("T")); }, Operand(0, 1, 0xFF)},
        {"Brightness", 20, 28,
         [](DeviceDef* d) { AddT(d, new LCDBRIGHTNESSFncBlkDef("T"))->input1 = In("", 50, 0); }, Constant(50)},
        {"EM", 20, 28, [](DeviceDef* d) { AddT(d, new EMFncBlkDef("T")); }, {}},
    };
    RunCases(cases);
}

// From version 27 on, a PIC18 text list carries the width of its labels, which its display model sets:
// every model of the family, one row each.
TEST(BlockData, Pic18TextLabelsTakeTheWidthOfTheirModel) {
    const struct {
        int32_t hwType;
        // Expected twice over: as the byte after the entry count, and as the length of each label
        // in the image.
        uint8_t width;
        // Both labels joined, each padded or cut to the width. In the row for type 30 the first
        // ends in "hall 2" after exactly 21 characters and "21" follows at once, hence "221".
        const char* labels;
    } models[] = {
        {19, 8, "Temperat21      "},
        {20, 8, "Temperat21      "},
        {22, 10, "Temperatur21        "},
        {23, 8, "Temperat21      "},
        {24, 10, "Temperatur21        "},
        {25, 10, "Temperatur21        "},
        {30, 21, "Temperature in hall 221                   "},
    };
    for (const auto& m : models) {
        // The case below has the same name for each model, so the hardware type is what tells the
        // rows apart in a failure.
        SCOPED_TRACE(m.hwType);
        RunCases(
            {{"TXT", m.hwType, 28,
              [](DeviceDef* d) {
                  auto* t = AddT(d, new TXTFncBlkDef("T"));
                  t->input = In("", 0, 0);
                  t->entries.resize(2);
                  // With 28 characters it is longer than the widest label, 21, so the cut shows on
                  // every model.
                  CopyText(t->entries[0].text, "Temperature in hall 2, north");
                  t->entries[1].value = 1;
                  CopyText(t->entries[1].text, "21");
              },
              Cat({Constant(0), {0x02, m.width}, Hand().F32(0.5f).Bytes(), Text(m.labels, 2u * m.width)})}});
    }
}

TEST(BlockData, DravikRunsByType) {
    std::vector<RunCase> cases = {
        {"AI", 8, 14,
         [](DeviceDef* d) {
             // The run is shorter than in the other family: type, pin, the two floats and two
             // bytes. The filter of 3.0 is one byte with the value 3, not an operand.
             auto* ai = AddT(d, new AIFncBlkDef("T", 3, 0));
             ai->aiType = 13;
             ai->value1 = 0;
             ai->value2 = 100;
             ai->input = In("", 3.0, 0);
         },
         Cat({{0x0D, 0x10}, Hand().F32(0).F32(100).U8(3).U8(0).Bytes()})},
        {"AI without filter", 8, 14,
         [](DeviceDef* d) {
             auto* ai = AddT(d, new AIFncBlkDef("T", 20, 0));
             ai->aiType = 1;
             ai->value1 = 0;
             ai->value2 = 1;
             ai->input = In("", 0.0, 0);
         },
         Cat({{0x01, 0x12}, Hand().F32(0).F32(1).U8(0).U8(0).Bytes()})},
        {"DI on a negative channel",
         3,
         14,
         [](DeviceDef* d) { AddT(d, new DIFncBlkDef("T", -4))->param = 1; },
         {0x04, 0x00, 0x01}},
        {"FX", 3, 14, [](DeviceDef* d) { Formula(d, "A1*2"); },
         Cat({{2, 2, 3}, Temp(1), Named(1), Const(2), {0}, Temp(0), Temp(1), Temp(0)})},
        {"PWM", 3, 14,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PWMFncBlkDef("T"));
             p->input1 = In("A1", 0, 1);
             // Unit 0 turns the constant 2 into 7200.
             p->input2 = In("", 2.0, 0, 0);
             p->param = 5;
         },
         Cat({Linked(1), Constant(7200), {0x00, 0x05, 0x00, 0x00}})},
        {"PUL", 3, 14,
         [](DeviceDef* d) {
             auto* p = AddT(d, new PULFncBlkDef("T"));
             // An unlinked digital input: the index byte is 0xFF and the constant 1 is the last
             // byte of the run.
             p->input1 = In("", 1, 0);
             p->input2 = In("", 5.0, 0, 2);
             p->param1 = 7;
             p->param2 = 8;
         },
         Cat({{0xFF}, Constant(5), {0x07, 0x08, 0x00, 0x01}})},
        {"CTR",
         3,
         14,
         [](DeviceDef* d) { CopyText(AddT(d, new CTRFncBlkDef("T"))->input2, "D1"); },
         {0xFF, 0x00, 0x02, 0x00, 0x00}},
        {"TXT seven-segment", 3, 14,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TXTFncBlkDef("T"));
             t->input = In("", 0, 0);
             t->entries.resize(2);
             // On this model a label is stored as segment patterns in eight bytes: three
             // characters, then zeros. "ON" is one short, so its third pattern is 0xFF, the blank.
             // The limit between the values 0 and 2 is 1.0.
             CopyText(t->entries[0].text, "ON");
             t->entries[1].value = 2;
             CopyText(t->entries[1].text, "Off");
         },
         Cat({Constant(0),
              {0x02},
              Hand().F32(1.0f).Bytes(),
              {0xC0, 0xC8, 0xFF, 0, 0, 0, 0, 0},
              {0xC0, 0x4E, 0x4E, 0, 0, 0, 0, 0}})},
        {"TXT text labels", 18, 14,
         [](DeviceDef* d) {
             auto* t = AddT(d, new TXTFncBlkDef("T"));
             t->input = In("", 0, 0);
             // With a single entry there is no limit, so the label follows the count directly.
             // This family writes neither a width byte nor a suffix, so "Temperature" simply ends
             // after eight characters.
             t->entries.resize(1);
             CopyText(t->entries[0].text, "Temperature");
         },
         Cat({Constant(0), {0x01}, Text("Temperat", 8)})},
        {"SCAN version 10",
         3,
         10,
         [](DeviceDef* d) { AddT(d, new SCANFncBlkDef("T"))->input1 = In("D1", 0, 1); },
         {0x02, 0x00, 0x00}},
        {"SCAN version 11", 3, 11,
         [](DeviceDef* d) {
             // From version 11 on the three inputs are full operands; the version 10 case above
             // has a run of only three bytes, with input1 as a bare index.
             auto* s = AddT(d, new SCANFncBlkDef("T"));
             s->input1 = In("", 1, 0);
             s->input2 = In("", 2, 0);
             s->input3 = In("", 3, 0);
         },
         Cat({Constant(1), Constant(2), Constant(3), {0x00, 0x00}})},
        {"SCH", 3, 14, [](DeviceDef* d) { AddT(d, new SCHFncBlkDef("T"))->onMinute[0] = 5; },
         std::vector<uint8_t>(58, 0)},
        {"RAV to a register, version 13", 3, 13,
         [](DeviceDef* d) {
             auto* r = AddT(d, new RAVFncBlkDef("T"));
             r->remote.sourceKind = 1;
             r->remote.device = 3;
             // Up to version 13 the register goes out as given, 10 or 0x0A, and the function code
             // closes the group. Version 14 writes the register from 0, as 9, and puts one more
             // byte before the device number.
             r->remote.mbRegister = 10;
             r->remote.function = 4;
         },
         Cat({{0x03, 0x0A, 0x00, 0x00, 0x04}, Constant(10), Constant(0), {0x00}})},
        {"RAV to a register, version 14", 3, 14,
         [](DeviceDef* d) {
             auto* r = AddT(d, new RAVFncBlkDef("T"));
             r->remote.sourceKind = 1;
             r->remote.device = 3;
             r->remote.mbRegister = 10;
         },
         Cat({{0x03, 0x03, 0x09, 0x00, 0x00}, Constant(10), Constant(0), {0x00}})},
        {"CI has no data", 3, 14, [](DeviceDef* d) { AddT(d, new CIFncBlkDef("T"))->channel = 5; }, {}},
        {"WAV has no data", 3, 14, [](DeviceDef* d) { AddT(d, new WAVFncBlkDef("T")); }, {}},
    };
    RunCases(cases);
}

// The count is a single byte and the table is cut at 128 points, so 200 points must give neither a
// larger count nor a longer run.
TEST(BlockData, TableKeepsAtMost128Points) {
    DeviceHandle d = MakeDevice(20);
    auto* t = Add(d.Get(), new TBLFncBlkDef("T"));
    t->points.resize(200);
    const std::vector<uint8_t> run = BlockRun(*Build(d.Get(), 28), 0);
    // Two bytes for the source and the count, then eight bytes for each point of two floats: 1026
    // in all. The check comes first, because the next line reads run[1].
    ASSERT_EQ(run.size(), 2u + 8u * 128u);
    EXPECT_EQ(run[1], 128);
}

// Curves go into a shared section in the order in which blocks first need them, and a second block
// of the same kind points to the curve already there.
TEST(BlockData, CurvesAreAddedOnFirstUse) {
    DeviceHandle d = MakeDevice(19);
    // Kind 14 comes twice, with another kind between, to tell sharing from merely repeating the
    // last curve.
    for (int32_t kind : {14, 12, 14}) {
        auto* ai =
            Add(d.Get(),
                new AIFncBlkDef(("I" + std::to_string(kind) + std::to_string(d->CountBlocks(63))).c_str()));
        ai->aiType = kind;
    }
    const std::vector<uint8_t> b = Bytes(*Build(d.Get(), 28));
    // The start of the data area; the offsets in the block table count from here.
    const size_t area = U16(b, 7);
    // The block table starts at byte 94 with 16 bytes per block, and bytes 5 and 6 of an entry
    // hold the offset of its run. The curve offset is at 19 in an AI run, after type and pin (2),
    // two floats (8), one byte, a 16-bit number (2) and the filter operand (6).
    auto curveOf = [&](size_t i) { return U16(b, area + U16(b, 94 + 16 * i + 5) + 19); };
    EXPECT_EQ(curveOf(0), 0);
    EXPECT_EQ(curveOf(1), 1 + 5 * 8);  // after the 5-point curve of kind 14
    EXPECT_EQ(curveOf(2), 0);
    const size_t section = U16(b, 25);
    // Only two curves for three blocks: a count byte and eight bytes per point, so 41 for the five
    // points of kind 14 and 57 for the seven of kind 12, 98 together.
    EXPECT_EQ(U16(b, 27), (1 + 5 * 8) + (1 + 7 * 8));
    // The curve section is the last part of the image, so its start plus its length must be the
    // file size.
    EXPECT_EQ(section + U16(b, 27), b.size());
    Hand first;
    // The count, then the five points as pairs of floats: 9 and 0, 10 and 0.3, and so on.
    first.U8(5).F32(9).F32(0).F32(10).F32(0.3f).F32(58).F32(2.73f).F32(413).F32(12.42f).F32(1883).F32(50);
    EXPECT_BYTES_EQ(first.Bytes(), std::vector<uint8_t>(b.begin() + static_cast<long>(section),
                                                        b.begin() + static_cast<long>(section + 41)));
}

TEST(BlockData, OperandEncodings) {
    DeviceHandle d = MakeDevice(20);
    // The three blocks have the same type and keep the order in which they are added, so X is 0, Y
    // is 1 and AI1 is 2.
    Add(d.Get(), new AVFncBlkDef("X"));
    Add(d.Get(), new AVFncBlkDef("Y"));
    Add(d.Get(), new AVFncBlkDef("AI1"));
    // The encoders write through a builder; a throw-away image of this device serves.
    std::string error;
    FixStamps(d.Get());
    std::unique_ptr<ovHwProg> built(CreateHwProg("p", d.Get(), 28, nullptr, &error));
    // The encoders need the builder's own type. The pointer is only borrowed from built, which
    // must stay alive to the end of the test.
    auto* b = dynamic_cast<CompactImageBuilder*>(built.get());
    ASSERT_TRUE(b);

    struct ValueCase {
        BlockInputRef in;
        int32_t unit;  // -1: VO
        std::vector<uint8_t> expected;
    };
    // Covers both encoders with a constant, a link and a missing input. A constant time is scaled,
    // so 1.5 in unit 0 gives 5400, while the -1e37 of a missing one is recognised before scaling
    // and gives no number.
    const ValueCase cases[] = {
        {In("", -1e37, 0), -1, {0, 0, 0, 0, 1, 0xFF}},  {In("", 2.5, 0), -1, Operand(2.5f, 0, 0xFF)},
        {In("AI1", 0, 1), -1, Operand(0, 1, 2)},        {In("", 2, 0), 1, Operand(120.0f, 0, 0xFF)},
        {In("Y", 0, 1), 0, Operand(0, 3, 1)},           {In("Y", 0, 1), 2, Operand(0, 1, 1)},
        {In("", 1.5, 0), 0, Operand(5400.0f, 0, 0xFF)}, {In("", -1e37, 0), 1, Operand(0, 1, 0xFF)},
    };
    for (const ValueCase& c : cases) {
        // The encoders append to the finished image, so the position is noted first and the six
        // bytes after it are the result of this case alone.
        const size_t from = b->out.Position();
        if (c.unit < 0)
            PutValueOperand(*b, c.in);
        else
            PutTimeOperand(*b, c.in, c.unit);
        std::vector<uint8_t> got(b->out.Data() + from, b->out.Data() + from + 6);
        EXPECT_BYTES_EQ(c.expected, got);
    }
    // A blank, a null and an unknown name all give 0xFF, so a caller can pass on an empty field
    // without a check of its own.
    EXPECT_EQ(b->BlockIndexByName("  "), 0xFF);
    EXPECT_EQ(b->BlockIndexByName(nullptr), 0xFF);
    EXPECT_EQ(b->BlockIndexByName("nothing"), 0xFF);
    EXPECT_EQ(b->BlockIndexByName("ai1"), 2);
    // The two functions complement each other: DigitalIndex gives 0xFF for an input that isn't
    // linked, and DigitalConstant gives 0xFF for one that is, even if its value is 1.
    EXPECT_EQ(DigitalIndex(*b, In("Y", 0, 1)), 1);
    EXPECT_EQ(DigitalIndex(*b, In("Y", 0, 0)), 0xFF);
    EXPECT_EQ(DigitalConstant(In("Y", 1, 1)), 0xFF);
    // A constant counts as on when it isn't zero: 0.5 gives 1 and is not cut down to 0.
    EXPECT_EQ(DigitalConstant(In("", 0.5, 0)), 1);
    EXPECT_EQ(DigitalConstant(In("", 0, 0)), 0);
    EXPECT_EQ(SevenSegment('0'), 0xC0);
    // Codes without a pattern give 0xFF, the blank. The values 31, 127 and 128 lie around the
    // limits of the printable characters.
    EXPECT_EQ(SevenSegment(31), 0xFF);
    EXPECT_EQ(SevenSegment(128), 0xFF);
    EXPECT_EQ(SevenSegment(127), 0xFF);
}

TEST(PinCodes, Pic18Tables) {
    struct Case {
        int32_t hwType;
        PinKind kind;
        int32_t channel;
        // Matters in the digital output rows with a negative channel. On type 22 channel -8 is 8 +
        // 50 = 58, but with the name "oF" it is 8 + 5 = 13. Case counts: "OF" stays at 58.
        const char* name;
        // Set for a counter input, which has no pins for negative channels: -7 gives 7 as a plain
        // analog input and 0 as a counter.
        bool counter;
        uint8_t code;
    };
    const PinKind AI = PinKind::kAnalogIn, AO = PinKind::kAnalogOut, DI = PinKind::kDigitalIn,
                  DO = PinKind::kDigitalOut;
    // For inputs a negative channel is the pin number with the sign removed, except that -1 on an
    // analog input is pin 3. Analog outputs have no such rule, so -2 gives 0. Channels that the
    // table has no pin for give 0 as well.
    const Case cases[] = {
        {19, AI, 0, "", false, 3},     {19, AI, 6, "", false, 11},    {19, AI, 13, "", false, 18},
        {19, AI, 22, "", false, 0},    {19, AI, 23, "", false, 0},    {20, AI, 3, "", false, 11},
        {20, AI, 12, "", false, 20},   {20, AI, 24, "", false, 0},    {20, AI, 25, "", false, 0},
        {20, AI, -1, "", false, 3},    {20, AI, -7, "", false, 7},    {20, AI, -7, "", true, 0},
        {19, AO, 22, "", false, 1},    {19, AO, 23, "", false, 0},    {19, AO, 26, "", false, 4},
        {23, AO, 33, "", false, 2},    {23, AO, 34, "", false, 0},    {20, AO, 16, "", false, 4},
        {20, AO, -2, "", false, 0},    {19, DI, 13, "", false, 18},   {23, DI, 15, "", false, 26},
        {23, DI, 1005, "", false, 36}, {23, DI, -3, "", false, 3},    {20, DI, 24, "", false, 61},
        {20, DI, 105, "", false, 13},  {20, DI, 1030, "", false, 0},  {20, DI, 25, "", false, 0},
        {19, DO, 22, "", false, 21},   {19, DO, 25, "", false, 23},   {23, DO, 31, "", false, 46},
        {20, DO, 24, "", false, 38},   {22, DO, -8, "oF", false, 13}, {20, DO, -8, "oF", false, 13},
        {22, DO, -8, "OF", false, 58}, {30, DO, -19, "", false, 19},  {25, DO, -3, "", false, 53},
        {20, DO, -3, "", false, 8},    {20, DO, 25, "", false, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Pic18PinCode(c.hwType, c.kind, c.channel, c.name, c.counter), c.code)
            << "type " << c.hwType << " kind " << static_cast<int>(c.kind) << " channel " << c.channel;
    }
}

TEST(PinCodes, DravikTables) {
    struct Case {
        int32_t hwType;
        PinKind kind;
        int32_t channel;
        uint8_t code;
        bool known;  // false: a table not given, pin 0 and a warning
    };
    const PinKind AI = PinKind::kAnalogIn, AO = PinKind::kAnalogOut, DI = PinKind::kDigitalIn,
                  DO = PinKind::kDigitalOut;
    // A code of 0 alone doesn't say whether the table is known: channel 21 of type 8 is 0 in a
    // known table, channel 3 of type 3 is 0 because there is none. Negative channels follow a rule
    // and need no table, so they count as known even where the result is 0.
    const Case cases[] = {
        {8, AI, 0, 3, true},    {12, AI, 2, 17, true},   {8, AI, 8, 11, true}, {8, AI, 20, 18, true},
        {8, AI, 21, 0, true},   {8, AI, 1, 0, true},     {3, AI, -1, 3, true}, {3, AI, -6, 6, true},
        {3, AO, -1, 0, true},   {3, DI, -4, 4, true},    {3, DO, -2, 7, true}, {3, DI, 1005, 0, false},
        {3, AI, 3, 0, false},   {9, AI, 2, 0, false},    {8, AO, 0, 0, false}, {8, DI, 3, 0, false},
        {21, DO, 14, 0, false}, {21, DI, 105, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DravikPinCode(c.hwType, c.kind, c.channel), c.code) << c.hwType << " channel " << c.channel;
        EXPECT_EQ(DravikPinKnown(c.hwType, c.kind, c.channel), c.known)
            << c.hwType << " channel " << c.channel;
    }
}

// A channel whose pin table is not given gets pin 0 as the format says, and the build says so: one
// warning per block and channel; channels of known tables and negative channels build silently.
TEST(PinCodes, DravikChannelsOfUnknownTablesWarn) {
    DeviceHandle d = MakeDevice(5);
    Add(d.Get(), new AIFncBlkDef("Temp", 3, 0));
    Add(d.Get(), new DIFncBlkDef("Door", -4));
    auto* pump = Add(d.Get(), new DOFncBlkDef("Pump"));
    pump->channel = 14;
    auto image = Build(d.Get(), 14);
    ASSERT_TRUE(image);
    // The pin is the second byte of an AI run, behind the type, and the first byte of a DI or DO
    // run. Blocks are looked up by name, since the build order follows their types.
    EXPECT_EQ(BlockRun(*image, static_cast<size_t>(d->IndexOfBlockByName("Temp"))).at(1), 0);
    EXPECT_EQ(BlockRun(*image, static_cast<size_t>(d->IndexOfBlockByName("Pump"))).at(0), 0);
    EXPECT_EQ(BlockRun(*image, static_cast<size_t>(d->IndexOfBlockByName("Door"))).at(0), 4);
    const std::vector<std::string>& warnings = image->Warnings();
    // Exactly two, so Door with its negative channel has added none. It also guards the use of
    // warnings[0] and warnings[1] below.
    ASSERT_EQ(warnings.size(), 2u);
    // All the parts have to stand in the same warning; a block's name in one and its channel in
    // another doesn't count.
    auto said = [&](const char* block, const char* channel, const char* kind) {
        for (const std::string& w : warnings)
            if (w.find(block) != std::string::npos && w.find(channel) != std::string::npos &&
                w.find(kind) != std::string::npos && w.find("hardware type 5") != std::string::npos &&
                w.find("pin 0") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(said("\"Temp\"", "channel 3", "analog inputs")) << warnings[0];
    EXPECT_TRUE(said("\"Pump\"", "channel 14", "digital outputs")) << warnings[1];

    // One model of each family whose table has a pin for channel 3, so nothing may be reported.
    for (int32_t type : {8, 20}) {
        DeviceHandle known = MakeDevice(type);
        Add(known.Get(), new AIFncBlkDef("Temp", 3, 0));
        auto built = Build(known.Get(), 0);
        ASSERT_TRUE(built);
        EXPECT_TRUE(built->Warnings().empty()) << type;
    }

    // A known table that has no pin for a channel (not listed in it, or past its end) warns the same way.
    DeviceHandle eight = MakeDevice(8);
    // Channels 0 and 20 have pins in the table of type 8, 9 is missing from it and 25 lies past
    // its end. Only the last two may warn.
    for (const int32_t channel : {0, 9, 20, 25})
        Add(eight.Get(), new AIFncBlkDef(("T" + std::to_string(channel)).c_str(), channel, 0));
    auto built = Build(eight.Get(), 14);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->Warnings().size(), 2u);
    // Compares the whole message, so a change to its wording has to be made here too. The second
    // warning is checked only by its start.
    EXPECT_EQ(
        built->Warnings()[0],
        "Block \"T9\", channel 9: the pin table of hardware type 8 for analog inputs has no pin for this "
        "channel, so the channel gets pin 0 and is not connected in the device; check this device's inputs "
        "and outputs after the upload");
    EXPECT_NE(built->Warnings()[1].find("Block \"T25\", channel 25: "), std::string::npos)
        << built->Warnings()[1];
}

// A negative channel names its pin by a rule whose result is one byte: a channel whose pin number
// does not fit (down to the lowest a 32-bit number holds, read from a crafted project file) names no
// pin, and the build is refused with the block and the channel; the last ones that fit still build.
TEST(PinCodes, ChannelsWhosePinDoesNotFitInAByteAreRefused) {
    // This number has no positive counterpart in 32 bits, so a plain change of sign would
    // overflow. It must be refused before any such arithmetic.
    const int32_t lowest = std::numeric_limits<int32_t>::min();
    const struct {
        int32_t hwType;  // 20, 22: PIC18; 3: Dravik; 26: DEV32
        PinKind kind;
        int32_t channel;
        // The limits follow from the pin rule and the largest byte, 255. Inputs only drop the
        // sign, so -255 is the last that fits. Digital outputs add 5 on types 20 and 3, so -250 is
        // the last, and add 50 on types 22 and 26, so -205 is. Analog outputs give pin 0 for a
        // negative channel and are therefore never refused here.
        bool refused;
    } cases[] = {
        {20, PinKind::kAnalogIn, lowest, true},   {20, PinKind::kAnalogIn, -256, true},
        {20, PinKind::kAnalogIn, -255, false},    {20, PinKind::kDigitalIn, lowest, true},
        {20, PinKind::kDigitalOut, lowest, true}, {20, PinKind::kDigitalOut, -251, true},
        {20, PinKind::kDigitalOut, -250, false},  {22, PinKind::kDigitalOut, lowest + 1, true},
        {22, PinKind::kDigitalOut, -206, true},   {22, PinKind::kDigitalOut, -205, false},
        {3, PinKind::kAnalogIn, lowest, true},    {3, PinKind::kDigitalIn, -256, true},
        {3, PinKind::kDigitalOut, lowest, true},  {3, PinKind::kDigitalOut, -250, false},
        {26, PinKind::kAnalogIn, lowest, true},   {26, PinKind::kDigitalIn, lowest, true},
        {26, PinKind::kDigitalOut, lowest, true}, {26, PinKind::kDigitalOut, -205, false},
        {20, PinKind::kAnalogOut, lowest, false}, {26, PinKind::kAnalogOut, lowest, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.hwType) + " kind " +
                     std::to_string(static_cast<int>(c.kind)) + " channel " + std::to_string(c.channel));
        DeviceHandle d = MakeDevice(c.hwType);
        // The kind of pin follows from the type of block. The input blocks take their channel in
        // the constructor; on the output blocks it is set afterwards.
        switch (c.kind) {
            case PinKind::kAnalogIn:
                Add(d.Get(), new AIFncBlkDef("Pin", c.channel, 0));
                break;
            case PinKind::kAnalogOut:
                Add(d.Get(), new AOFncBlkDef("Pin"))->channel = c.channel;
                break;
            case PinKind::kDigitalIn:
                Add(d.Get(), new DIFncBlkDef("Pin", c.channel));
                break;
            case PinKind::kDigitalOut:
                Add(d.Get(), new DOFncBlkDef("Pin"))->channel = c.channel;
                break;
        }
        FixStamps(d.Get());
        std::string error;
        // Called directly because the test needs the error text as well as the null result.
        std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", d.Get(), 0, nullptr, &error));
        // Checks both directions: a channel that doesn't fit must give no image, and one that just
        // fits must still give one. The error text is printed if either goes wrong.
        EXPECT_EQ(image == nullptr, c.refused) << error;
        if (c.refused) {
            // The message must carry the channel exactly as it stands in the project, even for the
            // lowest number, so that the user can find it.
            EXPECT_EQ(error,
                      "Block \"Pin\": channel " + std::to_string(c.channel) +
                          " names no pin (a negative channel's pin number must fit in one byte); correct "
                          "the channel in the project and build again");
        }
    }
}

}  // namespace block_data_test
