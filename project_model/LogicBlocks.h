/*
 * Declares the definitions of selector, test, gate and delay blocks, each holding references to
 * its inputs and a few stored values. A block is made either new from a name or from a block
 * record, and Save writes it under a parent stream. The shared pin methods work on the input
 * references, so an input added to a class also concerns its Save, GetInputPins and
 * RenameInputSource. SELD builds on SEL, while AND and OR share one gate class and differ just in
 * the type they report.
 */
#pragma once
// Selector, test, AND, OR and delay blocks; all write their own record under the tag 1117.

#include "project_model/FncBlkDef.h"

class SELFncBlkDef : public FncBlkDef {
public:
    explicit SELFncBlkDef(const char* name);
    explicit SELFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSEL; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1, input2;
    char select[16] = {};
    uint32_t param = 0;

protected:
    // Takes the type as a value because a virtual GetType call made while a base constructor runs
    // would not reach the override in SELD.
    SELFncBlkDef(BlockType type, const char* name);
    // Hands the record to FncBlkDef and itself reads nothing into input1, input2, select or param;
    // that is left to the derived constructor. The type is ignored and merely sets this overload
    // apart from the public one.
    explicit SELFncBlkDef(BlockType type, pStreamR* blockRecord) : FncBlkDef(blockRecord) { (void)type; }
    // The fields both selectors write first in their own record.
    void WriteSelection(pStreamW* own);
};

class SELDFncBlkDef : public SELFncBlkDef {
public:
    explicit SELDFncBlkDef(const char* name) : SELFncBlkDef(kBlockSELD, name) {}
    explicit SELDFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSELD; }
    void Save(pStreamW* parent) override;

    uint32_t param2 = 0;
};

class TSTFncBlkDef : public FncBlkDef {
public:
    explicit TSTFncBlkDef(const char* name);
    explicit TSTFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockTST; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1, input2, input3, input4, input5, input6;
    uint32_t param = 0;
};

// AND (type 20) and OR (type 21).
class GateFncBlkDef : public FncBlkDef {
public:
    GateFncBlkDef(BlockType type, const char* name);
    explicit GateFncBlkDef(pStreamR* blockRecord);
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // Both gate inputs start from explicit values instead of the defaults of BlockInputRef, as
    // does input1 of the delay block.
    BlockInputRef input1{kNoSource, 0.0, 1};
    BlockInputRef input2{kNoSource, 0.0, 1};
    uint32_t param = 0;
};

class ANDFncBlkDef : public GateFncBlkDef {
public:
    explicit ANDFncBlkDef(const char* name) : GateFncBlkDef(kBlockAND, name) {}
    explicit ANDFncBlkDef(pStreamR* blockRecord) : GateFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockAND; }
};

class ORFncBlkDef : public GateFncBlkDef {
public:
    explicit ORFncBlkDef(const char* name) : GateFncBlkDef(kBlockOR, name) {}
    explicit ORFncBlkDef(pStreamR* blockRecord) : GateFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockOR; }
};

class DLYFncBlkDef : public FncBlkDef {
public:
    explicit DLYFncBlkDef(const char* name);
    explicit DLYFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockDLY; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1{kNoSource, 0.0, 1};
    BlockInputRef input2, input3;
    uint32_t param = 0;
};
