#pragma once
// The Modbus field devices on the RS-485 line behind an ESP32 controller, reached with the device
// protocol through the controller's pass-through: one operation per device request, and the program
// upload and firmware flash of one device as background jobs.
//
// Every operation answers true on success; on failure it points *error at a text that stays valid until
// the calling thread's next failed operation.

#include <cstdint>

#include "device_access/DeviceProtocol.h"
#include "tools/tools_src/FileTime.h"
#include "transports/modbus/MBResult.h"

class AsyncProgressMonitor;
class HwProgBuf;
struct PointNamePath;

// The pre-configuration record: version, the reply's second byte, device type, then reserved bytes.
constexpr int32_t kChildPreconfigSize = 12;

class ESPChildDevs {
public:
    virtual ~ESPChildDevs() = default;
    // Sends the value's 32-bit pattern.
    virtual bool SetValue(int32_t address, uint8_t index, float value, const char** error) = 0;
    virtual bool IdentScan(const PointNamePath& commPath, int32_t address, DevIdent* ident,
                           const char** error) = 0;
    // Always true: *result (owned by the caller) carries the outcome.
    virtual bool MBTransaction(const PointNamePath& commPath, int32_t address, const uint8_t* pdu,
                               int32_t length, MBResult** result, uint8_t expectReply,
                               const char** error) = 0;
    virtual bool DeviceReset(const PointNamePath& commPath, int32_t address, const char** error) = 0;
    virtual bool ReadRTC(int32_t address, SYSTEMTIME* time, const char** error) = 0;
    virtual bool WriteRTC(int32_t address, SYSTEMTIME time, const char** error) = 0;
    virtual bool ClearNV(int32_t address, const char** error) = 0;
    // The device is the one whose address is the path's third text.
    virtual bool ChangeAddress(const PointNamePath& addressPath, uint8_t newAddress, const char** error) = 0;
    // Fills kChildPreconfigSize bytes.
    virtual bool GetPreconfig(int32_t address, uint8_t* record, const char** error) = 0;
    // Starts sending the image page by page on the job thread; the monitor hears each page and the end.
    virtual bool StartProgramUpload(int32_t address, AsyncProgressMonitor* monitor, HwProgBuf* image,
                                    const char** error) = 0;
    // Starts flashing the firmware record (5001) block by block on the job thread.
    virtual bool StartFlash(int32_t address, AsyncProgressMonitor* monitor, const uint8_t* data,
                            uint32_t size, const char** error) = 0;
};
