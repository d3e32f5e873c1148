#pragma once
// The base shared by every definition (controller, comm channel, device, function block), the change
// flags that travel up the definition tree, and the parent interfaces through which they travel.

#include <cstdint>

#include "project_model/PointAddress.h"
#include "project_model/RemoteKeys.h"

// The record that starts every controller and channel: its name and flag.
inline constexpr uint32_t kOVDefRecordType = 3000;

class pStreamW;
class pStreamR;
class ControllerDef;
class CommDef;
class DeviceDef;
class NameList;

// Kinds of definition.
enum OVDefKind : int32_t { kDefController = 1, kDefComm = 2, kDefDevice = 3, kDefBlock = 4 };

// Change flags passed up the tree; several may be set at once, 0 means "changed" without a stamp.
enum DefChangeFlags : uint32_t {
    kChangeRenamed = 0x001,
    kChangeDeviceBlocks = 0x002,
    kChangeDevice4 = 0x004,
    kChangeDevice8 = 0x008,
    kChangeDeviceList = 0x010,
    kChangePortSettings = 0x020,
    kChangeControllerSettings = 0x080,
    kChangeCommList = 0x400,
};

class OVDef {
public:
    OVDef() = default;
    virtual ~OVDef() = default;
    OVDef(const OVDef&) = default;
    OVDef& operator=(const OVDef&) = default;

    virtual const char* GetName() { return name; }
    // Copies at most 255 characters; null or empty gives an empty name.
    virtual void SetName(const char* text);
    virtual int32_t GetDefKind() = 0;

    uint8_t GetDefFlag() const { return flag; }
    void SetDefFlag(uint8_t f) { flag = f; }

    // Record 3000 version 101: the name as a counted text record, then the flag byte.
    void SaveOVDef(pStreamW* parent) const;
    // Reads record 3000 at the parent's cursor (a raw 256-byte name below version 101).
    void LoadOVDef(pStreamR* parent);

    uint8_t flag = 0;
    char name[256] = {};
};

class ControllerDefParent {
public:
    virtual ~ControllerDefParent() = default;
    virtual void Modified(uint32_t flags) = 0;
    virtual PointAddress MakePointAddress(ControllerDef* controller, int64_t stampA, int64_t stampB) = 0;
};

class CommDefParent {
public:
    virtual ~CommDefParent() = default;
    virtual void Modified(uint32_t flags) = 0;
    virtual PointAddress MakePointAddress(CommDef* comm, int64_t portStamp, int64_t deviceListStamp) = 0;
    virtual CommDef* CommByName(const char* name) = 0;
    // A new list the caller releases.
    virtual NameList* GetCommNames(CommDef* asker) = 0;
    virtual DeviceDef* GetInternalDevice() = 0;
    virtual void InternalBlockChanged(const char* blockName) = 0;
    virtual bool IsSimulated() = 0;
};

class DeviceDefParent {
public:
    virtual ~DeviceDefParent() = default;
    virtual void DeviceModified(uint32_t flags, int32_t deviceAddress, const char* blockName) = 0;
    virtual PointAddress MakePointAddress(DeviceDef* device, int64_t stamp0, int64_t stamp1) = 0;
    virtual void CollectRemoteTargets(RemoteDeviceMap* out) = 0;
    virtual void CollectDirectTargets(RemoteDirectMap* out) = 0;
    virtual DeviceDef* DeviceByAddress(int32_t address) = 0;
    // A new list the caller releases.
    virtual NameList* GetCommNames() = 0;
    virtual DeviceDef* GetInternalDevice() = 0;
    virtual void DeviceAddressChanged(int32_t oldAddress, int32_t newAddress) = 0;
};

class COMMPortDefParent {
public:
    virtual ~COMMPortDefParent() = default;
    virtual void Modified() = 0;
};

class FncBlkDefParent {
public:
    virtual ~FncBlkDefParent() = default;
    virtual PointAddress* MakeBlockPointAddress(PointAddress* out, int32_t blockIndex) = 0;
};
