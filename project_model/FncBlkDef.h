#pragma once
// The function block base: the block type tables, the fields and record every block shares, the
// shared sub-records (input reference, input kind, I/O channel), input pins, the rename rule, and the
// factory that turns a block record back into a block.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "project_model/OVDef.h"
#include "project_model/ValueFormat.h"
#include "tools/tools_src/RefHolder.h"

class pStreamW;
class pStreamR;

// Flags of a block type.
enum BlockTypeFlag : uint32_t {
    kBlkInput = 0x01,
    kBlkOutput = 0x02,
    kBlkDigital = 0x04,
    kBlkAnalog = 0x08,
    kBlkSettable = 0x10,
    kBlkText = 0x20,
    kBlkRemote = 0x40,
};

// Block types: the number a block's record (1100 + type), its image entry and its simulation go by.
enum BlockType : int32_t {
    kBlockNull = 0,
    kBlockAI = 1,
    kBlockAO = 2,
    kBlockDI = 3,
    kBlockDO = 4,
    kBlockAV = 5,
    kBlockDV = 6,
    kBlockFX = 7,
    kBlockPID = 8,
    kBlockPWM = 9,
    kBlockLVD = 10,
    kBlockPUL = 11,
    kBlockCTR = 12,
    kBlockSYS = 13,
    kBlockRAV = 14,
    kBlockRDV = 15,
    kBlockPIR = 16,
    kBlockSEL = 17,
    kBlockSELD = 18,
    kBlockTST = 19,
    kBlockAND = 20,
    kBlockOR = 21,
    kBlockDLY = 22,
    kBlockTBL = 23,
    kBlockDSP = 24,
    kBlockCLK = 25,
    kBlockSNP = 26,
    kBlockWV = 27,
    kBlockWFV = 28,
    kBlockTXT = 29,
    kBlockSCAN = 30,
    kBlockFXD = 31,
    kBlockRTC = 32,
    kBlockSCH = 33,
    kBlockCI = 34,
    kBlockFI = 35,
    kBlockWAV = 36,
    kBlockWDV = 37,
    kBlockEM = 38,
    kBlockAdmin = 39,
    kBlockLBR = 40,
    kBlockSTA = 41,
};

constexpr int32_t kBlockTypeCount = kBlockSTA;

// True when a table indexed by type - 1 has exactly one row for each type 1..41, in type order.
template <typename Row, size_t N>
constexpr bool HasARowPerTypeInOrder(const Row (&rows)[N]) {
    if (N != kBlockTypeCount) return false;
    for (int32_t t = 1; t <= kBlockTypeCount; ++t)
        if (rows[t - 1].type != t) return false;
    return true;
}
// The type a number read from a file, an image or a peer names (0..41); empty for any other number.
std::optional<BlockType> KnownBlockType(int64_t number);
// Short names and flags by type 0..41 (0 is "NULL" with flags 0).
extern const char* const BlockTypeTable[kBlockTypeCount + 1];
extern const uint32_t BlockTypeFlags[kBlockTypeCount + 1];
// Range-checked forms: "" and 0 for the number an unknown block keeps.
const char* BlockTypeName(BlockType type);
uint32_t BlockTypeFlagsOf(BlockType type);

constexpr bool IsKnownRegisterMode(int64_t mode) {
    return mode == 0 || mode == 1;
}

// The register value that means "no register".
constexpr int32_t kNoRegister = static_cast<int32_t>(0x80000002u);
// Constants at or below this mean "no value".
constexpr double kNoInputValue = -1e36;

// The source an input names when it has none.
inline constexpr char kNoSource[] = "--none--";

// An input of a block that names its source block.
struct BlockInputRef {
    char source[16] = {};  // kNoSource is the placeholder for no source
    double value = 0.0;
    uint8_t connected = 0;
    uint8_t auxFlag = 0;
    int32_t kind = 2;  // stored only for the inputs with kind

    BlockInputRef() = default;
    BlockInputRef(const char* source, double value, uint8_t connected, int32_t kind = 2);
};

// One pin of the drawn block symbol.
struct InputPin {
    int32_t kind = 0;
    double position = 0.0;
    const char* source = nullptr;  // points into the block
};
using InputPinList = std::vector<RefHolder<InputPin>>;

class FncBlkDef : public OVDef {
public:
    // A new block: defaults, a fresh block id, max from the type's digital flag.
    FncBlkDef(BlockType type, const char* name);
    // Reads records 3000 and 1007 from the block record's cursor.
    explicit FncBlkDef(pStreamR* blockRecord);
    ~FncBlkDef() override = default;

    const char* GetName() override { return name; }
    int32_t GetDefKind() override { return kDefBlock; }
    virtual void SetRemoteTarget(PointAddress oldAddress, PointAddress newAddress);
    // A known type, or for a block of unknown type the number it was read with (no enumerator).
    virtual BlockType GetType() = 0;
    virtual bool IsSettable();
    virtual bool IsDigital();
    virtual bool UsesRegister(int32_t reg);
    virtual void GetRegisters(std::vector<uint32_t>* out, int32_t base);
    virtual void GetInputPins(InputPinList* out);
    // Writes records 3000 and 1007 (then, in the classes, 1008 and the own record) into `parent`.
    virtual void Save(pStreamW* parent);
    virtual void RenameInputSource(const char* oldName, const char* newName);
    virtual int32_t Reserved13(int32_t) { return 0; }

    // The flags of this block's type.
    uint32_t TypeFlags() { return BlockTypeFlagsOf(GetType()); }
    FncBlkDefParent* GetParent() const { return parent; }
    void SetParent(FncBlkDefParent* p) { parent = p; }

    uint32_t word1 = 0;
    uint32_t word2 = 0;
    char name[16] = {};
    int32_t reg = kNoRegister;  // `register`: first device register the block occupies
    uint8_t flagA = 0;
    ValueFormat valueFormat;
    uint8_t flagB = 0;
    uint8_t flagC = 0;
    uint8_t flagD = 0;
    uint8_t flagE = 0;
    uint32_t blockId = 0;
    std::string text2;
    uint32_t regMode = 0;  // 1: two consecutive registers, 0: one
    std::string text1;
    FncBlkDefParent* parent = nullptr;
};

// A block bound to a physical I/O channel; writes record 1008 before its own record.
class IOFncBlkDef : public FncBlkDef {
public:
    IOFncBlkDef(BlockType type, const char* name, int32_t channel = 0)
        : FncBlkDef(type, name), channel(channel) {}
    explicit IOFncBlkDef(pStreamR* blockRecord);
    void Save(pStreamW* parent) override;

    int32_t channel = 0;
};

// Reads a block record at the parent's cursor: the class of its record type (1101..1141), or a block of
// unknown type for any other record type. Null when no record is there. The caller owns the block.
FncBlkDef* CreateFncBlkDef(pStreamR* parent);
// A new block of a known type (1..41) with the class's defaults; null for kBlockNull.
FncBlkDef* CreateNewFncBlkDef(BlockType type, const char* name);
// The record type a block of `type` keeps its own fields in, as its writer writes it: the last record
// in its block record. A few types share one (their fields are alike); a type no class stands for keeps
// them in a record of its own block record type.
uint32_t OwnRecordTypeOf(int64_t type);
// Writes `block` wrapped in its block record (type 1100 + block type, version 126).
void SaveFncBlkRecord(pStreamW* parent, FncBlkDef* block);

// The shared rename rule: a source equal to oldName (ASCII case folded) takes newName cut to 15
// characters, or kNoSource when newName is blank.
void RenameInputSource(BlockInputRef& input, const char* oldName, const char* newName);
// The plain-copy rule: the same comparison, newName copied as it is (a blank name leaves the field blank).
void RenamePlainSource(char (&source)[16], const char* oldName, const char* newName);
// The shared rename rule over each of `inputs`.
void RenameInputSources(std::initializer_list<BlockInputRef*> inputs, const char* oldName,
                        const char* newName);
// The first whole-word occurrence of `word` in `text`, letter case ignored; null when none.
const char* FindWholeWord(const char* text, const char* word);

// Block record helpers shared by the type classes.
namespace blockrec {
constexpr uint32_t kVersion = 126;
// Record 1001 {16 raw bytes}.
void WriteName16(pStreamW* parent, const char* text);
void ReadName16(pStreamR* parent, char (&field)[16]);
// Record 1003 (an input without its kind).
void WriteInput(pStreamW* parent, const BlockInputRef& input);
void ReadInput(pStreamR* parent, BlockInputRef* input);
// Record 1006 {i32 kind}.
void WriteKind(pStreamW* parent, const BlockInputRef& input);
void ReadKind(pStreamR* parent, BlockInputRef* input);
// An input stored before version 104: a child record whose first 16 bytes are its source; connected.
void ReadLegacyInput(pStreamR* parent, BlockInputRef* input);
// Pins: an input in use (connected, source not empty), or a plain source field that is not empty.
void AddPin(InputPinList* out, int32_t kind, double position, const BlockInputRef& input);
void AddPin(InputPinList* out, int32_t kind, double position, const char* source);
// One row of a block's pin table: an input, or a plain source field, with its pin's kind and position.
struct PinRow {
    PinRow(int32_t kind, double position, const BlockInputRef& input)
        : kind(kind), position(position), source(input.connected ? input.source : nullptr) {}
    PinRow(int32_t kind, double position, const char* source)
        : kind(kind), position(position), source(source) {}
    int32_t kind;
    double position;
    const char* source;  // null or empty: no pin
};
// Builds the pin list anew: a pin for each row in use, in table order.
void SetPins(InputPinList* out, std::initializer_list<PinRow> rows);
}  // namespace blockrec
