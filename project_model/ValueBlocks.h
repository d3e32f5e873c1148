/*
 * Declares function blocks that add a few stored fields to FncBlkDef, which holds the name and
 * value format. Each class is built either from a name, for a new block with default fields, or
 * from a block record, for a stored one. GetType returns the same type constant that the name
 * constructor hands to the base. A new field needs a matching read and write in the load
 * constructor and Save.
 */
#pragma once
// Function blocks that hold plain values, system values, clock fields and weather values.

#include "project_model/FncBlkDef.h"

class AVFncBlkDef : public FncBlkDef {
public:
    explicit AVFncBlkDef(const char* name) : FncBlkDef(kBlockAV, name) {}
    explicit AVFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockAV; }
    void Save(pStreamW* parent) override;

    uint8_t flag = 0;
    uint32_t param = 0;
};

class DVFncBlkDef : public FncBlkDef {
public:
    explicit DVFncBlkDef(const char* name) : FncBlkDef(kBlockDV, name) {}
    explicit DVFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockDV; }
    void Save(pStreamW* parent) override;

    uint8_t flag1 = 0;
    uint8_t flag2 = 0;
};

class SYSFncBlkDef : public FncBlkDef {
public:
    explicit SYSFncBlkDef(const char* name) : FncBlkDef(kBlockSYS, name) {}
    explicit SYSFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockSYS; }
    void Save(pStreamW* parent) override;
    // Takes the point's scale and index; a negative index changes nothing.
    void SetDiagPoint(const DiagPoint& point);

    // Set together with the scale by SetDiagPoint, so that the value format fits the chosen point.
    int32_t diagIndex = 0;
};

class RTCFncBlkDef : public FncBlkDef {
public:
    explicit RTCFncBlkDef(const char* name) : FncBlkDef(kBlockRTC, name) {}
    explicit RTCFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockRTC; }
    void Save(pStreamW* parent) override;
    // Fields 0..8 take their scale; 9 and above change nothing.
    virtual void SetTimeField(uint32_t field);

    // Change it through SetTimeField, which keeps units and range in step with it.
    uint32_t timeField = 0;
};

// A new block starts with the weather defaults: "oC", one decimal, -20 to 30.
class WVFncBlkDef : public FncBlkDef {
public:
    explicit WVFncBlkDef(const char* name);
    explicit WVFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockWV; }
    void Save(pStreamW* parent) override;

    uint32_t selector = 0;
    // Save writes exactly 64 bytes of it, so the size is part of the stored layout.
    char location[64] = {};
    uint8_t flag = 0;
};

// Has the fields of WVFncBlkDef plus selector2, but does not derive from it; a change to the
// shared fields has to be made in both.
class WFVFncBlkDef : public FncBlkDef {
public:
    explicit WFVFncBlkDef(const char* name);
    explicit WFVFncBlkDef(pStreamR* blockRecord);
    BlockType GetType() override { return kBlockWFV; }
    void Save(pStreamW* parent) override;

    uint32_t selector = 0;
    uint32_t selector2 = 0;
    char location[64] = {};
    uint8_t flag = 0;
};
