/*
 * Holds the state every function block shares and moves it to and from versioned nested records. A
 * block is saved by wrapping it in its block record, into which the base class writes first and
 * the derived classes append; the loading constructors walk the same cursor in the same order, so
 * a change to one side needs the same change on the other. Type numbers index two parallel tables
 * through range-checked lookups, because a block may keep a number that no table row covers. The
 * remaining functions rename input sources, find names in text and build pin lists that point into
 * the block.
 */
#include "project_model/FncBlkDef.h"

#include <cstring>

#include "project_model/ModelClock.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/TextUtils.h"
#include "tools/tools_src/vlString.h"

namespace {

constexpr uint32_t kBaseRecord = 1007;
constexpr uint32_t kNameRecord = 1001;
constexpr uint32_t kUnitsRecord = 1002;
constexpr uint32_t kInputRecord = 1003;
constexpr uint32_t kKindRecord = 1006;
constexpr uint32_t kChannelRecord = 1008;

void ReadTextRecord(pStreamR* parent, std::string* out) {
    vlString text(parent);
    *out = text.Text();
}

}  // namespace

// Indexed by type number, so the rows must stay in enumerator order. Names are not unique: types
// 17 and 18 are both SEL, 7 and 31 both FX, so a name alone does not give back its type.
const char* const BlockTypeTable[kBlockTypeCount + 1] = {
    "NULL", "AI",  "AO",   "DI",  "DO",  "AV",  "DV",  "FX", "PID", "PWM", "LVD", "PUL",   "CTR", "SYS",
    "RAV",  "RDV", "PIR",  "SEL", "SEL", "TST", "AND", "OR", "DLY", "TBL", "DSP", "CLK",   "SNP", "WV",
    "WFV",  "TXT", "SCAN", "FX",  "RTC", "SCH", "CI",  "FI", "WAV", "WDV", "EM",  "Admin", "LBR", "STA",
};

// Same indexing as the names. Type 14 (RAV), for example, has 0x58: remote 0x40, settable 0x10 and
// analog 0x08.
const uint32_t BlockTypeFlags[kBlockTypeCount + 1] = {
    0x00, 0x09, 0x0A, 0x05, 0x06, 0x18, 0x14, 0x18, 0x08, 0x04, 0x04, 0x04, 0x18, 0x08,
    0x58, 0x54, 0x09, 0x08, 0x04, 0x04, 0x04, 0x04, 0x04, 0x08, 0x0A, 0x04, 0x18, 0x08,
    0x08, 0x38, 0x04, 0x14, 0x08, 0x04, 0x09, 0x09, 0x08, 0x04, 0x08, 0x06, 0x0A, 0x08,
};

// The parameter is 64 bits wide so that a large number is tested before it is narrowed. 0 and 41
// are accepted; -1 and 42 give an empty result.
std::optional<BlockType> KnownBlockType(int64_t number) {
    if (number < kBlockNull || number > kBlockTypeCount) return std::nullopt;
    return static_cast<BlockType>(number);
}

const char* BlockTypeName(BlockType type) {
    return KnownBlockType(type) ? BlockTypeTable[type] : "";
}

uint32_t BlockTypeFlagsOf(BlockType type) {
    return KnownBlockType(type) ? BlockTypeFlags[type] : 0;
}

BlockInputRef::BlockInputRef(const char* s, double v, uint8_t c, int32_t k)
    : value(v), connected(c), kind(k) {
    CopyField(source, s);
}

// The type comes in as an argument because GetType is pure virtual and cannot be called while the
// base is being constructed.
FncBlkDef::FncBlkDef(BlockType type, const char* blockName) {
    CopyField(name, blockName);
    blockId = DrawBlockId();
    valueFormat.max = (BlockTypeFlagsOf(type) & kBlkDigital) ? 1.0f : 100.0f;
}

// The OVDef part must be read first, since it comes before the base record at the same cursor.
// Afterwards the cursor stands at whatever the derived class wrote next.
FncBlkDef::FncBlkDef(pStreamR* blockRecord) {
    LoadOVDef(blockRecord);
    pStreamR r(blockRecord);
    blockrec::ReadName16(&r, name);
    r.Read32(&reg);
    {
        pStreamR units(&r);
        ReadFixedText(units, valueFormat.units);
        units.Read32(&valueFormat.formatIndex);
        units.Read32(&valueFormat.min);
        units.Read32(&valueFormat.max);
    }
    r.Read32(&word1);
    r.Read32(&word2);
    const int32_t v = r.Version();
    if (v >= 101) r.Read8(&flagA);
    if (v >= 105) r.Read8(&flagB);
    if (v >= 114) {
        // The name is passed along here, so it has to be read before this field.
        ReadSetField(r, &regMode, {"the block", name}, "the register mode", IsKnownRegisterMode,
                     "0 (one register) or 1 (two)");
        ReadTextRecord(&r, &text1);
    }
    if (v >= 115) r.Read8(&flagC);
    // Records before version 119 carry no id, so the block draws a new one.
    if (v >= 119)
        r.Read32(&blockId);
    else
        blockId = DrawBlockId();
    if (v >= 121) {
        r.Read8(&flagD);
        r.Read8(&flagE);
    }
    if (v >= 122) ReadTextRecord(&r, &text2);
}

void FncBlkDef::Save(pStreamW* parent) {
    SaveOVDef(parent);
    pStreamWChild w(parent, kBaseRecord, blockrec::kVersion);
    blockrec::WriteName16(&w, name);
    w.WriteI32(reg);
    {
        pStreamWChild units(&w, kUnitsRecord, blockrec::kVersion);
        units.WriteBytes(valueFormat.units, 16);
        units.WriteI32(valueFormat.formatIndex);
        units.WriteFloat(valueFormat.min);
        units.WriteFloat(valueFormat.max);
    }
    w.WriteU32(word1);
    w.WriteU32(word2);
    w.WriteU8(flagA);
    w.WriteU8(flagB);
    w.WriteU32(regMode);
    vlString(text1.c_str()).Write(&w);
    w.WriteU8(flagC);
    w.WriteU32(blockId);
    w.WriteU8(flagD);
    w.WriteU8(flagE);
    vlString(text2.c_str()).Write(&w);
}

void FncBlkDef::SetRemoteTarget(PointAddress, PointAddress) {}

bool FncBlkDef::IsSettable() {
    return (TypeFlags() & kBlkSettable) != 0;
}

bool FncBlkDef::IsDigital() {
    return (TypeFlags() & kBlkDigital) != 0;
}

// Any negative reg, kNoRegister included, occupies nothing. With reg 40 and regMode 1 the answer
// is true for 40 and 41. The INT32_MAX test keeps reg + 1 from overflowing.
bool FncBlkDef::UsesRegister(int32_t r) {
    if (reg < 0) return false;
    if (r == reg) return true;
    return regMode == 1 && reg < INT32_MAX && r == reg + 1;
}

// Counts from the caller's base and not from reg: base 40 gives 40, plus 41 when regMode is 1.
void FncBlkDef::GetRegisters(std::vector<uint32_t>* out, int32_t base) {
    out->clear();
    out->push_back(static_cast<uint32_t>(base));
    if (regMode == 1) out->push_back(static_cast<uint32_t>(base) + 1);
}

void FncBlkDef::GetInputPins(InputPinList* out) {
    out->clear();
}

void FncBlkDef::RenameInputSource(const char*, const char*) {}

IOFncBlkDef::IOFncBlkDef(pStreamR* blockRecord) : FncBlkDef(blockRecord) {
    pStreamR r(blockRecord);
    r.Read32(&channel);
}

void IOFncBlkDef::Save(pStreamW* parent) {
    FncBlkDef::Save(parent);
    pStreamWChild w(parent, kChannelRecord, blockrec::kVersion);
    w.WriteI32(channel);
}

// Type 3 is written as record 1103, and a type of -1 wraps around to 1099.
void SaveFncBlkRecord(pStreamW* parent, FncBlkDef* block) {
    // Unsigned arithmetic brings an unknown type back to the record type it was read from, whatever it was.
    pStreamWChild w(parent, static_cast<uint32_t>(block->GetType()) + 1100u, blockrec::kVersion);
    block->Save(&w);
}

// Only the source text changes; connected keeps its value even when a blank name turns the source
// into kNoSource.
void RenameInputSource(BlockInputRef& input, const char* oldName, const char* newName) {
    if (!EqualsNoCase(input.source, oldName)) return;
    if (IsBlankText(newName))
        CopyField(input.source, kNoSource);
    else
        CopyField(input.source, newName);
}

void RenamePlainSource(char (&source)[16], const char* oldName, const char* newName) {
    if (!EqualsNoCase(source, oldName)) return;
    CopyField(source, newName);
}

void RenameInputSources(std::initializer_list<BlockInputRef*> inputs, const char* oldName,
                        const char* newName) {
    for (BlockInputRef* input : inputs) RenameInputSource(*input, oldName, newName);
}

namespace {

// Decides where a name ends for FindWholeWord. '#' counts as part of a name, so a match next to
// one is not a whole word.
bool IsIdentChar(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '#';
}

}  // namespace

const char* FindWholeWord(const char* text, const char* word) {
    if (!text || !word || !*word) return nullptr;
    const size_t n = std::strlen(word);
    const char* start = text;
    while (const char* p = FindTextNoCase(start, word)) {
        // The match is only the front of a longer name, so the rest of that name is skipped.
        // Looking for AI1 in "AI10 AI1" passes over AI10 and returns the second name.
        if (IsIdentChar(p[n])) {
            start = p + n;
            while (IsIdentChar(*start)) ++start;
            continue;
        }
        // Testing p == start first keeps p[-1] from reading before the beginning of the text. In
        // "XAI1" the X rejects the match for AI1.
        if (p == start || !IsIdentChar(p[-1])) return p;
        start = p + n;
    }
    return nullptr;
}

namespace blockrec {

void WriteName16(pStreamW* parent, const char* text) {
    // The zeroed local field gives the record 16 full bytes to write, however short the text is.
    char field[16] = {};
    CopyField(field, text);
    pStreamWChild w(parent, kNameRecord, kVersion);
    w.WriteBytes(field, 16);
}

void ReadName16(pStreamR* parent, char (&field)[16]) {
    pStreamR r(parent);
    ReadFixedText(r, field);
}

void WriteInput(pStreamW* parent, const BlockInputRef& input) {
    pStreamWChild w(parent, kInputRecord, kVersion);
    WriteName16(&w, input.source);
    // The value is narrowed to a float, so a double such as 0.1 comes back slightly changed.
    w.WriteFloat(static_cast<float>(input.value));
    w.WriteU8(input.connected);
    w.WriteU8(input.auxFlag);
}

void ReadInput(pStreamR* parent, BlockInputRef* input) {
    pStreamR r(parent);
    if (r.IsEmpty()) return;
    ReadName16(&r, input->source);
    // The input record's own version sets the width: 4 bytes from 116 on, 8 before. Reading the
    // wrong width would shift the flags that follow. A failed read keeps the old value.
    if (r.Version() >= 116) {
        float v;
        if (r.Read32(&v)) input->value = v;
    } else {
        double v;
        if (r.Read64(&v)) input->value = v;
    }
    r.Read8(&input->connected);
    if (r.Version() >= 105) r.Read8(&input->auxFlag);
}

void WriteKind(pStreamW* parent, const BlockInputRef& input) {
    pStreamWChild w(parent, kKindRecord, kVersion);
    w.WriteI32(input.kind);
}

void ReadKind(pStreamR* parent, BlockInputRef* input) {
    pStreamR r(parent);
    r.Read32(&input->kind);
}

void ReadLegacyInput(pStreamR* parent, BlockInputRef* input) {
    pStreamR r(parent);
    if (r.IsEmpty()) return;
    ReadFixedText(r, input->source);
    // This layout has no connected flag to read, so a record that is present counts as connected.
    input->connected = 1;
}

void AddPin(InputPinList* out, int32_t kind, double position, const BlockInputRef& input) {
    if (input.connected) AddPin(out, kind, position, input.source);
}

void AddPin(InputPinList* out, int32_t kind, double position, const char* source) {
    if (!source || source[0] == 0) return;
    auto pin = MakeRef<InputPin>();
    pin->kind = kind;
    pin->position = position;
    // The pin borrows the text, so it must not be used after the block is gone, and a later rename
    // shows through it.
    pin->source = source;
    out->push_back(pin);
}

void SetPins(InputPinList* out, std::initializer_list<PinRow> rows) {
    out->clear();
    // PinRow has already turned an unconnected input into a null source, so AddPin's check for an
    // empty source drops both kinds of unused row.
    for (const PinRow& row : rows) AddPin(out, row.kind, row.position, row.source);
}

}  // namespace blockrec
