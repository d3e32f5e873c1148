#pragma once
// Remote value blocks: RAV and RDV read a value from elsewhere, WAV and WDV write one.

#include "project_model/FncBlkDef.h"

// The source of a remote value block.
struct RemoteInput {
    uint32_t function = 0;  // Modbus function (0: by block type), or the internal reference on "InternalComm"
    char comm[32] = {};
    int32_t device = 0;
    char block[16] = {};
    uint32_t sourceKind = 0;  // 0 a block of a device, 1 a Modbus register
    uint32_t mbRegister = 0;
    uint8_t netFlag = 0;
    char netName[64] = {};
    char netHost[256] = {};
    uint32_t netPort = 5002;
    uint32_t netOption = 0;
    char extText1[128] = {};
    uint32_t extPort = 1883;
    char extText2[128] = {};
    char extText3[128] = {};
    char extText4[128] = {};
    char extText5[128] = {};
    uint8_t extFlag = 0;

    // Record 1004 version 126.
    void Save(pStreamW* parent) const;
    void Load(pStreamR* parent);
};

// The address a request gives the Modbus register numbered `number` from 1, as a remote block keeps it:
// the number less one, taken modulo 2^32 (0 gives 0xFFFFFFFF), so that no number a file holds overflows.
// A request carries the low 16 bits.
constexpr uint32_t RegisterAddressOf(uint32_t number) {
    return number - 1u;
}

// How the device's target maps and the program compiler see a remote block's source.
struct RemoteTarget {
    int32_t device = 0;
    int32_t kind = 0;  // 0 a block on a named comm, 1 a Modbus register, 2 a block of the internal device
    int32_t mbRegister = 0;
    char reserved[256] = {};
    char comm[256] = {};
    int32_t formatIndex = 0;
    int32_t function = 0;
    char block[256] = {};
};

extern const char kInternalCommName[];  // "InternalComm"

class RVFncBlkDef : public FncBlkDef {
public:
    explicit RVFncBlkDef(const char* name) : RVFncBlkDef(kBlockRAV, name) {}
    explicit RVFncBlkDef(pStreamR* blockRecord);
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;
    void SetRemoteTarget(PointAddress oldAddress, PointAddress newAddress) override;
    void GetRemoteTarget(RemoteTarget* out);

    RemoteInput remote;
    BlockInputRef input1{kNoSource, 10.0, 0, 2};
    BlockInputRef input2{kNoSource, 0.0, 0};

protected:
    RVFncBlkDef(BlockType type, const char* name) : FncBlkDef(type, name) {}
};

class RAVFncBlkDef : public RVFncBlkDef {
public:
    explicit RAVFncBlkDef(const char* name) : RVFncBlkDef(kBlockRAV, name) {}
    explicit RAVFncBlkDef(pStreamR* blockRecord) : RVFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockRAV; }
};

class RDVFncBlkDef : public RVFncBlkDef {
public:
    explicit RDVFncBlkDef(const char* name) : RVFncBlkDef(kBlockRDV, name) {}
    explicit RDVFncBlkDef(pStreamR* blockRecord) : RVFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockRDV; }
};

class WRVFncBlkDef : public FncBlkDef {
public:
    explicit WRVFncBlkDef(pStreamR* blockRecord);
    void Save(pStreamW* parent) override;
    void GetInputPins(InputPinList* out) override;
    void RenameInputSource(const char* oldName, const char* newName) override;
    void GetRemoteTarget(RemoteTarget* out);

    RemoteInput remote;
    BlockInputRef input1{kNoSource, 0.0, 1};
    BlockInputRef input2{kNoSource, 0.0, 1};
    BlockInputRef input3{kNoSource, 0.0, 0};
    BlockInputRef input4{kNoSource, 10.0, 0, 2};

protected:
    WRVFncBlkDef(BlockType type, const char* name) : FncBlkDef(type, name) {}
};

class WAVFncBlkDef : public WRVFncBlkDef {
public:
    explicit WAVFncBlkDef(const char* name) : WRVFncBlkDef(kBlockWAV, name) {}
    explicit WAVFncBlkDef(pStreamR* blockRecord) : WRVFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockWAV; }
};

class WDVFncBlkDef : public WRVFncBlkDef {
public:
    explicit WDVFncBlkDef(const char* name) : WRVFncBlkDef(kBlockWDV, name) {}
    explicit WDVFncBlkDef(pStreamR* blockRecord) : WRVFncBlkDef(blockRecord) {}
    BlockType GetType() override { return kBlockWDV; }
};

// The remote target of a RAV, RDV, WAV or WDV block; false for any other block.
bool GetBlockRemoteTarget(FncBlkDef* block, RemoteTarget* out);
