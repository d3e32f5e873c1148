#pragma once
// The block side of an ESP32-based controller: values of its function blocks, its history and
// recording, the devices behind it, its program image and Modbus on its own line. Every operation
// ends with `err`, which on failure points at a text that names the command.

#include <cstdint>
#include <vector>

#include "network_controller/esp32/Dev32BlockRecords.h"
#include "network_controller/esp32/Dev32Records.h"

class Blob;
class NameList;

class BlocksDataIntf {
public:
    virtual bool SetValueIx(const PointNamePath& path, uint32_t index, float value, const char** err) = 0;
    virtual bool SetValue(const PointNamePath& path, float value, const char** err) = 0;
    virtual bool GetValueIx(const PointNamePath& path, uint32_t index, float* value, const char** err) = 0;
    virtual bool GetValue(const PointNamePath& path, float* value, const char** err) = 0;
    // One value per index (per name, per path) into the caller's array, in order.
    virtual bool GetNValuesIxs(const PointNamePath& path, const std::vector<uint32_t>& indexes, float* values,
                               const char** err) = 0;
    virtual bool GetNValues(const PointNamePath& path, const NameList* names, float* values,
                            const char** err) = 0;
    virtual bool GetVs(const std::vector<PointNamePath>& paths, float* values, const char** err) = 0;

    // The history blob of the device's named points between two FILETIMEs; the caller owns *out.
    virtual bool GetHistData(uint64_t from, uint64_t to, uint32_t interval, const PointNamePath& device,
                             const NameList* names, Blob** out, const char** err) = 0;
    virtual bool ClearNV(const char** err) = 0;
    virtual bool StartRecord(const char** err) = 0;
    virtual bool StopRecord(const char** err) = 0;
    virtual bool GetRecStatus(uint8_t* status, const char** err) = 0;
    virtual bool GetRecSetting(uint8_t* setting, const char** err) = 0;
    virtual bool SetRecSetting(uint8_t setting, const char** err) = 0;
    virtual bool GetRecordingSettings(RecordingSettings* out, const char** err) = 0;
    virtual bool SetRecordingSettings(const RecordingSettings* in, const char** err) = 0;
    // The recorded blocks as paths of depth 4; *err is null on success, empty list and text on failure.
    virtual std::vector<PointNamePath> GetRecList(const char** err) = 0;
    virtual bool SetRecList(const std::vector<PointNamePath>& points, const uint64_t* identifier,
                            const char** err) = 0;
    virtual bool GetRecListID(uint64_t* identifier, const char** err) = 0;
    virtual bool SendHistoryNow(const char** err) = 0;
    virtual bool GetLastHistSend(uint64_t* fileTime, const char** err) = 0;

    // A stamp of all ones: the controller did not say which definition it scans with.
    virtual bool DevIsScanOn(const PointNamePath& device, uint8_t* on, uint64_t* stamp, const char** err) = 0;
    virtual bool DevSetScan(const PointNamePath& device, uint8_t on, const char** err) = 0;
    virtual bool SetAutoMan(const PointNamePath& path, uint8_t value, const char** err) = 0;
    virtual bool GetAutoMan(const PointNamePath& device, BitBuffer* bits, uint32_t* count,
                            const char** err) = 0;

protected:
    ~BlocksDataIntf() = default;
};

class BlocksIntf : public BlocksDataIntf {
public:
    virtual ~BlocksIntf() = default;

    // The controller answers the largest frame it accepts.
    virtual bool ImageStart(uint32_t imageSize, uint32_t* frameSize, const char** err) = 0;
    virtual bool ImageWrite(uint32_t frameIndex, const uint8_t* data, uint32_t n, const char** err) = 0;
    virtual bool ImageComplete(const char** err) = 0;
    virtual bool ImageConfirm(const char** err) = 0;
    // The stored reply, valid until the next such request; null on failure.
    virtual const ImageInfoRecord* GetImageInfo(const char** err) = 0;
    virtual bool ClearProg(const char** err) = 0;
    // 0 on failure: tell success by err.
    virtual uint32_t GetDev32ConfigVer(const char** err) = 0;

    // The controller is told `timeoutMs`; the wait here is at least 2000 ms. The separate address is
    // not sent: the request carries its own.
    virtual bool BlocksDoMbTransaction(uint32_t address, const MbTransactionFrame* request,
                                       MbTransactionFrame* reply, uint32_t timeoutMs, uint8_t flag,
                                       const char** err) = 0;
    virtual bool ModbusProxyTransaction(const ModbusProxyFrame* request, ModbusProxyFrame* reply,
                                        const char** err) = 0;
};
