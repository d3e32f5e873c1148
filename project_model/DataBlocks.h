#pragma once
// Function blocks that carry data tables: text lists, lookup tables, clock and schedule tables,
// snapshots, e-mail; and the block of a type this system does not know.

#include <string>
#include <vector>

#include "project_model/FncBlkDef.h"
#include "tools/tools_src/NameList.h"

struct TextEntry {
    float value = 0.0f;
    char text[256] = {};
};

class TXTFncBlkDef : public FncBlkDef {
public:
    explicit TXTFncBlkDef(const char* name) : FncBlkDef(kBlockTXT, name) {}
    explicit TXTFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockTXT; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;
    // Rebuilds listText from the entries and the value format's states from listText.
    void RebuildStates();

    BlockInputRef input{kNoSource, 0.0, 1};
    std::vector<TextEntry> entries;
    char listText[8192] = {};
};

struct TablePoint {
    float x = 0.0f;
    float y = 0.0f;
};

class TBLFncBlkDef : public FncBlkDef {
public:
    explicit TBLFncBlkDef(const char* name) : FncBlkDef(kBlockTBL, name) {}
    explicit TBLFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockTBL; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    char source[16] = {};
    std::vector<TablePoint> points;
};

struct ClockEntry {
    uint8_t days[7] = {};
    uint8_t quarterHours[130] = {};
    uint8_t flag = 0;
    int32_t value1 = 0;
    int32_t value2 = 0;
};

class CLKFncBlkDef : public FncBlkDef {
public:
    explicit CLKFncBlkDef(const char* name) : FncBlkDef(kBlockCLK, name) {}
    explicit CLKFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockCLK; }
    void Save(pStreamW* parent) override;

    ClockEntry entries[7];
};

class SCHFncBlkDef : public FncBlkDef {
public:
    explicit SCHFncBlkDef(const char* name) : FncBlkDef(kBlockSCH, name) {}
    explicit SCHFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSCH; }
    void Save(pStreamW* parent) override;
    bool UsesRegister(int32_t reg) override;
    void GetRegisters(std::vector<uint32_t>* out, int32_t base) override;

    int32_t onMinute[7] = {};
    int32_t offMinute[7] = {};
};

class SNPFncBlkDef : public FncBlkDef {
public:
    explicit SNPFncBlkDef(const char* name) : FncBlkDef(kBlockSNP, name) {}
    explicit SNPFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSNP; }
    void Save(pStreamW* parent) override;
    bool UsesRegister(int32_t reg) override;
    void GetRegisters(std::vector<uint32_t>* out, int32_t base) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;
    // count x (point names + 6), in 64 bits.
    int64_t RegisterSpan() const;
    int32_t PointCount() const { return points ? points->Count() : 0; }

    uint32_t count = 10;
    RefHolder<NameList> points;  // null when no name list was read or set
    char trigger[16] = "--none--";
    uint32_t param = 0;
};

class EMFncBlkDef : public FncBlkDef {
public:
    explicit EMFncBlkDef(const char* name) : FncBlkDef(kBlockEM, name) {}
    explicit EMFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockEM; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    char recipients[256] = {};
    char subject[256] = {};
    char message[4046] = {};
    char trigger[16] = {};
    uint32_t param = 0;
};

// A block whose record type names no known type: it keeps the base fields and its type number.
class NEWUNKOWNFncBlkDef : public FncBlkDef {
public:
    NEWUNKOWNFncBlkDef(pStreamR* blockRecord, int32_t type) : FncBlkDef(blockRecord), type(type) {}
    // The number goes back into the record type when the block is saved; a switch over BlockType
    // has no case for it.
    BlockType GetType() override { return static_cast<BlockType>(type); }

    int32_t type;
};
