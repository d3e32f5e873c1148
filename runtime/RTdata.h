#pragma once
// The local controller's data interface: how the parts that run inside a controller (its ports, the
// BC scan, simulated blocks) reach values anywhere in that controller without the ControllerRT
// requests. Values are addressed by device address, by point address, by comm and block name, or by
// a Modbus scan or write key (only the key's comm name is read here).
//
// Results: success is {0, "Success"} (a port's 101001 becomes 0); failures pass through unchanged.
// fromLast: 0 searches the comm list from its first channel, anything else from its last.

#include <cstdint>

#include "project_model/PointAddress.h"
#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"
#include "tools/tools_src/StatusText.h"

class MBResult;

class RTdata {
public:
    virtual ~RTdata() = default;

    // *value is 0x8001 when the read fails. The controller's own address and 999 reach its internal device.
    virtual StatusText ReadRegValue(int32_t address, int32_t reg, uint16_t* value, uint8_t fromLast) = 0;
    virtual StatusText WriteRegValue(int32_t address, int32_t reg, int32_t value, uint8_t fromLast) = 0;
    // *time is 0 when the read fails.
    virtual StatusText GetValue(float* value, uint64_t* time, PointAddress point) = 0;
    virtual StatusText SetValue(float value, PointAddress point) = 0;
    // Subscriptions fail silently: an unknown comm (or a reconfiguring controller) subscribes nothing.
    virtual void MBScanSubscribe(uint32_t id, const MBScanKey* key) = 0;
    virtual void MBScanUnsubscribe(uint32_t id, MBScanKey key) = 0;
    virtual void MBWriteSubscribe(uint32_t id, const MBWriteKey* key) = 0;
    virtual void MBWriteUnsubscribe(uint32_t id, MBWriteKey key) = 0;
    virtual StatusText MBScanGetValue(uint32_t* value, uint64_t* time, const MBScanKey* key) = 0;
    virtual StatusText MBWriteSetValue(uint32_t value, const MBWriteKey* key) = 0;
    virtual StatusText MBWriteGetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) = 0;
    // *state: 1 for the broadcast address or a device whose scanning is off, 2 for a scanned device
    // or the controller's own address, 0 when the lookup fails.
    virtual StatusText GetDevScanState(int32_t address, int32_t* state, uint8_t fromLast) = 0;
    // Never null; the caller deletes the result. Address 0 broadcasts on every comm channel.
    virtual MBResult* MBTransaction(int32_t address, const uint8_t* pdu, int32_t length,
                                    uint8_t fromLast) = 0;
    // -1 for an unknown comm, device or block, and while the controller reconfigures.
    virtual int32_t FindBlockIndex(const char* commName, int32_t address, const char* blockName) = 0;
    virtual int32_t GetOwnAddress() = 0;
};
