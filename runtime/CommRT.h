#pragma once
// The comm-port run-time interfaces of the local controller: CommRT (every port, the internal device
// included), CommRTDevice (ports that carry field devices) and DevRTParent (how a device run-time
// reaches its port). Requests answer through the caller's `out` buffer and return it as well.

#include <cstdint>
#include <vector>

#include "project_model/PointAddress.h"
#include "project_model/RemoteKeys.h"
#include "runtime/BCScanMgr.h"
#include "runtime/MBScanMgr.h"
#include "runtime/NewDeviceAddress.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/RTStatus.h"

class AsyncProgressMonitor;
class CommDef;
class DeviceDef;
class DevRT;
class HwProgBuf;
class MBResult;
struct DevIdent;

// The definition stamps a run-time was last synced with.
struct RTIds {
    uint64_t first = 0;
    uint64_t second = 0;
};

// {largest history record of one device, sum over the port's devices}, in bytes.
struct RecordSizes {
    int32_t largest = 0;
    int32_t sum = 0;
};

enum CommKind : int32_t { kCommPhysical = 0, kCommInternal = 1, kCommSimulated = 2 };

class CommRT {
public:
    virtual ~CommRT() = default;
    virtual int32_t GetCommKind() = 0;
    virtual const char* GetName() = 0;
    virtual RTIds* GetIds(RTIds* out) = 0;
    virtual uint64_t GetIdSum() = 0;
    // Replaces the second stamp when it equals `oldId`.
    virtual bool ReplaceIds(uint64_t oldId, uint64_t newId) = 0;
    virtual void ClearDevStatus() = 0;
    virtual void SyncComm(CommDef* def) = 0;
    virtual void SyncDev(DeviceDef* def) = 0;
    virtual void GetPointList(std::vector<PointAddress*>* out) = 0;
    virtual int32_t GetCycleTime() = 0;
    virtual RecordSizes* GetRecordSizes(RecordSizes* out) = 0;
    virtual StatusText* IdentScan(StatusText* out, int32_t address, DevIdent* ident) = 0;
    virtual StatusText* PreConfig(StatusText* out, int32_t address, uint8_t* info);
    virtual StatusText* InitUpload(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                                   HwProgBuf* program) = 0;
    virtual StatusText* InitFlash(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                                  const uint8_t* image, int32_t length) = 0;
    virtual StatusText* CancelFlash(StatusText* out) = 0;
    virtual StatusText* DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) = 0;
    virtual StatusText* ScanHold(StatusText* out, PointAddress cord) = 0;
    virtual StatusText* ScanRelease(StatusText* out, PointAddress cord) = 0;
    virtual StatusText* GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) = 0;
    virtual StatusText* SetV(StatusText* out, PointAddress cord, float value) = 0;
    virtual StatusText* SetAutoMan(StatusText* out, PointAddress cord, uint32_t value) = 0;
    // *count: on entry the room in flags, on return the flags written.
    virtual StatusText* GetAutoMan(StatusText* out, PointAddress cord, int32_t* count, uint8_t* flags) = 0;
    virtual StatusText* ReadReg(StatusText* out, int32_t address, int32_t reg, uint16_t* value) = 0;
    virtual StatusText* WriteReg(StatusText* out, int32_t address, int32_t reg, uint16_t value) = 0;
    virtual bool HasDevice(int32_t address) = 0;
    virtual StatusText* SaveNV(StatusText* out, PointAddress cord) = 0;
    virtual StatusText* ClearNV(StatusText* out, PointAddress cord) = 0;
    virtual StatusText* DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) = 0;
    // True when the port's thread acknowledged the stop in time.
    virtual bool StopScanning() = 0;
};

class CommRTDevice : public CommRT {
public:
    // Never null; the caller deletes the result.
    virtual MBResult* MBTransaction(int32_t address, const uint8_t* pdu, int32_t length, uint8_t expectReply);
    virtual StatusText* GetDevScanState(StatusText* out, int32_t address, int32_t* mode) = 0;
    virtual StatusText* ChangeAddress(StatusText* out, DeviceAddressMove move) = 0;
    virtual StatusText* ReadRTC(StatusText* out, PointAddress cord, SYSTEMTIME* time) = 0;
    virtual StatusText* WriteRTC(StatusText* out, PointAddress cord, SYSTEMTIME time) = 0;
    virtual StatusText* DeviceReset(StatusText* out, int32_t address) = 0;
    virtual StatusText* SetScanMode(StatusText* out, PointAddress cord, int32_t mode) = 0;
    // -1 when the device or the block is unknown.
    virtual int32_t FindBlockIndex(int32_t address, const char* blockName) = 0;
    virtual void MBWriteSubscribe(uint32_t id, const void* key);
    virtual void MBWriteUnsubscribe(uint32_t id);
    virtual void MBScanSubscribe(uint32_t id, const void* key);
    virtual void MBScanUnsubscribe(uint32_t id);
    virtual StatusText* MBScanGetValue(StatusText* out, float* value, uint64_t* time, const void* key);
    virtual StatusText* MBWriteSetValue(StatusText* out, float value, const void* key);
    virtual StatusText* MBWriteGetState(StatusText* out, uint8_t* done, uint64_t* time, const void* key);
};

// Implemented by the physical port; a device run-time calls the Add forms when its scanning goes on
// and the Remove forms when it goes off. Requesters are live ids (runtime/LiveIds.h). No operation
// may take a lock that a device run-time holds while it calls.
class DevRTParent {
public:
    virtual ~DevRTParent() = default;
    // AddScanRequest(requester) on each device of the port whose address is in `targets`.
    virtual void AddScanRequests(uint32_t requester, const RemoteDeviceMap* targets) = 0;
    virtual void RemoveScanRequests(uint32_t requester, const RemoteDeviceMap* targets) = 0;
    // The port's Modbus scan manager: SubscribeAll and Unsubscribe.
    virtual void AddMBScans(uint32_t requester, const MBScanKeySet* keys) = 0;
    virtual void RemoveMBScans(uint32_t requester, const MBScanKeySet* keys) = 0;
    // The port's BC scan manager: SubscribeAll and Unsubscribe.
    virtual void AddBCScans(uint32_t requester, const BCBindingList* bindings) = 0;
    virtual void RemoveBCScans(uint32_t requester, const BCBindingList* bindings) = 0;
    // SuspendScans on every device of the port.
    virtual void SuspendAllScans() = 0;
};
