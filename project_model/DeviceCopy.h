#pragma once
// Device copies (a device that mirrors another device of its comm channel), the kind records of a
// comm's device list, and reading, writing and cloning a device of any kind.

#include <memory>

#include "project_model/DeviceDef.h"

enum DeviceKind : uint32_t { kDeviceOrdinary = 3001, kDeviceCopy = 3021, kDeviceWithController = 3024 };

class DeviceDefCopyImpl : public DeviceDefBase {
public:
    DeviceDefCopyImpl(const char* name, int32_t sourceAddress, int32_t modbusAddress);
    // Reads records 3000 and 3021 at the parent's cursor.
    explicit DeviceDefCopyImpl(pStreamR* parentCursor);

    // The mirrored device: the comm's device at the source address; the default device when it does not
    // resolve, when it is this copy itself, or when a chain of copies does not end in an ordinary device.
    DeviceDef* Source();
    // The mirrored device, or null when it does not resolve.
    DeviceDef* ResolvedSource();

    int32_t GetDefKind() override { return Source()->GetDefKind(); }
    PointAddress* MakeBlockPointAddress(PointAddress* out, int32_t blockIndex) override;
    DeviceHistorySettings* GetHistorySettings() override { return EditTarget()->GetHistorySettings(); }
    bool IsCopy() override { return true; }
    void Save(pStreamW* parent) override;
    void SaveAsDevice(pStreamW* parent) override;
    int32_t GetHwType() override { return Source()->GetHwType(); }
    uint8_t GetOptionFlag() override { return Source()->GetOptionFlag(); }
    void SetOptionFlag(uint8_t f) override { EditTarget()->SetOptionFlag(f); }
    int32_t CountBlocks(uint32_t mask) override { return Source()->CountBlocks(mask); }
    int32_t AddReadBlock(BlockHandle block) override {
        DeviceDef* source = ResolvedSource();
        return source ? source->AddReadBlock(block) : -1;
    }
    int32_t AddBlock(BlockHandle block) override {
        DeviceDef* source = ResolvedSource();
        return source ? source->AddBlock(block) : -1;
    }
    void DeleteBlock(int32_t index) override { EditTarget()->DeleteBlock(index); }
    int32_t IndexOfBlockByRegister(int32_t reg) override { return Source()->IndexOfBlockByRegister(reg); }
    int32_t IndexOfBlockByName(const char* n) override { return Source()->IndexOfBlockByName(n); }
    int32_t IndexOfBlock(FncBlkDef* block) override { return Source()->IndexOfBlock(block); }
    BlockHandle* FindBlockByName(BlockHandle* out, const char* n) override {
        return Source()->FindBlockByName(out, n);
    }
    BlockHandle* BlockAt(BlockHandle* out, int32_t index) override { return Source()->BlockAt(out, index); }
    void BlocksChanged() override { EditTarget()->BlocksChanged(); }
    uint32_t GetExtraValueA() override { return Source()->GetExtraValueA(); }
    void SetExtraValueA(uint32_t v) override { EditTarget()->SetExtraValueA(v); }
    uint32_t GetExtraValueB() override { return Source()->GetExtraValueB(); }
    void SetExtraValueB(uint32_t v) override { EditTarget()->SetExtraValueB(v); }
    void CollectBlockNames(std::vector<const char*>* out, uint32_t in, uint32_t ex) override {
        Source()->CollectBlockNames(out, in, ex);
    }
    const char* MakeUniqueBlockName(const char* prefix) override {
        return Source()->MakeUniqueBlockName(prefix);
    }
    const char* DefaultIOBlockName(int32_t hw, BlockType type, int32_t ch, int32_t state) override {
        return Source()->DefaultIOBlockName(hw, type, ch, state);
    }
    BlockHandle* FindBlockUsingRegister(BlockHandle* out, int32_t reg) override {
        return Source()->FindBlockUsingRegister(out, reg);
    }
    BlockHandle* FindRegisterConflict(BlockHandle* out) override {
        return Source()->FindRegisterConflict(out);
    }
    void CollectRemoteWriteTargets(RemoteDeviceMap* out) override {
        Source()->CollectRemoteWriteTargets(out);
    }
    void CollectCommRemoteTargets(RemoteDeviceMap* out) override { Source()->CollectCommRemoteTargets(out); }
    void CollectRemoteReadTargets(RemoteDeviceMap* out) override { Source()->CollectRemoteReadTargets(out); }
    void CollectCommDirectTargets(RemoteDirectMap* out) override { Source()->CollectCommDirectTargets(out); }
    void CollectDirectTargets(RemoteDirectMap* out) override { Source()->CollectDirectTargets(out); }
    void CollectInternalTargets(RemoteInternalMap* out) override { Source()->CollectInternalTargets(out); }
    void OtherDeviceModified(uint32_t flags, int32_t a) override {
        EditTarget()->OtherDeviceModified(flags, a);
    }
    void InternalBlockChanged(const char* blockName) override {
        EditTarget()->InternalBlockChanged(blockName);
    }
    DeviceDef* FindSiblingByAddress(int32_t a) override { return Source()->FindSiblingByAddress(a); }
    DeviceDef* GetInternalDevice() override { return Source()->GetInternalDevice(); }
    NameList* GetCommNames() override { return Source()->GetCommNames(); }
    const uint8_t* GetAttachment(const char* n, uint32_t* len) override {
        return Source()->GetAttachment(n, len);
    }
    void SetAttachment(const char* n, const uint8_t* data, uint32_t len, uint32_t flags) override {
        EditTarget()->SetAttachment(n, data, len, flags);
    }
    void RenameRemoteTargets(PointAddress o, PointAddress n) override {
        EditTarget()->RenameRemoteTargets(o, n);
    }
    bool IsCopyOf(int32_t address) override { return sourceAddress_ == address; }
    int32_t GetSourceAddress() override { return sourceAddress_; }
    void SourceAddressChanged(int32_t oldAddress, int32_t newAddress) override;
    ControllerDef* GetNestedController() override { return nullptr; }
    void SetNestedController(ControllerDef*) override {}
    AuxInfo* Attachments() override { return EditTarget()->Attachments(); }

private:
    // Where an edit goes: the source, or, when it does not resolve, a blank device of this copy's own
    // that nothing reads, so the edit is dropped and the default device all such copies share stays blank.
    DeviceDef* EditTarget();

    int32_t sourceAddress_ = -1;
    std::unique_ptr<DeviceDef> unresolvedEdits_;
};

// Reads one device of any kind from the parent record's body (a kind record precedes it when the parent
// record's version is 108 or more). Null when no device record is there, or for a device with a
// controller inside a nested controller (no such file is written): that device is stepped over and
// *leftOut (when given) set, so that the devices after it can still be read. The caller owns the device.
DeviceDef* CreateDeviceDef(pStreamR* parentCursor, bool* leftOut = nullptr);
// Counts, on this thread, the devices with a controller that CreateDeviceDef left out because they
// stood inside a nested controller; a read starts the count at zero and tells it afterwards.
class NestedDevicesLeftOut {
public:
    NestedDevicesLeftOut();
    int32_t Count() const;
};
// Writes the kind record and the device (the nested controller first for kind 3024).
void WriteDeviceDef(pStreamW* w, DeviceDef* device);
// An independent device of the same kind and content, without parent; null when it cannot be made.
DeviceDef* CloneDeviceDef(DeviceDef* device);
// The kind a device is written with.
uint32_t DeviceKindOf(DeviceDef* device);
