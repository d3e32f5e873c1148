#pragma once
// The device definition: one Modbus slave of a comm channel with its blocks, history settings,
// attachments, stored addresses and change stamps; record 3001.

#include <cstdint>
#include <memory>
#include <vector>

#include "project_model/AuxInfo.h"
#include "project_model/DeviceHistorySettings.h"
#include "project_model/FncBlkDef.h"
#include "project_model/OVDef.h"
#include "project_model/RemoteKeys.h"
#include "tools/tools_src/RefHolder.h"

class NameList;
class ControllerDef;

// 16 bytes of change times that identify a version of a definition.
struct DeviceStamps {
    int64_t touchTime = 0;       // local FILETIME
    uint32_t structureTime = 0;  // seconds since 2000, local
    uint32_t changeTime = 0;     // seconds since 2000, local

    // The second 64-bit word: structureTime in the low half, changeTime in the high half.
    int64_t SecondWord() const {
        return static_cast<int64_t>((static_cast<uint64_t>(changeTime) << 32) | structureTime);
    }
    bool operator==(const DeviceStamps& o) const {
        return touchTime == o.touchTime && structureTime == o.structureTime && changeTime == o.changeTime;
    }
};

using BlockHandle = RefHolder<FncBlkDef>;

class DeviceDef : public FncBlkDefParent, public OVDef {
public:
    int32_t GetDefKind() override { return kDefDevice; }

    virtual DeviceHistorySettings* GetHistorySettings() = 0;
    virtual bool IsCopy() = 0;
    virtual DeviceStamps* GetStamps(DeviceStamps* out) = 0;
    virtual void Save(pStreamW* parent) = 0;
    virtual void SaveAsDevice(pStreamW* parent) = 0;
    virtual int32_t GetHwType() = 0;
    virtual uint8_t GetOptionFlag() = 0;
    virtual void SetOptionFlag(uint8_t flag) = 0;
    virtual void SetParent(DeviceDefParent* parent) = 0;
    virtual DeviceDefParent* GetParent() = 0;
    virtual const char* DisplayName(PointAddress address) = 0;
    virtual int32_t GetAddress() = 0;
    virtual void SetAddress(int32_t address) = 0;
    virtual int32_t GetMode() = 0;
    virtual void SetMode(int32_t mode) = 0;
    virtual void SetModeQuiet(int32_t mode) = 0;
    virtual int32_t CountBlocks(uint32_t mask) = 0;
    // Refused (-1) when a block of the same name (in any letter case) is on the device: an address
    // would not tell them apart.
    virtual int32_t AddBlock(BlockHandle block) = 0;
    // Adds a block as a file holds it, whatever its name (the project load warns of names that
    // clash); returns its index.
    virtual int32_t AddReadBlock(BlockHandle block) = 0;
    virtual void DeleteBlock(int32_t index) = 0;
    virtual int32_t IndexOfBlockByRegister(int32_t reg) = 0;
    virtual int32_t IndexOfBlockByName(const char* name) = 0;
    virtual int32_t IndexOfBlock(FncBlkDef* block) = 0;
    virtual BlockHandle* FindBlockByName(BlockHandle* out, const char* name) = 0;
    virtual BlockHandle* BlockAt(BlockHandle* out, int32_t index) = 0;
    virtual void BlocksChanged() = 0;
    virtual uint32_t GetExtraValueA() = 0;
    virtual void SetExtraValueA(uint32_t value) = 0;
    virtual uint32_t GetExtraValueB() = 0;
    virtual void SetExtraValueB(uint32_t value) = 0;
    virtual void CollectBlockNames(std::vector<const char*>* out, uint32_t includeMask,
                                   uint32_t excludeMask) = 0;
    virtual const char* MakeUniqueBlockName(const char* prefix) = 0;
    virtual const char* DefaultIOBlockName(int32_t hwType, BlockType blockType, int32_t channel,
                                           int32_t state) = 0;
    virtual BlockHandle* FindBlockUsingRegister(BlockHandle* out, int32_t reg) = 0;
    virtual BlockHandle* FindRegisterConflict(BlockHandle* out) = 0;
    virtual void CollectRemoteWriteTargets(RemoteDeviceMap* out) = 0;
    virtual void CollectCommRemoteTargets(RemoteDeviceMap* out) = 0;
    virtual void CollectRemoteReadTargets(RemoteDeviceMap* out) = 0;
    virtual void CollectCommDirectTargets(RemoteDirectMap* out) = 0;
    virtual void CollectDirectTargets(RemoteDirectMap* out) = 0;
    virtual void CollectInternalTargets(RemoteInternalMap* out) = 0;
    virtual void OtherDeviceModified(uint32_t flags, int32_t address) = 0;
    virtual void InternalBlockChanged(const char* blockName) = 0;
    virtual DeviceDef* FindSiblingByAddress(int32_t address) = 0;
    virtual DeviceDef* GetInternalDevice() = 0;
    // A new list the caller releases; null without a parent.
    virtual NameList* GetCommNames() = 0;
    virtual void Touch(uint32_t flags, const void* arg) = 0;
    virtual const uint8_t* GetAttachment(const char* name, uint32_t* outLength) = 0;
    virtual void SetAttachment(const char* name, const uint8_t* data, uint32_t length, uint32_t flags) = 0;
    virtual void RenameRemoteTargets(PointAddress oldAddress, PointAddress newAddress) = 0;
    virtual bool IsCopyOf(int32_t address) = 0;
    virtual int32_t GetSourceAddress() = 0;
    virtual void SourceAddressChanged(int32_t oldAddress, int32_t newAddress) = 0;
    virtual void SetStamps(DeviceStamps stamps) = 0;
    virtual PointAddress* MakePointAddress(PointAddress* out) = 0;
    virtual ControllerDef* GetNestedController() = 0;
    virtual void SetNestedController(ControllerDef* controller) = 0;

    // The device's attachment list (copies answer their source's).
    virtual AuxInfo* Attachments() = 0;
};

// What an ordinary device and a device copy keep alike: the parent, the Modbus address, the mode, the
// change stamps and how they change, and the name shown for the device or one of its blocks.
class DeviceDefBase : public DeviceDef {
public:
    void SetName(const char* text) override;
    DeviceStamps* GetStamps(DeviceStamps* out) override;
    void SetParent(DeviceDefParent* parent) override { parent_ = parent; }
    DeviceDefParent* GetParent() override { return parent_; }
    const char* DisplayName(PointAddress address) override;
    int32_t GetAddress() override { return address_; }
    void SetAddress(int32_t address) override;
    int32_t GetMode() override { return mode_; }
    void SetMode(int32_t mode) override;
    void SetModeQuiet(int32_t mode) override { mode_ = mode; }
    void Touch(uint32_t flags, const void* arg) override;
    void SetStamps(DeviceStamps stamps) override { stamps_ = stamps; }
    PointAddress* MakePointAddress(PointAddress* out) override;

protected:
    explicit DeviceDefBase(int32_t address = 0) : address_(address) {}

    DeviceDefParent* parent_ = nullptr;
    DeviceStamps stamps_;
    int32_t address_ = 0;
    int32_t mode_ = 0;

private:
    char displayText_[256] = {};
};

class DeviceDefImpl : public DeviceDefBase {
public:
    DeviceDefImpl(int32_t hwType, const char* name, int32_t modbusAddress, uint8_t definitionFlag);
    // Reads records 3000 and 3001 from the parent's body.
    DeviceDefImpl(pStreamR* parentCursor, ControllerDef* nestedController);
    ~DeviceDefImpl() override;

    PointAddress* MakeBlockPointAddress(PointAddress* out, int32_t blockIndex) override;
    DeviceHistorySettings* GetHistorySettings() override { return &history_; }
    bool IsCopy() override { return false; }
    void Save(pStreamW* parent) override;
    void SaveAsDevice(pStreamW* parent) override { Save(parent); }
    int32_t GetHwType() override { return hwType_; }
    uint8_t GetOptionFlag() override { return optionFlag_; }
    void SetOptionFlag(uint8_t flag) override { optionFlag_ = flag; }
    int32_t CountBlocks(uint32_t mask) override;
    int32_t AddBlock(BlockHandle block) override;
    int32_t AddReadBlock(BlockHandle block) override;
    void DeleteBlock(int32_t index) override;
    int32_t IndexOfBlockByRegister(int32_t reg) override;
    int32_t IndexOfBlockByName(const char* name) override;
    int32_t IndexOfBlock(FncBlkDef* block) override;
    BlockHandle* FindBlockByName(BlockHandle* out, const char* name) override;
    BlockHandle* BlockAt(BlockHandle* out, int32_t index) override;
    void BlocksChanged() override { Touch(kChangeDeviceBlocks, nullptr); }
    uint32_t GetExtraValueA() override { return extraA_; }
    void SetExtraValueA(uint32_t value) override;
    uint32_t GetExtraValueB() override { return extraB_; }
    void SetExtraValueB(uint32_t value) override;
    void CollectBlockNames(std::vector<const char*>* out, uint32_t includeMask,
                           uint32_t excludeMask) override;
    const char* MakeUniqueBlockName(const char* prefix) override;
    const char* DefaultIOBlockName(int32_t hwType, BlockType blockType, int32_t channel,
                                   int32_t state) override;
    BlockHandle* FindBlockUsingRegister(BlockHandle* out, int32_t reg) override;
    BlockHandle* FindRegisterConflict(BlockHandle* out) override;
    void CollectRemoteWriteTargets(RemoteDeviceMap* out) override;
    void CollectCommRemoteTargets(RemoteDeviceMap* out) override;
    void CollectRemoteReadTargets(RemoteDeviceMap* out) override;
    void CollectCommDirectTargets(RemoteDirectMap* out) override;
    void CollectDirectTargets(RemoteDirectMap* out) override;
    void CollectInternalTargets(RemoteInternalMap* out) override;
    void OtherDeviceModified(uint32_t flags, int32_t address) override;
    void InternalBlockChanged(const char* blockName) override;
    DeviceDef* FindSiblingByAddress(int32_t address) override;
    DeviceDef* GetInternalDevice() override;
    NameList* GetCommNames() override;
    const uint8_t* GetAttachment(const char* name, uint32_t* outLength) override;
    void SetAttachment(const char* name, const uint8_t* data, uint32_t length, uint32_t flags) override;
    void RenameRemoteTargets(PointAddress oldAddress, PointAddress newAddress) override;
    bool IsCopyOf(int32_t) override { return false; }
    int32_t GetSourceAddress() override { return GetAddress(); }
    void SourceAddressChanged(int32_t, int32_t) override {}
    ControllerDef* GetNestedController() override { return nested_; }
    void SetNestedController(ControllerDef* controller) override { nested_ = controller; }
    AuxInfo* Attachments() override { return aux_.Get(); }

    // Keeps a nested controller that was read together with this device and releases it with the device.
    void AdoptNestedController(ControllerDef* controller);

    // Inserts in block order and returns the index; the block's parent becomes this device.
    int32_t InsertBlockSorted(BlockHandle block);
    // True when the device is a copy of `address` or one of its remote targets names that device.
    bool DependsOnDevice(int32_t address);

private:
    void TouchChangeTime();

    ControllerDef* nested_ = nullptr;
    std::unique_ptr<ControllerDef> ownedNested_;
    PointAddress storedA_;
    PointAddress storedB_;
    int32_t hwType_ = 0;
    uint8_t optionFlag_ = 0;
    uint32_t extraA_ = 100000;
    uint32_t extraB_ = 0;
    char nameBuffer_[256] = {};
    uint8_t reserved_[16] = {};
    RefHolder<AuxInfo> aux_;
    DeviceHistorySettings history_;
    std::vector<BlockHandle> blocks_;
};

// A new device with the default blocks of its hardware type.
DeviceDef* CreateDefaultIODevice(int32_t hwType, const char* name, int32_t address, uint8_t definitionFlag);

// The blank device "unknown" (hardware type 19, address 0, flag 1, no blocks) that stands in for the
// source of a copy that does not resolve. Made on first use; lives for the whole process.
DeviceDef* DefaultDevice();

// The label of an I/O channel in default block names; null when the table has no entry.
const char* ChannelLabel(int32_t hwType, int32_t row, int32_t channel);
