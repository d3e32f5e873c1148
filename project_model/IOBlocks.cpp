/*
 * Builds, loads, saves and links the I/O function blocks. A loading constructor lets IOFncBlkDef
 * read its part of the block record first, then opens the next child record for the fields of its
 * own type; Save writes the two parts in the same order. The two sides of a type therefore have to
 * handle the same fields in the same sequence, with version tests on the reading side for fields
 * that older records lack or hold in another form.
 */
#include "project_model/IOBlocks.h"

#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"

using namespace blockrec;

// The lowest set bit decides: mask 0x6 stops at bit 1, giving aiType 1 and that type's scale. A
// mask with no bit below kAITypeCount leaves aiType at 0 and the value format as the base class
// made it.
AIFncBlkDef::AIFncBlkDef(const char* n, int32_t ch, uint32_t mask)
    : IOFncBlkDef(kBlockAI, n, ch), typeMask(mask) {
    word2 = 0xFFFFFFFFu;
    for (int32_t i = 0; i < kAITypeCount; ++i) {
        if (mask & (1u << i)) {
            aiType = i;
            valueFormat.Assign(*AITypeScale(i));
            break;
        }
    }
}

// 4095 sets bits 0 to 11. The legacy reader builds its AI blocks this way and then reads the
// stored aiType and typeMask over these values.
AIFncBlkDef::AIFncBlkDef(const char* n, int32_t ch)
    : IOFncBlkDef(kBlockAI, n, ch), aiType(2), typeMask(4095) {
    word2 = 0xFFFFFFFFu;
}

AIFncBlkDef::AIFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&aiType);
    own.Read32(&typeMask);
    own.Read64(&value1);
    own.Read64(&value2);
    // Up to version 119 the input is a bare integer, which becomes the constant value while the
    // source stays kNoSource.
    if (own.Version() <= 119) {
        int32_t constant;
        if (own.Read32(&constant)) input.value = constant;
    } else {
        ReadInput(&own, &input);
    }
    // Records up to version 108 get bit 9 added: a stored mask 0x003 becomes 0x203.
    if (own.Version() <= 108) typeMask |= 0x200;
}

void AIFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1101, kVersion);
    w.WriteI32(aiType);
    w.WriteU32(typeMask);
    w.WriteDouble(value1);
    w.WriteDouble(value2);
    // Written in the whole form, which the loader expects above version 119, so kVersion must stay
    // above that.
    WriteInput(&w, input);
}

void AIFncBlkDef::GetInputPins(InputPinList* out) {
    // Emptied first, so a caller may pass a list it has used before.
    out->clear();
    AddPin(out, 2, 0.75, input);
}

void AIFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(input.source, oldName, newName);
}

void SourceOutputFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.5, source);
}

void SourceOutputFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(source, oldName, newName);
}

AOFncBlkDef::AOFncBlkDef(const char* n) : SourceOutputFncBlkDef(kBlockAO, n) {}

DOFncBlkDef::DOFncBlkDef(const char* n) : SourceOutputFncBlkDef(kBlockDO, n) {}

DSPFncBlkDef::DSPFncBlkDef(const char* n) : SourceOutputFncBlkDef(kBlockDSP, n) {}

DIFncBlkDef::DIFncBlkDef(const char* n, int32_t ch) : IOFncBlkDef(kBlockDI, n, ch) {}

AOFncBlkDef::AOFncBlkDef(pStreamR* blockRecord) : SourceOutputFncBlkDef(blockRecord) {
    // The source sits in the leaf type's own record, so it is read here and not in
    // SourceOutputFncBlkDef's constructor.
    pStreamR own(blockRecord);
    ReadName16(&own, source);
    own.Read64(&value1);
    own.Read64(&value2);
    if (own.Version() >= 113) own.Read32(&param);
}

void AOFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1102, kVersion);
    WriteName16(&w, source);
    w.WriteDouble(value1);
    w.WriteDouble(value2);
    w.WriteU32(param);
}

DOFncBlkDef::DOFncBlkDef(pStreamR* blockRecord) : SourceOutputFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadName16(&own, source);
}

void DOFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1104, kVersion);
    WriteName16(&w, source);
}

DSPFncBlkDef::DSPFncBlkDef(pStreamR* blockRecord) : SourceOutputFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadName16(&own, source);
}

void DSPFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1102, kVersion);  // written under AO's tag
    WriteName16(&w, source);
}

DIFncBlkDef::DIFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // Below version 103 param keeps its initial 1.
    if (own.Version() >= 103) own.Read32(&param);
}

void DIFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1103, kVersion);
    w.WriteU32(param);
}

PIRFncBlkDef::PIRFncBlkDef(const char* n) : IOFncBlkDef(kBlockPIR, n, -1) {
    word2 = 0xFFFFFFFFu;
    CopyField(valueFormat.units, "m/sec");
    valueFormat.formatIndex = 1;
    valueFormat.min = 0.0f;
    valueFormat.max = 100.0f;
}

PIRFncBlkDef::PIRFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    // The gate tests the block record's version, not the own record's.
    if (blockRecord->Version() < 102) return;
    // A block record below 102 does not get here and keeps the initial 5.0 and 0.1.
    pStreamR own(blockRecord);
    own.Read64(&value1);
    own.Read64(&value2);
}

void PIRFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1116, kVersion);
    w.WriteDouble(value1);
    w.WriteDouble(value2);
}

CIFncBlkDef::CIFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // The three fields are read without a version test; a field added later needs one, or older
    // records would be read past their end.
    own.Read32(&factor);
    ReadName16(&own, source);
    own.Read32(&param);
}

void CIFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1134, kVersion);
    w.WriteFloat(factor);
    WriteName16(&w, source);
    w.WriteU32(param);
}

void CIFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 2, 0.7, source);
}

void CIFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    RenamePlainSource(source, oldName, newName);
}

FIFncBlkDef::FIFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    own.Read32(&factor);
}

void FIFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1135, kVersion);
    w.WriteFloat(factor);
}

LCDADMINFncBlkDef::LCDADMINFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    ReadInput(&own, &input);
}

void LCDADMINFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1139, kVersion);
    WriteInput(&w, input);
}

void LCDADMINFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.5, input);
}

// The leading :: reaches the free function, which the member of the same name would otherwise
// hide.
void LCDADMINFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    ::RenameInputSource(input, oldName, newName);
}

LCDBRIGHTNESSFncBlkDef::LCDBRIGHTNESSFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {
    pStreamR own(blockRecord);
    // The order alone tells the two inputs apart, so it must match Save.
    ReadInput(&own, &input1);
    ReadInput(&own, &input2);
}

void LCDBRIGHTNESSFncBlkDef::Save(pStreamW* parent) {
    IOFncBlkDef::Save(parent);
    pStreamWChild w(parent, 1140, kVersion);
    WriteInput(&w, input1);
    WriteInput(&w, input2);
}

void LCDBRIGHTNESSFncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
    AddPin(out, 1, 0.3, input1);
    AddPin(out, 1, 0.6, input2);
}

void LCDBRIGHTNESSFncBlkDef::RenameInputSource(const char* oldName, const char* newName) {
    ::RenameInputSource(input1, oldName, newName);
    ::RenameInputSource(input2, oldName, newName);
}
