#pragma once
// The run-time of one field device of a physical comm port: it identifies the device, scans its data
// image, answers value, auto/manual and register reads from the image, writes values and auto/manual
// states to the device, and decides through its scan request database whether it is scanned at all.

#include <cstdint>
#include <vector>

#include "device_access/ovNet.h"
#include "project_model/PointAddress.h"
#include "project_model/RemoteKeys.h"
#include "runtime/CommRT.h"
#include "runtime/MBScanMgr.h"
#include "runtime/ScanReqDB.h"
#include "tools/tools_src/StatusText.h"

class DevRT {
public:
    virtual ~DevRT() = default;
    virtual RTIds GetIds() = 0;
    virtual int32_t GetAddress() = 0;
    virtual void ResetStatus() = 0;
    // One scan step; the port's scanner calls it with the port's comm lock held.
    virtual void ScanStep(ovNet* net) = 0;
    virtual void SetScanMode(int32_t mode) = 0;
    virtual void AddScanRequest(uint32_t requester, uint32_t reserved) = 0;
    virtual void SetScanRequests(std::vector<ScanRequest> requests) = 0;
    virtual DevScanState GetScanState() = 0;
    virtual void RemoveScanRequest(uint32_t requester) = 0;
    virtual const RemoteDeviceMap& GetScanTargets() = 0;
    virtual const MBScanKeySet& GetMBScanKeys() = 0;
    virtual void SuspendScans() = 0;
    virtual void ClearStatus() = 0;
    virtual void GetPointList(std::vector<PointAddress*>* out) = 0;
    virtual StatusText IsScanning(uint8_t* live) = 0;
    virtual StatusText ScanHold() = 0;
    virtual StatusText ScanRelease() = 0;
    virtual StatusText DoWriteManOverride(ovNet* net, PointAddress address, uint8_t manual) = 0;
    // states has room for the device's block count.
    virtual StatusText GetBulkAutoMan(PointAddress address, int32_t* count, uint8_t* states) = 0;
    virtual StatusText ReadBlockValue(PointAddress address, float* value, uint64_t* time) = 0;
    virtual StatusText WriteBlockValue(ovNet* net, PointAddress address, float value) = 0;
    virtual StatusText GetRegValue(uint16_t reg, uint16_t* value) = 0;
    virtual StatusText SetRegValue(ovNet* net, uint16_t reg, uint16_t value) = 0;
    virtual uint32_t RecordSize() = 0;
    virtual int32_t FindBlockIndex(const char* name) = 0;
};

// Device run-time error limit and hold-off.
constexpr int32_t kDevRTErrorLimit = 3;
constexpr double kDevRTHoldOffSeconds = 60.0;

// A device run-time for the definition, or null with a clear status in *error when the definition
// cannot be scanned (more blocks than the data image holds). The port owns the result.
DevRT* CreateDevRT(DeviceDef* definition, DevRTParent* parent, PointAddress commAddress, uint64_t stamp,
                   StatusText* error);

// The device's live id, under which it asks other devices and the scan manager (tests, the port).
uint32_t DevRTRequesterId(DevRT* device);
