// The data record of each block type in a DEV32 image.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "fx_compiler/FxCompiler.h"
#include "image_builders/BlockClasses.h"
#include "image_builders/BlockData.h"
#include "image_builders/BlockFields.h"
#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/Dev32Records.h"
#include "image_builders/Encodings.h"
#include "image_builders/FxPages.h"
#include "image_builders/PinCodes.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"

using namespace dev32;

namespace {

// Caps the pairs written for one table, which also keeps the count within its one-byte field.
constexpr size_t kMaxTablePairs = 128;
constexpr size_t kMaxTextEntries = 30;
// Width of one text in the record. It is written into the record as well, ahead of the texts.
constexpr size_t kTextWidth = 10;

uint8_t PinCode(DEV32ProgImpl& b, PinKind kind, IOFncBlkDef* block) {
    bool outOfRange = false;
    const uint8_t code = Dev32PinCode(kind, block->channel, &outOfRange);
    // The failure is only recorded; the code is still returned so that the caller can go on
    // writing a record of the usual shape.
    if (outOfRange) b.Fail(PinChannelError(block->GetName(), block->channel));
    return code;
}

void PutAnalogInput(DEV32ProgImpl& b, AIFncBlkDef* ai, int32_t position) {
    BlockNumberFits(b, ai, "input type", ai->aiType, kByteFieldMax);
    const int32_t kind = ai->aiType;
    uint8_t kindByte = static_cast<uint8_t>(kind);
    // Kinds above 11 share the kind byte 11, and the curve offset further down tells 12 to 14
    // apart: kind 13 is written as 11 with the offset of curve 1.
    if (kind > 11) kindByte = 11;
    // The top bit marks Fahrenheit units for these two kinds, so kind 9 becomes 0x89. It is added
    // after the cap, which would otherwise wipe it out.
    if ((kind == 0 || kind == 9) && UnitsContainFahrenheit(ai->valueFormat.units)) kindByte |= 0x80;
    const uint8_t code = PinCode(b, PinKind::kAnalogIn, ai);
    b.out.Put8(kindByte);
    b.out.Put8(code);
    PutBlockReal(b, ai, "scale low", ai->value1);
    PutBlockReal(b, ai, "scale high", ai->value2);
    // A connected filter input gives 2, a constant twice its integer part: 3.7 gives 6, and 0.5
    // gives 0.
    const uint8_t mode = CheckedFilterMode(b, ai, ai->input);
    b.out.Put8(mode);
    // Filter data is reserved only when the mode is not zero. The zero written otherwise holds the
    // place of the offset, so the fields behind it do not move.
    if (mode != 0)
        b.PutDataOffset(19);
    else
        b.out.Put32(0);
    PutInput(b, ai->input);
    b.out.Put32(kind >= 12 && kind <= 14 ? b.CurveOffset(kind - 12) : 0);
    // Uses the same pin code as the record, so that the input table and the record agree about the
    // pin.
    b.AddInputDef(code, position);
}

// The order of these writes is the record layout, so a line moved here shifts the fields. Inputs 8
// and 10 are digital and split in two: a constant byte and, elsewhere in the record, a block
// reference. The factor is multiplied before its range check, so the check sees the number that is
// stored: 0.5 with the flag set is kept as 30.
void PutPid(DEV32ProgImpl& b, PIDFncBlkDef* p) {
    // The record's inputs 7 to 10 are kept as input8, input9, input10 and input7.
    PutInput(b, p->input1);
    PutInput(b, p->input2);
    PutInput(b, p->input3);
    PutInput(b, p->input4);
    PutInput(b, p->input6);
    b.out.Put8(DigitalConstant(p->input8));
    b.PutDataOffset(17);
    PutInput(b, p->input9);
    b.out.Put16(ConnectedRef(b, p->input10));
    b.out.Put8(p->param != 0 ? 1 : 0);
    b.out.Put8(DigitalConstant(p->input10));
    // Kept per minute when the flag is set.
    PutBlockReal(b, p, "factor", static_cast<double>(p->factor) * (p->flag ? 60.0 : 1.0));
    PutInput(b, p->input5);
    PutInput(b, p->input7);
    b.out.Put16(ConnectedRef(b, p->input8));
}

void PutTable(DEV32ProgImpl& b, TBLFncBlkDef* t) {
    // The count written is the capped one and matches the loop: of 150 points, 128 are counted and
    // written.
    const size_t n = std::min(t->points.size(), kMaxTablePairs);
    b.out.Put16(b.BlockIndexByName(t->source));
    b.out.Put8(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        b.out.PutF32(t->points[i].x);
        b.out.PutF32(t->points[i].y);
    }
}

void PutSnapshot(DEV32ProgImpl& b, SNPFncBlkDef* s) {
    const int32_t names = s->PointCount();
    // Both counts are 16-bit fields: a larger list does not fit the device.
    if (names > 0xFFFF || s->count > 0xFFFF) b.OverCapacity();
    // The trigger reference, param and count come first, then the snapshot's start in the shared
    // storage, its data offset and finally the list of names.
    b.out.Put16(b.BlockIndexByName(s->trigger));
    PutBlockByte(b, s, "param", s->param);
    PutBlockWord(b, s, "count", s->count);
    // Stores the total so far as this block's start; it grows only at the end, so the next
    // snapshot begins where this one stops.
    b.out.Put32(static_cast<uint32_t>(b.snapshotStorage));
    b.PutDataOffset(1);
    b.out.Put16(static_cast<uint32_t>(names));
    // Stops once the buffer has overflowed, so that a very long list does not keep resolving names
    // for an image that is already too large.
    for (int32_t i = 0; i < names && !b.out.Overflowed(); ++i)
        b.out.Put16(b.BlockIndexByName(s->points->Name(i)));
    // Takes two bytes per name and six more for each of the `count` records: 4 names and a count
    // of 100 add (8 + 6) * 100 = 1400. The product is formed in 64 bits, because 65535 names and a
    // count of 65535 come to about 8.6 billion.
    b.snapshotStorage += (2 * static_cast<uint64_t>(names) + 6) * s->count;
}

// Writes n - 1 thresholds between the count and the n texts, so a reader needs the count to find
// the texts. Values 10, 20 and 40 give the thresholds 15 and 30, then three texts of ten
// characters. An empty list has neither.
void PutTextList(DEV32ProgImpl& b, TXTFncBlkDef* t) {
    const size_t n = std::min(t->entries.size(), kMaxTextEntries);
    PutInput(b, t->input);
    b.out.Put8(static_cast<uint32_t>(n));
    b.out.Put8(kTextWidth);
    PutTextThresholds(b, t, n);
    for (size_t i = 0; i < n; ++i) b.out.PutPadded(t->entries[i].text, kTextWidth, ' ');
}

// Hands the page's operand to the common encoder, together with this builder's name look-up for
// operands that refer to blocks.
void PutFxInstructionOperand(DEV32ProgImpl& b, const FxPgDef& page, uint32_t variable) {
    PutFxOperand(b.out, page, variable, 2, [&](const char* name) { return b.BlockIndexByName(name); });
}

// A PWM page is compiled from the 8 characters that follow the first 8 of its first source name.
void PutFxPage(DEV32ProgImpl& b, const char* formula, const char* blockName, bool formulaOfBlock) {
    FxPgDef page;
    // The created compiler belongs to the caller, so the unique_ptr frees it on return. The cast
    // gives access to DetailText for the error message.
    std::unique_ptr<FxCompilerImpl> compiler(static_cast<FxCompilerImpl*>(CreateFxCompiler(formula)));
    const char* errorText = nullptr;
    // With `formulaOfBlock` false a failed compile is no error, and the instructions that the page
    // then holds are written.
    const bool compiled = compiler->Compile(&page, &errorText);
    // A page that fails to compile would run as a dead formula in the device: no image is made.
    if (formulaOfBlock && !compiled) b.Fail(FxFormulaError(blockName, compiler->DetailText(), formula));
    // Decides the size of an instruction: from version 24 on a fourth operand follows the first
    // three. It applies to the whole page, so a reader can step through it by version alone.
    const bool fourOperands = b.version >= 24;
    // Format 23 has no slot for the third argument of if(c,a,b): the device would run another formula.
    if (formulaOfBlock && compiled && !fourOperands && FxPageHasIf(page))
        b.Fail(FxIfError(blockName, b.version, "DEV32 24 or later"));
    const size_t count = page.instructions.size();
    const uint32_t temporaries = FxTemporariesUsed(page);
    // Past one byte the build is flagged as over capacity, while both fields are clamped. The loop
    // uses the same clamp as the count, so the count still matches the instructions behind it.
    if (count > 255 || temporaries > 255) b.OverCapacity();
    b.out.Put8(static_cast<uint32_t>(std::min<size_t>(count, 255)));
    b.out.Put8(std::min<uint32_t>(temporaries, 255));
    for (size_t i = 0; i < std::min<size_t>(count, 255); ++i) {
        const FxPgInstruction& ins = *page.instructions[i];
        b.out.Put8(ins.opcode);
        PutFxInstructionOperand(b, page, ins.a);
        PutFxInstructionOperand(b, page, ins.b);
        PutFxInstructionOperand(b, page, ins.c);
        if (fourOperands) PutFxInstructionOperand(b, page, ins.d);
    }
    // Keeps a maximum, not a sum: pages needing 3, 7 and 5 leave 7.
    b.fxTemps = std::max(b.fxTemps, static_cast<int32_t>(page.tempCounter));
}

// Writes a full record for the first input and a timed one for the second, then appends a formula
// page, whose length varies, so it stays last.
void PutPwm(DEV32ProgImpl& b, PWMFncBlkDef* p) {
    PutInput(b, p->input1);
    PutTimedInput(b, p->input2);
    b.PutDataOffset(9);
    PutBlockByte(b, p, "param", p->param);
    // Nine zeroed bytes for eight copied ones: the last stays zero and ends the string even when
    // the copied bytes contain no zero.
    char formula[9] = {};
    // Reads bytes 8 to 15 whether or not the input is connected, so `source` must be a buffer of
    // at least 16 bytes.
    std::memcpy(formula, p->input1.source + 8, 8);
    PutFxPage(b, formula, p->GetName(), false);
}

// Writes the setting unchecked; the caller has to test that it fits one byte, as the CTR case does
// beforehand.
void PutCountedInput(DEV32ProgImpl& b, const char* source, uint32_t setting) {
    b.out.Put16(b.BlockIndexByName(source));
    b.out.Put8(setting);
}

// {f32 value, u8 code, u16 source}: a connected pin gives `connectedCode` and its source, a constant
// code 0 and the constant × `scale`, the no-value mark code 1 and 0.0.
void PutInputAs(DEV32ProgImpl& b, const BlockInputRef& in, uint8_t connectedCode, float scale) {
    // Runs first so that a constant which becomes infinite through the scale is reported. The
    // error names b.writing, which must therefore be the current block.
    CheckInputConstant(b, in, scale);
    // The three cases fill the same seven bytes, so the fields after an input keep their place. A
    // constant of 5 with scale 60 gives 300.0, code 0 and kNone16.
    const bool constant = !in.connected && HasValue(in.value);
    b.out.PutF32(constant ? static_cast<float>(in.value) * scale : 0.0f);
    b.out.Put8(in.connected ? connectedCode : constant ? 0 : 1);
    b.out.Put16(in.connected ? b.BlockIndexByName(in.source) : kNone16);
}

}  // namespace

// Code 1 also stands for the no-value mark; the reference tells the two apart, being kNone16 for
// the mark.
void PutInput(DEV32ProgImpl& b, const BlockInputRef& in) {
    PutInputAs(b, in, 1, 1.0f);
}

void PutTimedInput(DEV32ProgImpl& b, const BlockInputRef& in) {
    const int32_t unit = in.kind;  // 0 hours, 1 minutes, 2 seconds
    // A constant is converted to seconds here, 2 hours becoming 7200.0. A connected value is not
    // known at build time, so its unit travels in the code instead: 3 hours, 2 minutes, 1 seconds.
    // A kind other than 0 or 1 counts as seconds.
    PutInputAs(b, in, unit == 0 ? 3 : unit == 1 ? 2 : 1, unit == 0 ? 3600.0f : unit == 1 ? 60.0f : 1.0f);
}

// Carries no constant: where an unconnected digital input matters, the record has a
// DigitalConstant byte of its own.
uint16_t ConnectedRef(DEV32ProgImpl& b, const BlockInputRef& in) {
    return in.connected ? b.BlockIndexByName(in.source) : kNone16;
}

// Appends one block's record at the current position. The class check comes first because the
// casts below trust the block type. In each case the order of the writes is the layout, including
// that of PutDataOffset, which both writes a field and reserves data. `position` goes into the
// input table and into the image's references to single blocks.
void AppendDev32Record(DEV32ProgImpl& b, FncBlkDef* block, int32_t position) {
    if (!BlockClassFitsType(block)) return;  // a record of another class carries no data
    ImageWriter& out = b.out;
    switch (block->GetType()) {
        case kBlockAI:
            PutAnalogInput(b, static_cast<AIFncBlkDef*>(block), position);
            return;
        case kBlockAO: {
            auto* ao = static_cast<AOFncBlkDef*>(block);
            out.Put8(PinCode(b, PinKind::kAnalogOut, ao));
            out.Put16(b.BlockIndexByName(ao->source));
            PutBlockReal(b, ao, "first setting", ao->value1);
            PutBlockReal(b, ao, "second setting", ao->value2);
            PutBlockByte(b, ao, "param", ao->param);
            return;
        }
        case kBlockDI: {
            auto* di = static_cast<DIFncBlkDef*>(block);
            // Looked up once and used twice, in the record and in the input table, which also
            // reports a bad channel just once.
            const uint8_t code = PinCode(b, PinKind::kDigitalIn, di);
            out.Put8(code);
            b.PutDataOffset(10);
            PutBlockByte(b, di, "param", di->param);
            b.AddInputDef(code, position);
            return;
        }
        case kBlockDO: {
            auto* d = static_cast<DOFncBlkDef*>(block);
            out.Put8(PinCode(b, PinKind::kDigitalOut, d));
            out.Put16(b.BlockIndexByName(d->source));
            return;
        }
        case kBlockAV: {
            auto* av = static_cast<AVFncBlkDef*>(block);
            // Both branches write four bytes; without the flag, param is ignored and 0.0 is
            // stored.
            if (av->flag)
                out.PutRaw32(av->param);
            else
                out.PutF32(0.0f);
            return;
        }
        case kBlockDV: {
            auto* dv = static_cast<DVFncBlkDef*>(block);
            // The second flag counts only when the first is set; otherwise the byte is 0 whatever
            // the second holds.
            out.Put8(dv->flag1 ? dv->flag2 : 0);
            return;
        }
        case kBlockFX:
        case kBlockFXD:
            // Passing true makes a formula that does not compile fail the build, unlike the page
            // of a PWM block.
            PutFxPage(b, static_cast<FXFncBlkDef*>(block)->formula, block->GetName(), true);
            return;
        case kBlockPID:
            PutPid(b, static_cast<PIDFncBlkDef*>(block));
            return;
        case kBlockPWM:
            PutPwm(b, static_cast<PWMFncBlkDef*>(block));
            return;
        case kBlockLVD: {
            auto* l = static_cast<LVDFncBlkDef*>(block);
            PutInput(b, l->input1);
            PutInput(b, l->input2);
            PutBlockByte(b, l, "param", l->param);
            return;
        }
        case kBlockPUL: {
            auto* p = static_cast<PULFncBlkDef*>(block);
            // The first input is digital, so it takes a reference here and its constant at the end
            // of the record instead of a full input field.
            out.Put16(ConnectedRef(b, p->input1));
            PutTimedInput(b, p->input2);
            PutBlockByte(b, p, "param1", p->param1);
            PutBlockByte(b, p, "param2", p->param2);
            b.PutDataOffset(5);
            out.Put8(DigitalConstant(p->input1));
            return;
        }
        case kBlockCTR: {
            auto* c = static_cast<CTRFncBlkDef*>(block);
            // Both settings are checked before either is written, because PutCountedInput takes
            // them as plain bytes.
            BlockNumberFits(b, c, "param1", c->param1, kByteFieldMax);
            BlockNumberFits(b, c, "param2", c->param2, kByteFieldMax);
            PutCountedInput(b, c->input1, c->param1);
            PutCountedInput(b, c->input2, c->param2);
            b.PutDataOffset(2);
            return;
        }
        case kBlockSYS:
            PutBlockByte(b, block, "diagnostic index", static_cast<SYSFncBlkDef*>(block)->diagIndex);
            return;
        case kBlockRTC:
            PutBlockByte(b, block, "time field", static_cast<RTCFncBlkDef*>(block)->timeField);
            return;
        case kBlockRAV:
        case kBlockRDV: {
            // Both remote read types share this class and layout; the target comes first, then the
            // timed input and the plain one.
            auto* r = static_cast<RVFncBlkDef*>(block);
            b.PutTargetReference(r, r->remote);
            PutTimedInput(b, r->input1);
            PutInput(b, r->input2);
            b.PutDataOffset(9);
            return;
        }
        case kBlockSEL: {
            auto* s = static_cast<SELFncBlkDef*>(block);
            PutInput(b, s->input1);
            PutInput(b, s->input2);
            out.Put16(b.BlockIndexByName(s->select));
            PutBlockByte(b, s, "param", s->param);
            return;
        }
        case kBlockSELD: {
            auto* s = static_cast<SELDFncBlkDef*>(block);
            // The selectable inputs are digital here, so unlike SEL they are kept as references,
            // with their constants as bytes further on.
            out.Put16(ConnectedRef(b, s->input1));
            out.Put16(ConnectedRef(b, s->input2));
            out.Put16(b.BlockIndexByName(s->select));
            PutBlockByte(b, s, "param", s->param);
            out.Put8(DigitalConstant(s->input1));
            out.Put8(DigitalConstant(s->input2));
            PutBlockByte(b, s, "param2", s->param2);
            return;
        }
        case kBlockTST: {
            // The record's timed input 4, input 5 and input 6 are kept as input5, input6 and input4.
            auto* t = static_cast<TSTFncBlkDef*>(block);
            PutInput(b, t->input1);
            PutInput(b, t->input2);
            PutInput(b, t->input3);
            PutTimedInput(b, t->input5);
            out.Put8(DigitalConstant(t->input6));
            b.PutDataOffset(4);
            PutBlockByte(b, t, "param", t->param);
            PutInput(b, t->input4);
            out.Put16(ConnectedRef(b, t->input6));
            return;
        }
        case kBlockAND:
        case kBlockOR: {
            // AND and OR write the same layout, and nothing in the record tells them apart; the
            // block's type has to be known from elsewhere.
            auto* g = static_cast<GateFncBlkDef*>(block);
            out.Put16(ConnectedRef(b, g->input1));
            out.Put16(ConnectedRef(b, g->input2));
            PutBlockByte(b, g, "param", g->param);
            out.Put8(DigitalConstant(g->input1));
            out.Put8(DigitalConstant(g->input2));
            return;
        }
        case kBlockDLY: {
            auto* d = static_cast<DLYFncBlkDef*>(block);
            out.Put16(ConnectedRef(b, d->input1));
            PutTimedInput(b, d->input2);
            PutTimedInput(b, d->input3);
            b.PutDataOffset(4);
            out.Put8(DigitalConstant(d->input1));
            PutBlockByte(b, d, "param", d->param);
            return;
        }
        case kBlockTBL:
            PutTable(b, static_cast<TBLFncBlkDef*>(block));
            return;
        case kBlockDSP:
            out.Put16(b.BlockIndexByName(static_cast<DSPFncBlkDef*>(block)->source));
            // The image has one such field, so with several DSP blocks the one written last is
            // kept.
            b.dspBlock = static_cast<uint16_t>(position);
            return;
        case kBlockCLK:
            PutClockPrograms(out, static_cast<CLKFncBlkDef*>(block));
            return;
        case kBlockSNP:
            PutSnapshot(b, static_cast<SNPFncBlkDef*>(block));
            return;
        case kBlockWV: {
            auto* w = static_cast<WVFncBlkDef*>(block);
            // The first argument separates the two kinds of weather look-up: 1 here and 2 for WFV,
            // which also stores a second selector.
            out.Put32(b.WeatherIndex(1, w->location));
            out.Put32(w->selector);
            b.hasWeather = true;
            return;
        }
        case kBlockWFV: {
            auto* w = static_cast<WFVFncBlkDef*>(block);
            out.Put32(b.WeatherIndex(2, w->location));
            out.Put32(w->selector);
            out.Put32(w->selector2);
            b.hasWeather = true;
            return;
        }
        case kBlockTXT:
            PutTextList(b, static_cast<TXTFncBlkDef*>(block));
            return;
        case kBlockSCAN: {
            auto* s = static_cast<SCANFncBlkDef*>(block);
            PutInput(b, s->input1);
            PutInput(b, s->input2);
            PutInput(b, s->input3);
            // The entries follow the three fixed inputs, so the part whose length depends on the
            // block comes last.
            b.AppendScanEntries(s);
            return;
        }
        case kBlockSCH:
            PutScheduleTimes(out, static_cast<SCHFncBlkDef*>(block));
            return;
        case kBlockCI: {
            auto* c = static_cast<CIFncBlkDef*>(block);
            // A negative channel is written as pin code 0 without a look-up; the other channels
            // take the analog input codes, as they do for FI.
            out.Put8(c->channel >= 0 ? Dev32PinCode(PinKind::kAnalogIn, c->channel) : 0);
            out.PutRaw32(c->factor);
            out.Put16(b.BlockIndexByName(c->source));
            PutBlockByte(b, c, "param", c->param);
            b.PutDataOffset(3);
            return;
        }
        case kBlockFI: {
            auto* f = static_cast<FIFncBlkDef*>(block);
            out.Put8(f->channel >= 0 ? Dev32PinCode(PinKind::kAnalogIn, f->channel) : 0);
            out.PutRaw32(f->factor);
            return;
        }
        case kBlockWAV:
        case kBlockWDV:
            PutRemoteWrite(b, static_cast<WRVFncBlkDef*>(block));
            return;
        case kBlockEM:
            PutMail(b, static_cast<EMFncBlkDef*>(block));
            return;
        case kBlockAdmin:
            PutInput(b, static_cast<LCDADMINFncBlkDef*>(block)->input);
            return;
        case kBlockLBR:
            PutInput(b, static_cast<LCDBRIGHTNESSFncBlkDef*>(block)->input1);
            // Like dspBlock, this remembers a single position, and a later LBR block replaces an
            // earlier one.
            b.lbrBlock = static_cast<uint16_t>(position);
            return;
        case kBlockNull:
        case kBlockPIR:
        case kBlockSTA:
            return;  // no record in this layout
    }
}
