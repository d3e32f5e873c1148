/*
 * Each block class here derives from FncBlkDef and has two ways to come into being: by name, with
 * the defaults given here or in the constructor, or from a block record. After that it serves the
 * same virtual calls: Save, GetInputPins and RenameInputSource. The fields are public and are the
 * block's whole own state; the defaults given with them also stand in for fields that an older
 * record lacks.
 */
#pragma once
// Function blocks that compute: formulas, PID, pulse-width, level detector, pulse, counter, scan and
// staging blocks.

#include <string>
#include <vector>

#include "project_model/FncBlkDef.h"

// FX (type 7) and, through FXDFncBlkDef, FX of type 31.
class FXFncBlkDef : public FncBlkDef {
public:
    explicit FXFncBlkDef(const char* name) : FncBlkDef(kBlockFX, name) {}
    explicit FXFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockFX; }
    bool IsSettable() override { return settable != 0; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;
    // False, with the formula as it was and `error` telling the length, for a text longer than the
    // formula field keeps: a cut formula would compute something else.
    bool SetFormula(const char* text, std::string* error = nullptr);

    // Wrapped in a struct because a vector cannot hold plain arrays as elements. The text has room
    // for 15 characters and the closing zero.
    struct InputName {
        char text[16];
    };
    // Empty until GetInputPins has run, and out of date after SetFormula or RenameInputSource,
    // which change the formula without rebuilding this list.
    std::vector<InputName> inputNames;  // derived by GetInputPins
    char formula[1024] = {};
    uint8_t settable = 0;

protected:
    // Lets the derived class pass its own block type to the base while it shares everything else.
    FXFncBlkDef(BlockType type, const char* name) : FncBlkDef(type, name) {}
    void SaveOwn(pStreamW* parent, uint32_t tag);
};

// Differs from FXFncBlkDef only in its type number and in the tag of its record. Reading, pins,
// renaming and the formula limit are inherited.
class FXDFncBlkDef : public FXFncBlkDef {
public:
    explicit FXDFncBlkDef(const char* name) : FXFncBlkDef(kBlockFXD, name) {}
    explicit FXDFncBlkDef(pStreamR* blockRecord) : FXFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockFXD; }
    void Save(pStreamW* parent) override;
};

class PIDFncBlkDef : public FncBlkDef {
public:
    explicit PIDFncBlkDef(const char* name);
    explicit PIDFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockPID; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // The numbering is not the file order: input7 is stored last, behind flag.
    BlockInputRef input1, input2, input3, input4, input5, input6, input7, input8, input9, input10;
    // Records before version 104 do not hold param, factor and flag, so these defaults are what
    // such a block works with.
    int32_t param = 0;
    float factor = 0.0f;
    uint8_t flag = 1;
};

// PWM (type 9): the second input carries a kind.
class PWMFncBlkDef : public FncBlkDef {
public:
    explicit PWMFncBlkDef(const char* name);
    explicit PWMFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockPWM; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1, input2;
    uint32_t param = 0;
};

class LVDFncBlkDef : public FncBlkDef {
public:
    explicit LVDFncBlkDef(const char* name);
    explicit LVDFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockLVD; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1, input2;
    uint32_t param = 0;
};

class PULFncBlkDef : public FncBlkDef {
public:
    explicit PULFncBlkDef(const char* name);
    explicit PULFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockPUL; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // The order of the members is not the order in the file, where input2 comes before both
    // parameters.
    BlockInputRef input1;
    uint32_t param1 = 0;
    uint32_t param2 = 0;
    BlockInputRef input2;
};

// Its inputs are source names only, so an input without a name has no constant to fall back on,
// unlike a BlockInputRef, which carries a value too.
class CTRFncBlkDef : public FncBlkDef {
public:
    explicit CTRFncBlkDef(const char* name) : FncBlkDef(kBlockCTR, name) {}
    explicit CTRFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockCTR; }
    bool IsSettable() override { return settable != 0; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    char input1[16] = {};
    uint32_t param1 = 0;
    char input2[16] = {};
    uint32_t param2 = 0;
    uint8_t settable = 0;
};

class SCANFncBlkDef : public FncBlkDef {
public:
    explicit SCANFncBlkDef(const char* name) : FncBlkDef(kBlockSCAN, name) {}
    explicit SCANFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSCAN; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    // These starting values also serve blocks read from records before version 108, which store
    // input1 alone.
    BlockInputRef input1{kNoSource, 0.0, 1};
    BlockInputRef input2{kNoSource, 1.0, 0};
    BlockInputRef input3{kNoSource, 2.0, 0};
};

class STAFncBlkDef : public FncBlkDef {
public:
    explicit STAFncBlkDef(const char* name) : FncBlkDef(kBlockSTA, name) {}
    explicit STAFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSTA; }
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;

    BlockInputRef input1, input2, input3, input4, input5, input6;
    // Index i in stageInputA, stageInputB and stageFlags belongs to the same stage. The 16 is
    // repeated in the loops of the code and fixes the record layout, so it cannot change alone.
    BlockInputRef stageInputA[16];
    BlockInputRef stageInputB[16];
    uint8_t stageFlags[16] = {};
    // A plain source name of at most 15 characters, present in records from version 122 on.
    char trigger[16] = {};
    uint32_t param = 0;
};

// Reads a 1003 input and, when the own record is of version 110 or later, its 1006 kind (else kind 2).
void ReadInputWithKind(pStreamR* own, BlockInputRef* input);
// The counterpart of ReadInputWithKind; the two have to be used for the same inputs in a block's
// constructor and Save.
void WriteInputWithKind(pStreamW* own, const BlockInputRef& input);
