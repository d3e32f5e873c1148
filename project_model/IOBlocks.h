/*
 * Declares the data that the I/O blocks add to IOFncBlkDef, with the values a new block starts
 * from. A block is built either from a name or from a block record, and the initial values also
 * serve for fields that an older record does not hold. Blocks that take a value from another block
 * override GetInputPins and RenameInputSource; DI, PIR and FI do not.
 */
#pragma once
// Function blocks bound to physical inputs and outputs.

#include "project_model/FncBlkDef.h"

// aiType is the index of one type, typeMask has a bit for each type. The constructor that takes a
// mask derives the first from the second, but loading reads the two separately.
class AIFncBlkDef : public IOFncBlkDef {
public:
    // aiType and value format from the lowest set bit of typeMask among bits 0..14.
    AIFncBlkDef(const char* name, int32_t channel, uint32_t typeMask);
    // With an empty mask no bit is found, so aiType stays 0 and the value format is the base one.
    explicit AIFncBlkDef(const char* name) : AIFncBlkDef(name, 0, 0u) {}
    // Legacy import form: aiType 2, typeMask 4095, base value format.
    AIFncBlkDef(const char* name, int32_t channel);
    explicit AIFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockAI; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    int32_t aiType = 0;
    uint32_t typeMask = 0;
    double value1 = 0.0;
    double value2 = 100.0;
    BlockInputRef input{kNoSource, 0.0, 0};
};

// AO, DO and DSP: an output with one plain source field.
class SourceOutputFncBlkDef : public IOFncBlkDef {
public:
    SourceOutputFncBlkDef(BlockType type, const char* name) : IOFncBlkDef(type, name) {}
    // Reads the base part alone; the leaf type's constructor fills source from its own record.
    explicit SourceOutputFncBlkDef(pStreamR* blockRecord) : IOFncBlkDef(blockRecord) {}
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    char source[16] = {};
};

class AOFncBlkDef : public SourceOutputFncBlkDef {
public:
    explicit AOFncBlkDef(const char* name);
    explicit AOFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockAO; }
    void Save(pStreamW* parent) override;

    double value1 = 0.0;
    double value2 = 0.0;
    // Read from version 113 on; older records leave it 0.
    uint32_t param = 0;
};

class DOFncBlkDef : public SourceOutputFncBlkDef {
public:
    explicit DOFncBlkDef(const char* name);
    explicit DOFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockDO; }
    void Save(pStreamW* parent) override;
};

class DSPFncBlkDef : public SourceOutputFncBlkDef {
public:
    explicit DSPFncBlkDef(const char* name);
    explicit DSPFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockDSP; }
    void Save(pStreamW* parent) override;
};

class DIFncBlkDef : public IOFncBlkDef {
public:
    explicit DIFncBlkDef(const char* name, int32_t channel = 0);
    explicit DIFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockDI; }
    void Save(pStreamW* parent) override;

    // A record below version 103 leaves this 1, whereas the legacy reader sets 0 before its own
    // version test.
    uint32_t param = 1;
};

class PIRFncBlkDef : public IOFncBlkDef {
public:
    explicit PIRFncBlkDef(const char* name);
    explicit PIRFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockPIR; }
    void Save(pStreamW* parent) override;

    // These two values hold for a new block and for a block record below version 102.
    double value1 = 5.0;
    double value2 = 0.1;
};

class CIFncBlkDef : public IOFncBlkDef {
public:
    explicit CIFncBlkDef(const char* name) : IOFncBlkDef(kBlockCI, name) {}
    explicit CIFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockCI; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    float factor = 1.0f;
    char source[16] = {};
    uint32_t param = 0;
};

class FIFncBlkDef : public IOFncBlkDef {
public:
    explicit FIFncBlkDef(const char* name) : IOFncBlkDef(kBlockFI, name) {}
    explicit FIFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockFI; }
    void Save(pStreamW* parent) override;

    float factor = 1.0f;
};

class LCDADMINFncBlkDef : public IOFncBlkDef {
public:
    explicit LCDADMINFncBlkDef(const char* name) : IOFncBlkDef(kBlockAdmin, name) {}
    explicit LCDADMINFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockAdmin; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // Starts with no source and the constant 0.0. A rename passes the whole input on, unlike the
    // AI block, which passes just the source text.
    BlockInputRef input{kNoSource, 0.0, 1};
};

class LCDBRIGHTNESSFncBlkDef : public IOFncBlkDef {
public:
    explicit LCDBRIGHTNESSFncBlkDef(const char* name) : IOFncBlkDef(kBlockLBR, name) {}
    explicit LCDBRIGHTNESSFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockLBR; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // Each input has its own pin, and a rename is tried on both, as one block may feed the two.
    BlockInputRef input1;
    BlockInputRef input2;
};
