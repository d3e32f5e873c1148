/*
 * Encodes the part of a device image that depends on a block's type. AppendBlockData checks the
 * block's class, then picks by type the fields to write, and helpers append them to the builder's
 * output in the fixed order of the layout. PIC18 images and the Dravik form differ in places, so
 * several types branch on the family. Values too large for their field are reported through the
 * builder, which also carries state from block to block: the input definitions and the extra
 * memory that snapshots take. The clock and schedule writers at the end need just an ImageWriter.
 */
#include "image_builders/BlockData.h"
#include "image_builders/BlockClasses.h"
#include "image_builders/BlockFields.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "image_builders/CompactImageBuilder.h"
#include "image_builders/Encodings.h"
#include "image_builders/PinCodes.h"
#include "image_builders/RemoteSourceFields.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"

namespace {

// The table's point count is written as one byte, so this cap must stay at or below 255.
constexpr size_t kMaxTablePoints = 128;
// As a signed number this is -2147483646, so it has to be told apart before a test for negative
// minutes.
constexpr int32_t kNoTime = static_cast<int32_t>(0x80000002u);
constexpr int32_t kMinutesPerDay = 1440;
// Quarter hours in a day; packed eight to a byte they take 12 bytes.
constexpr int kClockSlots = 96;

// Words for the pin warning. The return after the switch covers a value that is none of the
// enumerators.
const char* PinKindText(PinKind kind) {
    switch (kind) {
        case PinKind::kAnalogIn:
            return "analog inputs";
        case PinKind::kAnalogOut:
            return "analog outputs";
        case PinKind::kDigitalIn:
            return "digital inputs";
        case PinKind::kDigitalOut:
            return "digital outputs";
    }
    return "I/O";
}

// Finds the pin byte for the block's channel in the table of the image's family. A channel out of
// range is reported as a failure in both families; a Dravik channel that ends up on pin 0 gives a
// warning. counterOrFrequency matters to the PIC18 lookup alone.
uint8_t PinCode(CompactImageBuilder& b, PinKind kind, IOFncBlkDef* block, bool counterOrFrequency = false) {
    bool outOfRange = false;
    uint8_t code = 0;
    if (b.IsPic18()) {
        code =
            Pic18PinCode(b.hwType, kind, block->channel, block->GetName(), counterOrFrequency, &outOfRange);
    } else {
        code = DravikPinCode(b.hwType, kind, block->channel, &outOfRange);
        // The format gives such a channel pin 0; the image is built, and the user is told.
        const std::string table =
            "the pin table of hardware type " + std::to_string(b.hwType) + " for " + PinKindText(kind);
        std::string why;
        // An unknown table is named first, since a pin 0 from it says nothing about the channel. A
        // negative channel on a known table gives no warning here.
        if (!DravikPinKnown(b.hwType, kind, block->channel))
            why = table + " is not known";
        else if (code == 0 && block->channel >= 0)
            why = table + " has no pin for this channel";
        // A channel out of range is left to the failure below, so the user does not get two
        // messages for one mistake.
        if (!why.empty() && !outOfRange)
            b.Warn(std::string("Block \"") + block->GetName() + "\", channel " +
                   std::to_string(block->channel) + ": " + why +
                   ", so the channel gets pin 0 and is not connected in the device; " +
                   "check this device's inputs and outputs after the upload");
    }
    if (outOfRange) b.Fail(PinChannelError(block->GetName(), block->channel));
    return code;
}

// Writes the type byte, pin and scaling, then a filter part whose form depends on the family, and
// last registers the pin for this block index.
void AppendAnalogInput(CompactImageBuilder& b, AIFncBlkDef* ai, int32_t index) {
    // Checked at full width, because the cast on the next line keeps 8 bits: type 256 would pass
    // for type 0.
    BlockNumberFits(b, ai, "input type", ai->aiType, kByteFieldMax);
    const uint8_t kind = static_cast<uint8_t>(ai->aiType);
    const uint8_t code = PinCode(b, PinKind::kAnalogIn, ai);
    uint8_t kindByte = kind;
    // PIC18 types above 11 share type byte 11 and are told apart by the curve offset written at
    // the end. Type 14 writes 11 here and CurveOffset(14) there, so kind has to keep the original
    // number.
    if (b.IsPic18() && kindByte > 11) kindByte = 11;
    // The top bit marks Fahrenheit units, for types 0 and 9 alone: type 9 becomes 0x89.
    if ((kind == 0 || kind == 9) && IsFahrenheitUnits(ai->valueFormat.units)) kindByte |= 0x80;
    b.out.Put8(kindByte);
    b.out.Put8(code);
    PutBlockReal(b, ai, "scale low", ai->value1);
    PutBlockReal(b, ai, "scale high", ai->value2);
    if (b.IsPic18()) {
        const uint8_t filter = CheckedFilterMode(b, ai, ai->input);
        b.out.Put8(filter);
        // With no filter, a zero of the same width takes the place of the offset so that the
        // fields after it do not move: two bytes here, one in the Dravik branch.
        if (filter != 0)
            b.PutDataOffset(19);
        else
            b.out.Put16(0);
        PutValueOperand(b, ai->input);
        b.out.Put16(kind > 11 ? b.CurveOffset(kind) : 0);
    } else {
        // The Dravik form keeps the constant whether or not the input is connected.
        const int64_t constant = IntegerSetting(ai->input.value);
        // The range is checked before the mask, which would otherwise drop the high bits of a
        // constant that is too large without a word.
        BlockNumberFits(b, ai, "filter", constant, kSixBitFilterMax);
        const uint8_t filter = static_cast<uint8_t>(constant & kSixBitFilterMax);
        b.out.Put8(filter);
        if (filter != 0)
            b.PutDataOffset(10);
        else
            b.out.Put8(0);
    }
    b.AddInputDef(code, index);
}

// PID: the Dravik form drops the second byte of the data offset; everything after it moves up one.
void AppendPid(CompactImageBuilder& b, PIDFncBlkDef* p) {
    // The operands do not go out in the order of their numbers: 6 follows 4, while 5 and 7 come
    // near the end. The order is the layout, so regrouping these calls would shift what the device
    // reads.
    PutValueOperand(b, p->input1);
    PutValueOperand(b, p->input2);
    PutValueOperand(b, p->input3);
    PutValueOperand(b, p->input4);
    PutValueOperand(b, p->input6);
    // Digital input 8 is split: its constant goes here and its block index is the last byte of the
    // data. Input 10 has its index first and its constant two bytes later.
    b.out.Put8(DigitalConstant(p->input8));
    b.PutDataOffset(17);
    PutValueOperand(b, p->input9);
    b.out.Put8(DigitalIndex(b, p->input10));
    // Any nonzero param is written as 1.
    b.out.Put8(p->param != 0 ? 1 : 0);
    b.out.Put8(DigitalConstant(p->input10));
    // Kept per minute when the flag is set.
    PutBlockReal(b, p, "factor", static_cast<double>(p->factor) * (p->flag ? 60.0 : 1.0));
    PutValueOperand(b, p->input5);
    PutValueOperand(b, p->input7);
    b.out.Put8(DigitalIndex(b, p->input8));
}

// The formula of the page that follows PWM data: at most the 8 characters from the ninth of the first
// source name on.
void AppendPwm(CompactImageBuilder& b, PWMFncBlkDef* p) {
    PutValueOperand(b, p->input1);
    PutTimeOperand(b, p->input2, p->input2.kind);
    b.PutDataOffset(9);
    PutBlockByte(b, p, "param", p->param);
    // One byte longer than the copy and zero filled, so the formula is terminated even when all 8
    // copied characters are in use.
    char formula[9] = {};
    // The source name "ABCDEFGHIJ" gives the formula "IJ".
    std::memcpy(formula, p->input1.source + 8, 8);
    AppendFxPage(b, formula, p->GetName(), false);
}

// Four bytes and a data offset, shared by the CTR and WV blocks; a change made for one changes the
// other.
void AppendCounterLayout(CompactImageBuilder& b, uint8_t first, uint8_t second, uint8_t third,
                         uint8_t fourth) {
    b.out.Put8(first);
    b.out.Put8(second);
    b.out.Put8(third);
    b.out.Put8(fourth);
    b.PutDataOffset(2);
}

void AppendTable(CompactImageBuilder& b, TBLFncBlkDef* t) {
    // Limited before the count is written, so that the count byte agrees with the pairs that
    // follow. Three points take 2 + 3 * 8 = 26 bytes.
    const size_t n = std::min(t->points.size(), kMaxTablePoints);
    b.out.Put8(b.BlockIndexByName(t->source));
    b.out.Put8(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i) {
        b.out.PutF32(t->points[i].x);
        b.out.PutF32(t->points[i].y);
    }
}

// Writes the snapshot's settings and point list, and reserves extra memory for its records.
// b.extraMemory is the running total, so the order in which snapshots are appended decides where
// each one's memory starts.
void AppendSnapshot(CompactImageBuilder& b, SNPFncBlkDef* s) {
    const int32_t names = s->PointCount();
    b.CheckLimit(kUsageProgram, names, 255);
    b.CheckLimit(kUsageProgram, s->count, 0xFFFF);
    b.out.Put8(b.BlockIndexByName(s->trigger));
    PutBlockByte(b, s, "param", s->param);
    PutBlockWord(b, s, "count", s->count);
    // Written before the total grows, so it is the start of this block's own memory.
    b.out.Put16(b.extraMemory);
    b.PutDataOffset(1);
    // A list that is too long was reported above; the cap keeps the count byte equal to the number
    // of index bytes after it.
    const int32_t written = std::min(names, 255);
    b.out.Put8(static_cast<uint32_t>(written));
    for (int32_t i = 0; i < written; ++i) b.out.Put8(b.BlockIndexByName(s->points->Name(i)));
    // With 5 names and a count of 100 this adds (5 + 3) * 100 * 2 = 1600, so a start of 200 puts
    // the next snapshot at 1800. The product is formed in 64 bits.
    b.extraMemory += static_cast<uint32_t>((static_cast<uint64_t>(names) + 3) * s->count * 2);
    // The new total is the next snapshot's start, which has to fit the 16-bit field.
    b.CheckLimit(kUsageProgram, b.extraMemory, 0xFFFF);
}

void AppendSchedule(CompactImageBuilder& b, SCHFncBlkDef* s) {
    // The Dravik form has 58 zero bytes in this place; PIC18 has the 14 times, 28 bytes.
    if (!b.IsPic18()) {
        b.out.PutZeros(58);
        return;
    }
    PutScheduleTimes(b.out, s);
}

void AppendScan(CompactImageBuilder& b, SCANFncBlkDef* s) {
    // Dravik images up to version 10 have a short form: the first input's digital index, a zero
    // and a data offset, with no scan entries. Later versions use the same form as PIC18.
    if (!b.IsPic18() && b.version <= 10) {
        b.out.Put8(DigitalIndex(b, s->input1));
        b.out.Put8(0);
        b.PutDataOffset(7);
        return;
    }
    PutValueOperand(b, s->input1);
    PutValueOperand(b, s->input2);
    PutValueOperand(b, s->input3);
    AppendScanEntries(b, s);
}

}  // namespace

// Appends nothing for a block whose class does not fit its type, and the static_casts below rely
// on that check. index is the block's own number, used where AI and DI register their pins.
void AppendBlockData(CompactImageBuilder& b, FncBlkDef* block, int32_t index) {
    if (!BlockClassFitsType(block)) return;  // a type without data here, or a record of another class
    const bool pic = b.IsPic18();
    switch (block->GetType()) {
        case kBlockAI:
            AppendAnalogInput(b, static_cast<AIFncBlkDef*>(block), index);
            return;
        case kBlockAO: {
            auto* ao = static_cast<AOFncBlkDef*>(block);
            b.out.Put8(PinCode(b, PinKind::kAnalogOut, ao));
            b.out.Put8(b.BlockIndexByName(ao->source));
            PutBlockReal(b, ao, "first setting", ao->value1);
            PutBlockReal(b, ao, "second setting", ao->value2);
            PutBlockByte(b, ao, "param", ao->param);
            return;
        }
        case kBlockDI: {
            auto* di = static_cast<DIFncBlkDef*>(block);
            // Looked up once and kept, because PinCode can report to the user and a second call
            // would repeat the message. The image and the input definition then hold the same pin.
            const uint8_t code = PinCode(b, PinKind::kDigitalIn, di);
            b.out.Put8(code);
            b.PutDataOffset(8);
            PutBlockByte(b, di, "param", di->param);
            b.AddInputDef(code, index);
            return;
        }
        case kBlockDO: {
            auto* out = static_cast<DOFncBlkDef*>(block);
            b.out.Put8(PinCode(b, PinKind::kDigitalOut, out));
            b.out.Put8(b.BlockIndexByName(out->source));
            return;
        }
        case kBlockAV: {
            auto* av = static_cast<AVFncBlkDef*>(block);
            // Both branches write 4 bytes, so the flag changes the value and not the size.
            // PutRaw32 takes the stored bits, whereas PutF32 takes a number.
            if (av->flag)
                b.out.PutRaw32(av->param);
            else
                b.out.PutF32(0.0f);
            return;
        }
        case kBlockDV: {
            auto* dv = static_cast<DVFncBlkDef*>(block);
            // flag2 counts only when flag1 is set; otherwise the byte is 0.
            b.out.Put8(dv->flag1 ? dv->flag2 : 0);
            return;
        }
        case kBlockFX:
        case kBlockFXD:
            AppendFxPage(b, static_cast<FXFncBlkDef*>(block)->formula, block->GetName(), true);
            return;
        case kBlockPID:
            AppendPid(b, static_cast<PIDFncBlkDef*>(block));
            return;
        case kBlockPWM:
            AppendPwm(b, static_cast<PWMFncBlkDef*>(block));
            return;
        case kBlockLVD: {
            auto* l = static_cast<LVDFncBlkDef*>(block);
            PutValueOperand(b, l->input1);
            PutValueOperand(b, l->input2);
            PutBlockByte(b, l, "param", l->param);
            return;
        }
        case kBlockPUL: {
            auto* p = static_cast<PULFncBlkDef*>(block);
            // A digital operand takes two separate bytes, its block index here and its constant
            // after the offset. DLY, TST, SELD and the gates split theirs in the same way, each
            // with its own spacing.
            b.out.Put8(DigitalIndex(b, p->input1));
            PutTimeOperand(b, p->input2, p->input2.kind);
            PutBlockByte(b, p, "param1", p->param1);
            PutBlockByte(b, p, "param2", p->param2);
            b.PutDataOffset(5);
            b.out.Put8(DigitalConstant(p->input1));
            return;
        }
        case kBlockCTR: {
            auto* c = static_cast<CTRFncBlkDef*>(block);
            // Both numbers are checked before the casts below cut them to a byte, where 300 would
            // become 44.
            BlockNumberFits(b, c, "param1", c->param1, kByteFieldMax);
            BlockNumberFits(b, c, "param2", c->param2, kByteFieldMax);
            AppendCounterLayout(b, b.BlockIndexByName(c->input1), static_cast<uint8_t>(c->param1),
                                b.BlockIndexByName(c->input2), static_cast<uint8_t>(c->param2));
            return;
        }
        case kBlockSYS:
            PutBlockByte(b, block, "diagnostic index", static_cast<SYSFncBlkDef*>(block)->diagIndex);
            return;
        case kBlockRTC:
            PutBlockByte(b, block, "time field", static_cast<RTCFncBlkDef*>(block)->timeField);
            return;
        case kBlockRAV:
        case kBlockRDV:
            AppendRemoteReadData(b, static_cast<RVFncBlkDef*>(block));
            return;
        case kBlockPIR: {
            auto* p = static_cast<PIRFncBlkDef*>(block);
            PutBlockReal(b, p, "first setting", p->value1);
            PutBlockReal(b, p, "second setting", p->value2);
            return;
        }
        case kBlockSEL: {
            auto* s = static_cast<SELFncBlkDef*>(block);
            PutValueOperand(b, s->input1);
            PutValueOperand(b, s->input2);
            // The selector goes by block name and has no constant, unlike the two value operands
            // before it.
            b.out.Put8(b.BlockIndexByName(s->select));
            PutBlockByte(b, s, "param", s->param);
            return;
        }
        case kBlockSELD: {
            auto* s = static_cast<SELDFncBlkDef*>(block);
            b.out.Put8(DigitalIndex(b, s->input1));
            b.out.Put8(DigitalIndex(b, s->input2));
            b.out.Put8(b.BlockIndexByName(s->select));
            PutBlockByte(b, s, "param", s->param);
            b.out.Put8(DigitalConstant(s->input1));
            b.out.Put8(DigitalConstant(s->input2));
            PutBlockByte(b, s, "param2", s->param2);
            return;
        }
        case kBlockTST: {
            auto* t = static_cast<TSTFncBlkDef*>(block);
            // Inputs 1 to 3 are followed by time input 5 and the constant of input 6; input 4 and
            // the index of input 6 close the data.
            PutValueOperand(b, t->input1);
            PutValueOperand(b, t->input2);
            PutValueOperand(b, t->input3);
            PutTimeOperand(b, t->input5, t->input5.kind);
            b.out.Put8(DigitalConstant(t->input6));
            b.PutDataOffset(4);
            PutBlockByte(b, t, "param", t->param);
            PutValueOperand(b, t->input4);
            b.out.Put8(DigitalIndex(b, t->input6));
            return;
        }
        case kBlockAND:
        case kBlockOR: {
            auto* g = static_cast<GateFncBlkDef*>(block);
            // Nothing written here tells AND from OR: equal settings give equal bytes for both
            // types.
            b.out.Put8(DigitalIndex(b, g->input1));
            b.out.Put8(DigitalIndex(b, g->input2));
            PutBlockByte(b, g, "param", g->param);
            b.out.Put8(DigitalConstant(g->input1));
            b.out.Put8(DigitalConstant(g->input2));
            return;
        }
        case kBlockDLY: {
            auto* d = static_cast<DLYFncBlkDef*>(block);
            b.out.Put8(DigitalIndex(b, d->input1));
            PutTimeOperand(b, d->input2, d->input2.kind);
            PutTimeOperand(b, d->input3, d->input3.kind);
            b.PutDataOffset(4);
            b.out.Put8(DigitalConstant(d->input1));
            PutBlockByte(b, d, "param", d->param);
            return;
        }
        case kBlockTBL:
            AppendTable(b, static_cast<TBLFncBlkDef*>(block));
            return;
        case kBlockDSP:
            b.out.Put8(b.BlockIndexByName(static_cast<DSPFncBlkDef*>(block)->source));
            return;
        case kBlockCLK:
            PutClockPrograms(b.out, static_cast<CLKFncBlkDef*>(block));
            return;
        case kBlockSNP:
            AppendSnapshot(b, static_cast<SNPFncBlkDef*>(block));
            return;
        case kBlockWV: {
            // The counter's layout, filled from the WV record's own fields: the selected value, the flag
            // and the location text looked up as a block name (which names none).
            auto* w = static_cast<WVFncBlkDef*>(block);
            // The selector is checked as an int before it is cast to the layout's first byte.
            BlockNumberFits(b, w, "selector", w->selector, kByteFieldMax);
            char location[16];
            // Copies 15 bytes and ends the text by hand, so the lookup gets a terminated string
            // even if the field is full.
            std::memcpy(location, w->location, 15);
            location[15] = 0;
            AppendCounterLayout(b, static_cast<uint8_t>(w->selector), w->flag, b.BlockIndexByName(location),
                                0);
            return;
        }
        case kBlockTXT:
            AppendTextList(b, static_cast<TXTFncBlkDef*>(block));
            return;
        case kBlockSCAN:
            AppendScan(b, static_cast<SCANFncBlkDef*>(block));
            return;
        case kBlockSCH:
            AppendSchedule(b, static_cast<SCHFncBlkDef*>(block));
            return;
        case kBlockCI:
            // A Dravik image gets no bytes for this type, and since PinCode is not called either,
            // no pin warning. The true argument asks for the counter or frequency pins.
            if (pic) {
                auto* c = static_cast<CIFncBlkDef*>(block);
                b.out.Put8(PinCode(b, PinKind::kAnalogIn, c, true));
                b.out.PutRaw32(c->factor);
                b.out.Put8(b.BlockIndexByName(c->source));
                PutBlockByte(b, c, "param", c->param);
                b.PutDataOffset(3);
            }
            return;
        case kBlockFI:
            if (pic) {
                auto* f = static_cast<FIFncBlkDef*>(block);
                b.out.Put8(PinCode(b, PinKind::kAnalogIn, f, true));
                b.out.PutRaw32(f->factor);
            }
            return;
        case kBlockWAV:
        case kBlockWDV: {
            auto* write = static_cast<WRVFncBlkDef*>(block);
            // Refused in Dravik images too, which keep the target only in the channel's scan table.
            if (const std::string refused = RemoteSourceRangeError(write, write->remote, {});
                !refused.empty())
                b.Fail(refused);
            // The target has been checked by now for both families, but its data goes into PIC18
            // images alone.
            if (pic) AppendRemoteWriteData(b, write);
            return;
        }
        case kBlockAdmin:
            // The LCD blocks have one operand in PIC18 images and no bytes in the Dravik form.
            if (pic) PutValueOperand(b, static_cast<LCDADMINFncBlkDef*>(block)->input);
            return;
        case kBlockLBR:
            if (pic) PutValueOperand(b, static_cast<LCDBRIGHTNESSFncBlkDef*>(block)->input1);
            return;
        case kBlockNull:
        case kBlockWFV:
        case kBlockEM:
        case kBlockSTA:
            return;  // no data in this layout
    }
}

namespace {

// False for n = 0, as there is no flag to find.
bool AnySet(const uint8_t* flags, int n) {
    return std::any_of(flags, flags + n, [](uint8_t f) { return f != 0; });
}

// Turns minutes into the 16-bit form: 480 stays 480, 1500 is cut to 1440, -5 becomes 0 and kNoTime
// becomes 0xFFFF. kNoTime is tested first because it is negative too and would end up as 0, a real
// time.
uint16_t ScheduleTime(int32_t minutes) {
    if (minutes == kNoTime) return 0xFFFF;
    if (minutes < 0) return 0;
    return static_cast<uint16_t>(std::min(minutes, kMinutesPerDay));
}

}  // namespace

// Writes a count, then 13 bytes per entry: one for the weekdays and 12 for the quarter hours. An
// entry with no day or no quarter hour set is left out.
void PutClockPrograms(ImageWriter& out, CLKFncBlkDef* c) {
    int m = 0;
    // The count precedes the entries, so it takes a pass of its own. Its condition must stay the
    // exact opposite of the skip in the second loop, or the count would not match the entries
    // written.
    for (const ClockEntry& e : c->entries)
        if (AnySet(e.days, 7) && AnySet(e.quarterHours, kClockSlots)) ++m;
    out.Put8(static_cast<uint32_t>(m));
    for (const ClockEntry& e : c->entries) {
        if (!AnySet(e.days, 7) || !AnySet(e.quarterHours, kClockSlots)) continue;
        // The last day moves to bit 0 and days 0 to 5 go to bits 1 to 6: days[0] and days[6]
        // together give 0x03.
        uint8_t weekdays = e.days[6] ? 1 : 0;
        for (int d = 0; d < 6; ++d)
            if (e.days[d]) weekdays |= static_cast<uint8_t>(1 << (d + 1));
        out.Put8(weekdays);
        for (int byte = 0; byte < kClockSlots / 8; ++byte) {
            // The earliest slot goes to the lowest bit, so slot 33 is bit 1 of byte 4.
            uint8_t bits = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (e.quarterHours[byte * 8 + bit]) bits |= static_cast<uint8_t>(1 << bit);
            out.Put8(bits);
        }
    }
}

// Seven on times and then seven off times, not pairs per day: day 2 has its on time at byte 4 and
// its off time at byte 18 of the 28.
void PutScheduleTimes(ImageWriter& out, SCHFncBlkDef* s) {
    for (int d = 0; d < 7; ++d) out.Put16(ScheduleTime(s->onMinute[d]));
    for (int d = 0; d < 7; ++d) out.Put16(ScheduleTime(s->offMinute[d]));
}
