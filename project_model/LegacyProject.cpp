/*
 * Imports projects of the older layout into the current model. ImportLegacyProject works down
 * through controllers, comm channels, devices and blocks, with functions for the levels that open
 * their records and hand the stream on. Records are read strictly in sequence, so fields that are
 * not kept still have to be skipped by their exact size, and version tests decide which fields are
 * there. An expected record that is absent is noted as damage, while blocks of the left-out type
 * are counted in leftOut, which is passed down through the levels.
 */
#include "project_model/LegacyProject.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "program_image/HwType.h"
#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RecordReading.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/TextFields.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// From this version on the top record holds a project header and a list of controllers and
// channels; below it, a single port with its devices.
constexpr int32_t kHeaderVersion = 202;
constexpr int32_t kHeaderStampVersion = 203;
// Loops over counted records compare this with what remains, so a count that is too large stops at
// the end of the data.
constexpr uint32_t kRecordHeaderSize = 12;
// The fields after a controller's comm channels: u8, u32, u32, 64 bytes of text and u32, none kept.
constexpr uint32_t kControllerTrailerSize = 1 + 4 + 4 + 64 + 4;
// What a version-106 device adds at its end, not kept.
constexpr uint32_t kDeviceTrailerSize = 16;
constexpr int32_t kListNamesVersion = 204;
constexpr int32_t kListTrailerFirstVersion = 205;
constexpr int32_t kListTrailerLastVersion = 405;
constexpr uint32_t kListTrailerSize = 16;

// The one block type of the older layout that the current model does not take over (its snapshot
// blocks): such a block is left out and told. Every type of the layout's rows but this one builds a block.
constexpr uint32_t kLeftOutLegacyType = kBlockSNP;
// The test is a numeric range, so the enumerators between these two have to be types of the older
// layout. BuildBlock needs a case for each of them except the left-out one, since its result is
// used without a null test.
constexpr uint32_t kFirstLegacyType = kBlockAI, kLastLegacyType = kBlockRTC;
constexpr char kLegacyTypeSet[] = "one of the block types 1 to 32 of the older layout";

bool IsLegacyBlockType(int64_t type) {
    return type >= kFirstLegacyType && type <= kLastLegacyType;
}

// The older layout writes every record its readers open (in a block, every record of its row): one that
// is not there, where its parent's body ends first, is damage (as a field cut short is), not a default.
// `what` names the record looked for.
void ExpectRecord(const pStreamR& parent, const char* what) {
    // An empty parent is passed over, so that one absent record is not told of again for each
    // record expected inside it.
    if (!parent.IsEmpty() && parent.Remaining() == 0)
        parent.NoteDamage("the record (type " + std::to_string(parent.Type()) + ") ends where " + what +
                          " should follow");
}

// Opens the next record, which must be there.
pStreamR OpenExpected(pStreamR* parent, const char* what) {
    ExpectRecord(*parent, what);
    return pStreamR(parent);
}

// Steps over the next record, one with nothing kept, which must be there.
void SkipExpected(pStreamR* parent, const char* what) {
    ExpectRecord(*parent, what);
    parent->SkipRecord();
}

// The header child of a controller or comm entry (R's version 202 on); its name when it holds one.
template <size_t N>
void ReadNamedHeader(pStreamR* enclosing, char (&name)[N]) {
    // Without a header the name stays as the caller set it, which is empty for both callers here.
    if (enclosing->Version() < kHeaderVersion) return;
    pStreamR h = OpenExpected(enclosing, "a header");
    // The enclosing record's version governs this, not the header's own.
    if (enclosing->Version() >= kHeaderStampVersion) h.Skip(8);
    h.Skip(1);
    ReadFixedText(h, name);
}

// ---- ports ------------------------------------------------------------------------------------

struct LegacyPort {
    // The initial values serve for fields that an older port record lacks: gatewayPort stays 502
    // below version 101 and servicePort 8651 below 103.
    uint32_t kind = 0;
    uint32_t index = 0;
    char host[256] = {};
    uint32_t gatewayPort = 502;
    char portName[32] = {};
    char serviceHost[256] = {};
    uint32_t servicePort = 8651;
    char loginText2[256] = {};
    char loginText1[256] = {};
    uint32_t targetId = 0;
    uint8_t toDevice = 0;
};

// Later versions add their fields at the end, so the tests run in ascending order. A version 103
// record is read through loginText1 and leaves targetId and toDevice at 0.
LegacyPort ReadPortFields(pStreamR* enclosing) {
    LegacyPort p;
    pStreamR r = OpenExpected(enclosing, "a port");
    const int32_t v = r.Version();
    ReadSetField(r, &p.kind, {"a channel's port"}, "the port kind", IsKnownPortKind, kPortKindSet);
    r.Read32(&p.index);
    r.Skip(4);
    ReadFixedText(r, p.host);
    if (v >= 101) r.Read32(&p.gatewayPort);
    // Before version 102 a name is made from the index: 0 gives COM1 and 14 gives COM15. A higher
    // index leaves the name empty.
    if (v >= 102)
        ReadFixedText(r, p.portName);
    else if (p.index <= 14)
        std::snprintf(p.portName, sizeof p.portName, "COM%u", p.index + 1);
    if (v >= 103) {
        ReadFixedText(r, p.serviceHost);
        r.Read32(&p.servicePort);
        ReadFixedText(r, p.loginText2);
        ReadFixedText(r, p.loginText1);
    }
    if (v >= 104) r.Read32(&p.targetId);
    if (v >= 105) r.Read8(&p.toDevice);
    return p;
}

// Fills the serial, gateway and service settings whatever the port's kind is. The baud rate of
// 19200 and the time-out of 500 are fixed here, not taken from the record.
void ApplyPort(const LegacyPort& p, COMMPortDef* port) {
    port->GetSerial()->SetPortName(p.portName);
    port->GetSerial()->SetBaud(19200);
    port->GetSerial()->SetTimeOut(500);
    port->GetMBGateway()->SetHost(p.host);
    port->GetMBGateway()->SetPort(p.gatewayPort);
    TarselDef* tarsel = port->GetTarsel();
    tarsel->SetLoginText1(p.loginText1);
    tarsel->SetLoginText2(p.loginText2);
    tarsel->SetTargetId(p.targetId);
    tarsel->SetServicePort(p.servicePort);
    tarsel->SetServiceHost(p.serviceHost);
    tarsel->SetToDevice(p.toDevice);
}

// ---- blocks -----------------------------------------------------------------------------------

struct CommonPart {
    // Holds what a block's first record says until the block exists: the name is needed to
    // construct it, the rest is put in afterwards.
    char name[16] = {};
    int32_t reg = 0;
    char units[16] = {};
    int32_t formatIndex = 0;
    float min = 0.0f;
    float max = 0.0f;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint8_t flagB = 0;
};

CommonPart ReadCommon(pStreamR* block) {
    CommonPart c;
    pStreamR b1 = OpenExpected(block, "a block's common part");
    {
        pStreamR name = OpenExpected(&b1, "a block's name");
        ReadFixedText(name, c.name);
    }
    b1.Read32(&c.reg);
    {
        pStreamR format = OpenExpected(&b1, "a block's value format");
        ReadFixedText(format, c.units);
        format.Read32(&c.formatIndex);
        format.Read32(&c.min);
        format.Read32(&c.max);
    }
    b1.Read32(&c.word1);
    b1.Read32(&c.word2);
    // The tests follow the order of the stored bytes: below version 101 the record ends after
    // word2, 105 has one dropped byte and then flagB, and 106 one more dropped byte.
    if (b1.Version() >= 101) b1.Skip(1);
    if (b1.Version() >= 105) b1.Read8(&c.flagB);
    if (b1.Version() >= 106) b1.Skip(1);
    return c;
}

// An own record of a block's row.
pStreamR OwnRecord(pStreamR* block) {
    // Successive calls give successive records, so a type with two own records calls this twice,
    // in stored order.
    return OpenExpected(block, "a block's own record");
}

// The input forms of the rows (an input, a short input, an input with kind), each of records that must
// be there.
void ReadRowInput(pStreamR* own, BlockInputRef* input) {
    ExpectRecord(*own, "an input");
    blockrec::ReadInput(own, input);
}

void ReadRowShortInput(pStreamR* own, BlockInputRef* input) {
    ExpectRecord(*own, "an input");
    blockrec::ReadLegacyInput(own, input);
}

// An input followed, in an own record of version 110 or more, by its kind; before that the kind is 2.
void ReadRowInputWithKind(pStreamR* own, BlockInputRef* input) {
    ReadRowInput(own, input);
    if (own->Version() < 110) {
        input->kind = 2;
        return;
    }
    ExpectRecord(*own, "an input's kind");
    blockrec::ReadKind(own, input);
}

// A child record whose first 16 bytes are a name.
void ReadName16Record(pStreamR* parent, char (&field)[16]) {
    pStreamR r = OpenExpected(parent, "a name");
    ReadFixedText(r, field);
}

// Below version 104 an input is a short input; from 104 on a whole input record.
void ReadShortOrInput(pStreamR* own, BlockInputRef* input) {
    if (own->Version() < 104)
        ReadRowShortInput(own, input);
    else
        ReadRowInput(own, input);
}

// Two inputs: below 104 a short first input and a bare name record as the second one's source.
void ReadInputPair(pStreamR* own, BlockInputRef* first, BlockInputRef* second) {
    if (own->Version() < 104) {
        ReadRowShortInput(own, first);
        ReadName16Record(own, second->source);
    } else {
        ReadRowInput(own, first);
        ReadRowInput(own, second);
    }
}

// A constant stored as i32 in older records, as an input from version 110.
void ReadConstantOrInput(pStreamR* own, BlockInputRef* input) {
    if (own->Version() < 110) {
        int32_t constant = 0;
        // A failed read leaves the input's initial value in place; the source is not touched in
        // either case.
        if (own->Read32(&constant)) input->value = constant;
    } else {
        ReadRowInput(own, input);
    }
}

// An AI block has two own records: the first holds the channel, which the constructor needs, the
// second the remaining fields. The aiType and typeMask that the constructor sets are then read
// over.
FncBlkDef* ReadAI(pStreamR* b, const char* name) {
    uint32_t channel = 0;
    {
        pStreamR own = OwnRecord(b);
        own.Read32(&channel);
    }
    auto* ai = new AIFncBlkDef(name, static_cast<int32_t>(channel));
    pStreamR own = OwnRecord(b);
    own.Read32(&ai->aiType);
    own.Read32(&ai->typeMask);
    own.Read64(&ai->value1);
    own.Read64(&ai->value2);
    // Here the input is 32 plain bytes, not a record: source at 0, an 8-byte value at 16,
    // connected at 24 and auxFlag at 25; the last 6 bytes are not used. It is taken whole or not
    // at all, and the name is cut at 15 characters so that it ends in a zero.
    uint8_t raw[32];
    if (own.ReadBytes(raw, 32) == 32) {
        std::memcpy(ai->input.source, raw, 16);
        ai->input.source[15] = 0;
        std::memcpy(&ai->input.value, raw + 16, 8);
        ai->input.connected = raw[24];
        ai->input.auxFlag = raw[25];
    }
    if (own.Version() <= 108) ai->typeMask |= 0x200;
    return ai;
}

// Uses up one own record for the channel alone, so it has to be called before the type's main
// record is opened.
void ReadChannel(pStreamR* b, IOFncBlkDef* block) {
    pStreamR own = OwnRecord(b);
    uint32_t channel = 0;
    own.Read32(&channel);
    block->channel = static_cast<int32_t>(channel);
}

// Channels up to 12 stay, 13 to 112 move up by 100 and those from 113 by 900: 13 gives 113, 112
// gives 212 and 113 gives 1013. The higher limit is tested first, as 113 would also pass the
// second test.
int32_t MapDIChannel(int32_t channel) {
    if (channel >= 113) return channel + 900;
    if (channel >= 13) return channel + 100;
    return channel;
}

void ReadTST(pStreamR& own, TSTFncBlkDef* t) {
    ReadRowInput(&own, &t->input1);
    ReadRowInput(&own, &t->input2);
    ReadRowInput(&own, &t->input3);
    ReadRowInputWithKind(&own, &t->input5);
    ReadConstantOrInput(&own, &t->input6);
    if (own.Version() >= 105) {
        // Version 110 alone has an input record where 105 to 109 and those above 110 have a plain
        // u32. It is read and dropped to reach input4 behind it, and param becomes 0.
        if (own.Version() == 110) {
            BlockInputRef dropped;
            ReadRowInput(&own, &dropped);
            t->param = 0;
        } else {
            own.Read32(&t->param);
        }
    }
    // Below version 110 no fourth input is stored; it becomes a copy of input3, which has been
    // read by then.
    if (own.Version() >= 110)
        ReadRowInput(&own, &t->input4);
    else
        t->input4 = t->input3;
}

// The stored order is not that of the numbers: input8 follows input6, and input7 comes last, from
// version 110 on. Below that it keeps its initial value, and a record before 104 ends after
// input8.
void ReadPID(pStreamR& own, PIDFncBlkDef* p) {
    for (BlockInputRef* in : {&p->input1, &p->input2, &p->input3, &p->input4, &p->input5, &p->input6})
        ReadRowInput(&own, in);
    ReadConstantOrInput(&own, &p->input8);
    if (own.Version() >= 104) {
        ReadRowInput(&own, &p->input9);
        ReadRowInput(&own, &p->input10);
        own.Read32(&p->param);
        own.Read32(&p->factor);
        own.Read8(&p->flag);
    }
    if (own.Version() >= 110) ReadRowInput(&own, &p->input7);
}

// Builds the block of a legacy type and reads its own records from the block record.
FncBlkDef* BuildBlock(BlockType legacyType, pStreamR* b, const char* name, int32_t deviceVersion,
                      bool renumberDIChannels) {
    // The cases create the block first and then read its records in stored order. The caller owns
    // the result and fills in the common part.
    switch (legacyType) {
        case kBlockAI:
            return ReadAI(b, name);
        case kBlockAO: {
            auto* ao = new AOFncBlkDef(name);
            ReadChannel(b, ao);
            pStreamR own = OwnRecord(b);
            ReadName16Record(&own, ao->source);
            own.Read64(&ao->value1);
            own.Read64(&ao->value2);
            return ao;
        }
        case kBlockDI: {
            auto* di = new DIFncBlkDef(name);
            ReadChannel(b, di);
            if (renumberDIChannels) di->channel = MapDIChannel(di->channel);
            pStreamR own = OwnRecord(b);
            // The class starts param at 1, but a legacy block below version 103 gets 0, so this is
            // set before the test.
            di->param = 0;
            if (own.Version() >= 103) own.Read32(&di->param);
            return di;
        }
        case kBlockDO: {
            auto* d = new DOFncBlkDef(name);
            ReadChannel(b, d);
            pStreamR own = OwnRecord(b);
            ReadName16Record(&own, d->source);
            return d;
        }
        case kBlockAV: {
            auto* av = new AVFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            own.Read8(&av->flag);
            own.Read32(&av->param);
            return av;
        }
        case kBlockDV: {
            auto* dv = new DVFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            own.Read8(&dv->flag1);
            own.Read8(&dv->flag2);
            return dv;
        }
        case kBlockFX:
        case kBlockFXD: {
            // FXDFncBlkDef derives from FXFncBlkDef, so one pointer serves both types and the
            // reading below is shared.
            FXFncBlkDef* fx = legacyType == kBlockFX ? new FXFncBlkDef(name) : new FXDFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            char formula[sizeof fx->formula] = {};
            ReadWholeFixedText(own, formula, "a formula");
            fx->SetFormula(formula);
            return fx;
        }
        case kBlockPID: {
            auto* pid = new PIDFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadPID(own, pid);
            return pid;
        }
        case kBlockPWM: {
            auto* pwm = new PWMFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadRowInput(&own, &pwm->input1);
            ReadRowInputWithKind(&own, &pwm->input2);
            if (own.Version() >= 105) own.Read32(&pwm->param);
            return pwm;
        }
        case kBlockLVD: {
            auto* lvd = new LVDFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadRowInput(&own, &lvd->input1);
            ReadRowInput(&own, &lvd->input2);
            if (own.Version() >= 105) own.Read32(&lvd->param);
            return lvd;
        }
        case kBlockPUL: {
            auto* pul = new PULFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadShortOrInput(&own, &pul->input1);
            ReadRowInputWithKind(&own, &pul->input2);
            own.Read32(&pul->param1);
            own.Read32(&pul->param2);
            return pul;
        }
        case kBlockCTR: {
            auto* ctr = new CTRFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadName16Record(&own, ctr->input1);
            ReadName16Record(&own, ctr->input2);
            own.Read32(&ctr->param1);
            own.Read32(&ctr->param2);
            return ctr;
        }
        case kBlockSYS: {
            auto* sys = new SYSFncBlkDef(name);
            sys->SetDiagPoint(kDeviceAddressDiagPoint);
            pStreamR own = OwnRecord(b);
            own.Read32(&sys->diagIndex);
            return sys;
        }
        case kBlockRAV:
        case kBlockRDV: {
            RVFncBlkDef* rv = legacyType == kBlockRAV ? static_cast<RVFncBlkDef*>(new RAVFncBlkDef(name))
                                                      : static_cast<RVFncBlkDef*>(new RDVFncBlkDef(name));
            pStreamR own = OwnRecord(b);
            ExpectRecord(own, "a remote source");
            rv->remote.Load(&own);
            ReadRowInputWithKind(&own, &rv->input1);
            ReadRowInput(&own, &rv->input2);
            return rv;
        }
        case kBlockPIR: {
            auto* pir = new PIRFncBlkDef(name);
            // The device's version decides, not the block's. Below 102 the block has no own
            // record, and opening one would note damage that is not there; value1 and value2 keep
            // their initial 5.0 and 0.1.
            if (deviceVersion >= 102) {
                pStreamR own = OwnRecord(b);
                own.Read64(&pir->value1);
                own.Read64(&pir->value2);
            }
            return pir;
        }
        case kBlockSEL: {
            auto* sel = new SELFncBlkDef(name);
            // The same kind of gate as for PIR, at device version 103: an older block has just its
            // common part.
            if (deviceVersion >= 103) {
                pStreamR own = OwnRecord(b);
                ReadRowInput(&own, &sel->input1);
                ReadRowInput(&own, &sel->input2);
                ReadName16Record(&own, sel->select);
                own.Read32(&sel->param);
            }
            return sel;
        }
        case kBlockSELD: {
            auto* sel = new SELDFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadInputPair(&own, &sel->input1, &sel->input2);
            ReadName16Record(&own, sel->select);
            own.Read32(&sel->param);
            if (own.Version() >= 105) own.Read32(&sel->param2);
            return sel;
        }
        case kBlockTST: {
            auto* tst = new TSTFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadTST(own, tst);
            return tst;
        }
        case kBlockAND:
        case kBlockOR: {
            GateFncBlkDef* gate = legacyType == kBlockAND
                                      ? static_cast<GateFncBlkDef*>(new ANDFncBlkDef(name))
                                      : static_cast<GateFncBlkDef*>(new ORFncBlkDef(name));
            pStreamR own = OwnRecord(b);
            ReadInputPair(&own, &gate->input1, &gate->input2);
            own.Read32(&gate->param);
            return gate;
        }
        case kBlockDLY: {
            auto* dly = new DLYFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadShortOrInput(&own, &dly->input1);
            ReadRowInputWithKind(&own, &dly->input2);
            ReadRowInputWithKind(&own, &dly->input3);
            if (own.Version() >= 105) own.Read32(&dly->param);
            return dly;
        }
        case kBlockTBL: {
            auto* tbl = new TBLFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadName16Record(&own, tbl->source);
            pStreamR list = OpenExpected(&own, "a list");
            uint32_t count = 0;
            list.Read32(&count);
            // A point is two 4-byte values. With a count of 5 and 20 bytes left, two points are
            // read and the last 4 bytes stay unread.
            for (uint32_t i = 0; i < count && list.Remaining() >= 8; ++i) {
                TablePoint p;
                list.Read32(&p.x);
                list.Read32(&p.y);
                tbl->points.push_back(p);
            }
            return tbl;
        }
        case kBlockDSP: {
            // The stored name is not used: the block is named LCD and has channel -1. Unlike AO
            // and DO it has no channel record to read first.
            auto* dsp = new DSPFncBlkDef("LCD");
            dsp->channel = -1;
            pStreamR own = OwnRecord(b);
            ReadName16Record(&own, dsp->source);
            return dsp;
        }
        case kBlockCLK: {
            auto* clk = new CLKFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            // Seven entries of 148 bytes make 1036. Within an entry the days take bytes 0 to 6,
            // the quarter hours 7 to 136 and the flag 137; the 4-byte values start at 140 and 144,
            // and bytes 138 and 139 are passed over. If fewer than 1036 bytes can be read, no
            // entry is changed.
            uint8_t raw[1036];
            if (own.ReadBytes(raw, sizeof raw) == sizeof raw) {
                for (int i = 0; i < 7; ++i) {
                    const uint8_t* e = raw + 148 * i;
                    ClockEntry& entry = clk->entries[i];
                    std::memcpy(entry.days, e, 7);
                    std::memcpy(entry.quarterHours, e + 7, 130);
                    entry.flag = e[137];
                    std::memcpy(&entry.value1, e + 140, 4);
                    std::memcpy(&entry.value2, e + 144, 4);
                }
            }
            return clk;
        }
        case kBlockWV: {
            auto* wv = new WVFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            own.Read32(&wv->selector);
            ReadFixedText(own, wv->location);
            if (own.Version() >= 112) own.Read8(&wv->flag);
            return wv;
        }
        case kBlockWFV: {
            auto* wfv = new WFVFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            own.Read32(&wfv->selector);
            ReadFixedText(own, wfv->location);
            own.Read32(&wfv->selector2);
            if (own.Version() >= 112) own.Read8(&wfv->flag);
            return wfv;
        }
        case kBlockTXT: {
            auto* txt = new TXTFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadRowInput(&own, &txt->input);
            pStreamR list = OpenExpected(&own, "a list");
            uint32_t count = 0;
            list.Read32(&count);
            // An entry is 4 bytes of value and 256 of text, so at least 260 bytes must remain.
            // ReadLegacyBlock has the block's states rebuilt once the entries are in.
            for (uint32_t i = 0; i < count && list.Remaining() >= 4 + 256; ++i) {
                TextEntry e;
                list.Read32(&e.value);
                ReadFixedText(list, e.text);
                txt->entries.push_back(e);
            }
            return txt;
        }
        case kBlockSCAN: {
            auto* scan = new SCANFncBlkDef(name);
            pStreamR own = OwnRecord(b);
            ReadRowInput(&own, &scan->input1);
            if (own.Version() >= 108) {
                ReadRowInput(&own, &scan->input2);
                ReadRowInput(&own, &scan->input3);
            }
            return scan;
        }
        case kBlockRTC: {
            auto* rtc = new RTCFncBlkDef(name);
            rtc->SetTimeField(0);
            pStreamR own = OwnRecord(b);
            own.Read32(&rtc->timeField);
            return rtc;
        }
        // Listed in place of a default label, so that a compiler warning about unhandled
        // enumerators can still point to a type added later.
        case kBlockNull:
        case kBlockSNP:
        case kBlockSCH:
        case kBlockCI:
        case kBlockFI:
        case kBlockWAV:
        case kBlockWDV:
        case kBlockEM:
        case kBlockAdmin:
        case kBlockLBR:
        case kBlockSTA:
            break;  // not of the layout's rows: ReadLegacyBlock builds none of them
    }
    return nullptr;
}

// ---- devices and comm channels ----------------------------------------------------------------

void ReadDevices(pStreamR* from, CommDef* comm, uint8_t definitionFlag, LegacyBlocksLeftOut* leftOut) {
    // Devices are added in stored order, and count is an upper limit: the loop also ends when less
    // than a record header is left.
    uint32_t count = 0;
    from->Read32(&count);
    for (uint32_t i = 0; i < count && from->Remaining() >= kRecordHeaderSize; ++i) {
        const uint32_t before = from->Position();
        DeviceHandle device(ReadLegacyDevice(from, definitionFlag, leftOut));
        // A device that is no whole record ends the list: nothing after it can be found.
        if (from->Position() == before) break;
        comm->AddReadDevice(device);
    }
}

// The fields after the list's entries, none kept.
void ReadListTrailer(pStreamR* list) {
    // Two 4-byte fields, then from version 204 a counted run of records, then the 16 bytes of
    // versions 205 to 405. A trailer of version 204 or 406 ends after the records.
    list->Skip(4 + 4);
    if (list->Version() >= kListNamesVersion) {
        uint32_t count = 0;
        list->Read32(&count);
        for (uint32_t i = 0; i < count && list->Remaining() >= kRecordHeaderSize; ++i)
            if (!list->SkipRecord()) break;
    }
    if (list->Version() >= kListTrailerFirstVersion && list->Version() <= kListTrailerLastVersion)
        list->Skip(kListTrailerSize);
}

}  // namespace

// Gives null for an empty record, the left-out type and a type outside the set, otherwise a block
// that the caller owns. For the two types refused the rest of the record is skipped, so the next
// block can still be read.
FncBlkDef* ReadLegacyBlock(pStreamR* device, bool renumberDIChannels, LegacyBlocksLeftOut* leftOut) {
    // A copy of the stream from before the block is opened, so that a wrong type can be told with
    // the place of the block itself.
    const pStreamR atBlock = *device;
    pStreamR b(device);
    if (b.IsEmpty()) return nullptr;
    const CommonPart common = ReadCommon(&b);
    b.NamePlace(common.name[0] ? std::string("the block \"") + common.name + "\"" : "a block without a name");
    const uint32_t legacyType = b.Type();
    if (legacyType == kLeftOutLegacyType || !IsLegacyBlockType(legacyType)) {
        // Its own records are stepped over: they are the left-out type's, or of no type known.
        b.SkipRest();
        if (legacyType == kLeftOutLegacyType)
            ++(*leftOut)[legacyType];
        else
            TellValueOutsideSet(atBlock, legacyType, legacyType, {"the block", common.name}, "the block type",
                                IsLegacyBlockType, kLegacyTypeSet);
        return nullptr;
    }
    FncBlkDef* block = BuildBlock(static_cast<BlockType>(legacyType), &b, common.name, device->Version(),
                                  renumberDIChannels);
    // Set after BuildBlock, so the stored values replace those of the constructors, such as the
    // word2 of 0xFFFFFFFF in an AI block or the m/sec format of a PIR block.
    block->word1 = common.word1;
    block->word2 = common.word2;
    block->reg = common.reg;
    block->flagB = common.flagB;
    ValueFormat format(common.units, common.formatIndex, common.min, common.max);
    block->valueFormat.Assign(format);
    // Cleared after Assign and before RebuildStates: a text block gets states made from its
    // entries, other blocks are left with none.
    block->valueFormat.states.clear();
    if (auto* txt = dynamic_cast<TXTFncBlkDef*>(block)) txt->RebuildStates();
    return block;
}

// A device is returned even when the record is empty, so ReadDevices compares the stream position
// to see whether one was there.
DeviceDef* ReadLegacyDevice(pStreamR* enclosing, uint8_t definitionFlag, LegacyBlocksLeftOut* leftOut) {
    if (enclosing->Version() >= kHeaderVersion) SkipExpected(enclosing, "a device's header");
    const pStreamR atDevice = *enclosing;
    pStreamR d = OpenExpected(enclosing, "a device");
    const int32_t v = d.Version();
    if (v < 105) d.Skip(8);
    int32_t address = 0;
    d.Read32(&address);
    // From version 105 the name takes 265 bytes in the record, before that 40; the array sizes are
    // the field lengths, so they must not change.
    char name[265] = {};
    if (v >= 105) {
        ReadFixedText(d, name);
    } else {
        char shortName[40] = {};
        ReadFixedText(d, shortName);
        CopyText(name, shortName);
    }
    // The damage within the device's record names it, and the block its blocks' records.
    d.NamePlace((name[0] ? std::string("the device \"") + name + "\" (address "
                         : "the device without a name (address ") +
                std::to_string(address) + ")");
    const int32_t hwType = static_cast<int32_t>(d.Type());
    // The record's type number is the hardware type. An empty record has none to judge.
    if (!d.IsEmpty())
        TellValueOutsideSet(atDevice, d.Type(), hwType, {"the device", name}, "the hardware type",
                            IsKnownHwType, kHwTypeSet);
    DeviceDef* device = CreateDefaultIODevice(hwType, name, address, definitionFlag);
    // Blocks that a default device comes with must go before the stored ones are added. Deleting
    // from the last to the first keeps the remaining positions valid.
    for (int32_t n = device->CountBlocks(63); n > 0; --n) device->DeleteBlock(n - 1);
    uint32_t blockCount = 0;
    d.Read32(&blockCount);
    for (uint32_t i = 0; i < blockCount && d.Remaining() >= kRecordHeaderSize; ++i) {
        const uint32_t before = d.Position();
        FncBlkDef* block = ReadLegacyBlock(&d, hwType == kHwDravik10, leftOut);
        if (block) device->AddReadBlock(BlockHandle(block));
        // A null block does not end the loop, since a left-out block has moved the position on; a
        // round that moved nothing does.
        if (d.Position() == before) break;
    }
    uint32_t ignoredCount = 0;
    d.Read32(&ignoredCount);
    for (uint32_t i = 0; i < ignoredCount && d.Remaining() >= kRecordHeaderSize; ++i)
        if (!d.SkipRecord()) break;
    d.Skip(4);
    device->GetHistorySettings()->Load(&d);
    if (v >= 102) SkipExpected(&d, "a device's point list");
    if (v >= 103) d.Skip(80);
    if (v >= 104) {
        // The notes are kept only as a full 8192 bytes; a shorter rest sets no attachment.
        uint8_t notes[8192];
        if (d.ReadBytes(notes, sizeof notes) == sizeof notes)
            device->SetAttachment("Notes", notes, sizeof notes, 0);
    }
    if (v >= 106) d.Skip(kDeviceTrailerSize);
    return device;
}

// The fields go into a temporary port of the stored kind, which is freed here; the caller owns the
// clone that is returned.
COMMPortDef* ReadLegacyPort(pStreamR* enclosing, COMMPortDefParent* parent) {
    const LegacyPort fields = ReadPortFields(enclosing);
    std::unique_ptr<CommPortDefImpl> port(CreateCommPortDef(fields.kind, parent));
    ApplyPort(fields, port.get());
    return CloneCommPortDef(port.get(), parent);
}

CommDef* ReadLegacyComm(pStreamR* enclosing, LegacyBlocksLeftOut* leftOut) {
    char name[256] = {};
    ReadNamedHeader(enclosing, name);
    auto* comm = new CommDefImpl(kPortSerial, 0, nullptr);
    comm->SetName(name);
    pStreamR c = OpenExpected(enclosing, "a comm channel");
    c.Skip(4);
    // The devices come ahead of the port in the record, so they must be read first.
    ReadDevices(&c, comm, 0, leftOut);
    std::unique_ptr<COMMPortDef> port(ReadLegacyPort(&c, comm));
    // The unique_ptr still owns the port after this call and frees it on return.
    if (port) comm->SetPortDef(port.get());
    return comm;
}

// count includes the internal channel made here for the controller's own device, so the loop over
// stored channels starts at 1: a count of 3 means two of them. The own device comes before these
// and gets address 0, whatever its record says.
ControllerDef* ReadLegacyController(pStreamR* enclosing, LegacyBlocksLeftOut* leftOut) {
    char name[64] = {};
    ReadNamedHeader(enclosing, name);
    ControllerDef* controller = CreateDefaultController(kModeRemote, 0, name);
    pStreamR c = OpenExpected(enclosing, "a controller");
    // 8 bytes, 64 bytes of text, u32, 8192 bytes of text and twice 64 bytes of text, none kept.
    c.Skip(8 + 64 + 4 + 8192 + 64 + 64);
    uint32_t count = 0;
    c.Read32(&count);
    DeviceDef* own = ReadLegacyDevice(&c, 1, leftOut);
    own->SetAddress(0);
    CommHandle internal(new CommDefImpl(kPortSerial, 1, kInternalCommChannel));
    controller->AddReadComm(internal);
    internal->InsertDevice(DeviceHandle(own), -1);
    for (uint32_t i = 1; i < count && c.Remaining() >= kRecordHeaderSize; ++i) {
        c.Skip(4);
        controller->AddReadComm(CommHandle(ReadLegacyComm(&c, leftOut)));
    }
    c.Skip(kControllerTrailerSize);
    return controller;
}

void ImportLegacyProject(pStreamR* top, ProjectData* data, ProjectParent* parent,
                         LegacyBlocksLeftOut* leftOut) {
    // This controller comes before those read from the file and takes the channels that belong to
    // none of them. The list shares it with this handle, so channels added later show up there
    // too.
    RefHolder<ControllerDef> defaults(CreateDefaultController(kModeLocal, 1, "DefaultController"));
    defaults->SetParent(parent);
    data->controllers.push_back(defaults);
    const int32_t v = top->Version();
    if (v < kHeaderVersion) {
        // The port's settings go to the new channel; the port read for them is not kept.
        const LegacyPort port = ReadPortFields(top);
        SkipExpected(top, "the port's names");
        top->Skip(4);
        auto* comm = new CommDefImpl(port.kind, 0, "comm");
        CommHandle handle(comm);
        ApplyPort(port, comm->GetPortDef());
        ReadDevices(top, comm, 0, leftOut);
        top->Skip(4);
        if (v >= 101) top->Skip(4);
        defaults->AddReadComm(handle);
    } else {
        SkipExpected(top, "the project's header");
        pStreamR list = OpenExpected(top, "the list of controllers and comm channels");
        uint32_t count = 0;
        list.Read32(&count);
        for (uint32_t i = 0; i < count && list.Remaining() >= 4; ++i) {
            uint32_t type = 0;
            list.Read32(&type);
            // Type 1 is a controller with its channels; any other value is read as a single
            // channel for the default controller.
            if (type == 1) {
                RefHolder<ControllerDef> controller(ReadLegacyController(&list, leftOut));
                controller->SetParent(parent);
                data->controllers.push_back(controller);
            } else {
                defaults->AddReadComm(CommHandle(ReadLegacyComm(&list, leftOut)));
            }
        }
        ReadListTrailer(&list);
    }
    // Neither text comes from the file: the version is a fixed mark and the title is left empty.
    CopyText(data->versionText, "43x");
    data->title[0] = 0;
}
