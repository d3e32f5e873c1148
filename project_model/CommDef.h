#pragma once
// The comm channel: a line of a controller with its port definition and its devices; record 3002.

#include <cstdint>
#include <vector>

#include "project_model/CommPortDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/OVDef.h"
#include "tools/tools_src/MsgBase.h"
#include "tools/tools_src/RefHolder.h"

using DeviceHandle = RefHolder<DeviceDef>;
using DeviceList = std::vector<DeviceHandle>;

struct CommStamps {
    int64_t portStamp = 0;
    int64_t deviceListStamp = 0;
};

class CommDef : public DeviceDefParent, public COMMPortDefParent, public OVDef {
public:
    int32_t GetDefKind() override { return kDefComm; }

    virtual int64_t SumDeviceTimes() = 0;
    virtual int32_t GetSimulationMode() = 0;
    virtual void SyncPortFrom(CommDef* other) = 0;
    virtual void SyncDevicesFrom(DeviceList* removed, CommDef* other) = 0;
    virtual CommStamps GetStamps() = 0;
    virtual const char* DisplayPath(PointAddress address) = 0;
    virtual void Save(pStreamW* parent, bool withDevices) = 0;
    virtual void SetParent(CommDefParent* parent) = 0;
    virtual void CollectInternalTargets(RemoteInternalMap* out) = 0;
    virtual int32_t DeviceCount() = 0;
    // Refused (-1) when a device at the new one's address is on the channel: an address would not
    // tell them apart.
    virtual int32_t InsertDevice(DeviceHandle device, int32_t index) = 0;
    // Appends a device as a file holds it, whatever its address (the project load warns of devices
    // that share one); returns its index.
    virtual int32_t AddReadDevice(DeviceHandle device) = 0;
    virtual void SetDeviceAt(DeviceHandle device, int32_t index) = 0;
    virtual void DeleteDevice(int32_t index) = 0;
    virtual DeviceDef* DeviceAt(int32_t index) = 0;
    virtual int32_t IndexOfDevice(DeviceDef* device) = 0;
    virtual int32_t IndexOfDeviceByAddress(int32_t address) = 0;
    virtual int32_t IndexOfDeviceByName(const char* name) = 0;
    virtual DeviceList* OtherDevices(DeviceList* out, DeviceDef* ref, bool sameHwType) = 0;
    virtual void SortDevicesByName() = 0;
    virtual void SortDevicesByAddress() = 0;
    virtual bool CompareAndSetStamp(int64_t expected, int64_t value) = 0;
    virtual COMMPortDef* GetPortDef() = 0;
    virtual void SetPortDef(const COMMPortDef* port) = 0;
    virtual bool IsAddressFree(int32_t address) = 0;
    virtual int32_t FindFreeAddress(int32_t start) = 0;
    virtual void RenameReferences(PointAddress oldAddress, PointAddress newAddress) = 0;
    virtual bool IsSimulated() = 0;
    virtual bool NeedsKindRecords() = 0;
    virtual int32_t CountCopiesOf(int32_t address) = 0;
    virtual PointAddress MakePointAddress() = 0;
    using DeviceDefParent::MakePointAddress;
};

class CommDefImpl : public CommDef, public MsgBase {
public:
    CommDefImpl(uint32_t portKind, uint8_t flag, const char* name);
    // Reads records 3000 and 3002 at the parent's cursor.
    explicit CommDefImpl(pStreamR* parent);
    ~CommDefImpl() override;

    // DeviceDefParent
    void DeviceModified(uint32_t flags, int32_t deviceAddress, const char* blockName) override;
    PointAddress MakePointAddress(DeviceDef* device, int64_t stamp0, int64_t stamp1) override;
    void CollectRemoteTargets(RemoteDeviceMap* out) override;
    void CollectDirectTargets(RemoteDirectMap* out) override;
    DeviceDef* DeviceByAddress(int32_t address) override;
    NameList* GetCommNames() override;
    DeviceDef* GetInternalDevice() override;
    void DeviceAddressChanged(int32_t oldAddress, int32_t newAddress) override;
    // COMMPortDefParent
    void Modified() override { DeviceModified(kChangePortSettings, -1, nullptr); }
    // CommDef
    int64_t SumDeviceTimes() override;
    int32_t GetSimulationMode() override;
    void SyncPortFrom(CommDef* other) override;
    void SyncDevicesFrom(DeviceList* removed, CommDef* other) override;
    CommStamps GetStamps() override { return stamps_; }
    const char* DisplayPath(PointAddress address) override;
    void Save(pStreamW* parent, bool withDevices) override;
    void SetParent(CommDefParent* parent) override { parent_ = parent; }
    void CollectInternalTargets(RemoteInternalMap* out) override;
    int32_t DeviceCount() override { return static_cast<int32_t>(devices_.size()); }
    int32_t InsertDevice(DeviceHandle device, int32_t index) override;
    int32_t AddReadDevice(DeviceHandle device) override;
    void SetDeviceAt(DeviceHandle device, int32_t index) override;
    void DeleteDevice(int32_t index) override;
    DeviceDef* DeviceAt(int32_t index) override;
    int32_t IndexOfDevice(DeviceDef* device) override;
    int32_t IndexOfDeviceByAddress(int32_t address) override;
    int32_t IndexOfDeviceByName(const char* name) override;
    DeviceList* OtherDevices(DeviceList* out, DeviceDef* ref, bool sameHwType) override;
    void SortDevicesByName() override;
    void SortDevicesByAddress() override;
    bool CompareAndSetStamp(int64_t expected, int64_t value) override;
    COMMPortDef* GetPortDef() override;
    void SetPortDef(const COMMPortDef* port) override;
    bool IsAddressFree(int32_t address) override;
    int32_t FindFreeAddress(int32_t start) override;
    void RenameReferences(PointAddress oldAddress, PointAddress newAddress) override;
    bool IsSimulated() override { return parent_ && parent_->IsSimulated(); }
    bool NeedsKindRecords() override;
    int32_t CountCopiesOf(int32_t address) override;
    PointAddress MakePointAddress() override;

private:
    // Puts the device at `index` (at the end when out of range) without looking at its address.
    int32_t AddReadDeviceAt(DeviceHandle device, int32_t index);
    CommDefParent* parent_ = nullptr;
    CommStamps stamps_;
    char pathText_[256] = {};
    DeviceList devices_;
    RefHolder<COMMPortDef> port_;
    RefHolder<COMMPortDef> simulationPort_;
    // Nesting of change reports passed to device copies; copies that mirror each other stop here.
    int32_t copyReportDepth_ = 0;
};

// The name of the controller's own channel.
extern const char kInternalCommChannel[];  // "InternalComm"
