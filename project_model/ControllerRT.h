#pragma once
// The controller run-time as the rest of the system reaches it, and the seam through which the
// project manager has run-times made for its controllers. The local run-time, the ESP32-based and
// the remote network controllers implement it; a caller never knows which one it holds.
//
// Every request answers a StatusText (codes in tools/tools_src/RTStatus.h): {101001, ""} when done.
// Operations may be called from several threads at once.

#include <cstdint>
#include <vector>

#include "project_model/PointAddress.h"
#include "project_model/PointDefList.h"
#include "tools/tools_src/FileTime.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/RefHolder.h"

class AsyncProgressMonitor;
class Blob;
class CommDef;
class ControllerDef;
class DeviceDef;
class HwProgBuf;
class MBResult;
class NameList;
struct ControllerStatus;
struct DevIdent;
struct RecInfo;

// A stamp argument that changes no controller stamp.
inline constexpr uint64_t kNoStampChange = ~0ull;

class ControllerRT {
public:
    virtual ~ControllerRT() = default;
    // 1 connected, 0 while connecting, 2 before the first connection.
    virtual int32_t GetConnState() = 0;
    virtual StatusText SetPassword(const char* oldPassword, const char* newPassword) = 0;
    virtual StatusText SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) = 0;
    virtual StatusText SetDef(ControllerDef* def, AsyncProgressMonitor* progress) = 0;
    // *def becomes a new definition the caller owns.
    virtual StatusText GetDef(ControllerDef** def) = 0;
    virtual StatusText CommSyncDef(PointAddress comm, CommDef* def, AsyncProgressMonitor* progress) = 0;
    virtual StatusText DevSyncDef(PointAddress device, DeviceDef* def) = 0;
    virtual StatusText StopUploadPoll() = 0;
    virtual StatusText ValidatePassword(const char* password) = 0;
    virtual StatusText ClearProg() = 0;
    // Stops and drops every comm run-time; guarded requests answer 101008 until the next SyncDef.
    virtual StatusText Reset() = 0;
    virtual StatusText StartRecorder() = 0;
    virtual StatusText StartRecord(uint64_t oldStamp, uint64_t newStamp) = 0;
    virtual StatusText StopRecord(uint64_t oldStamp, uint64_t newStamp) = 0;
    virtual StatusText SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) = 0;
    virtual StatusText SetRecordingSettings(std::vector<PointAddress> points, uint32_t value,
                                            const char* text1, const char* text2, uint64_t stamp) = 0;
    virtual StatusText SetCloudHistName(const char* accountName, const char* historyName, uint64_t oldStamp,
                                        uint64_t newStamp) = 0;
    virtual StatusText GetRecList(std::vector<PointAddress>* points, uint32_t unused) = 0;
    virtual StatusText GetRecInfo(RecInfo* info) = 0;
    virtual StatusText DevGetPreconfig(PointAddress device, uint8_t* info);
    virtual StatusText DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor,
                                     HwProgBuf* program) = 0;
    // The device the cord names (its comm channel and device address) is told to take newAddress as its
    // Modbus address; the controller's definition is not changed.
    virtual StatusText DevChangeAddress(PointAddress device, int32_t newAddress) = 0;
    // *data becomes a new array (delete[]) the caller owns.
    virtual StatusText DevRefreshNVs(PointAddress device, uint8_t** data, int32_t* size) = 0;
    virtual StatusText SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp,
                                   uint64_t newStamp) = 0;
    virtual StatusText DevReadRTC(PointAddress device, SYSTEMTIME* time) = 0;
    virtual StatusText DevWriteRTC(PointAddress device, SYSTEMTIME time) = 0;
    virtual StatusText DevGetNpoints(PointAddress device, int32_t value, uint64_t from, uint64_t to,
                                     int32_t* count) = 0;
    // *blob becomes a new history blob the caller owns.
    virtual StatusText GetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                                   const NameList* points, Blob** blob);
    virtual StatusText DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor, const uint8_t* image,
                                    int32_t length) = 0;
    virtual StatusText FlashStatus(PointAddress device, int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                                   int32_t* e) = 0;
    // *log points to the caller's 256-character buffer.
    virtual StatusText GetFlashLog(PointAddress device, char** log) = 0;
    virtual StatusText CancelFlash(PointAddress device) = 0;
    virtual StatusText CtrlGetStatus(ControllerStatus* status) = 0;
    virtual StatusText CommGetStatus(PointAddress comm, uint8_t* synced) = 0;
    virtual StatusText DevGetStatus(PointAddress device, uint8_t* scanning) = 0;
    // *result becomes a transport result the caller owns.
    virtual StatusText CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu,
                                         int32_t length, MBResult** result, uint8_t expectReply) = 0;
    virtual StatusText CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) = 0;
    virtual StatusText CommSendReset(PointAddress comm, int32_t address) = 0;
    virtual StatusText DevScanHold(PointAddress device) = 0;
    virtual StatusText DevScanRelease(PointAddress device) = 0;
    virtual StatusText DevGetV(PointAddress point, float* value) = 0;
    virtual StatusText DevSetV(PointAddress point, float value) = 0;
    // values holds one entry per point.
    virtual StatusText DevGetVs(const std::vector<PointAddress>* points, float* values) = 0;
    virtual StatusText DevGetVsSM(const std::vector<PointNamePath>* points, float* values) = 0;
    // *count: on entry the room in values, on return the values written.
    virtual StatusText DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t* count,
                                   float* values) = 0;
    // valueCount: the values that `values` holds.
    virtual StatusText DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t valueCount,
                                   const float* values) = 0;
    virtual StatusText DevSetBlkAutoManV(PointAddress point, uint8_t value) = 0;
    // *count: on entry the room in flags, on return the flags written.
    virtual StatusText DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) = 0;
    virtual StatusText ForceHistSend(uint32_t* value) = 0;
    virtual StatusText GetHistSendInfo(uint32_t* value1, uint32_t* value2, uint8_t* flag1,
                                       uint8_t* flag2) = 0;
    virtual StatusText DevSaveNV(PointAddress device) = 0;
    virtual StatusText DevClearNV(PointAddress device) = 0;
    virtual StatusText DirtyNV(PointAddress device, uint8_t* changed, uint64_t* lastSave) = 0;
    virtual StatusText Ping() = 0;
};

inline StatusText ControllerRT::DevGetPreconfig(PointAddress, uint8_t*) {
    return RTNotImplemented();
}

inline StatusText ControllerRT::GetHistData(PointAddress, uint64_t, uint64_t, uint32_t, const NameList*,
                                            Blob**) {
    return RTNotImplemented();
}

class ControllerRTFactory {
public:
    virtual ~ControllerRTFactory() = default;
    // The run-time for one controller; never fails (an empty handle when the factory makes none).
    virtual RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) = 0;
    // Called before a run-time leaves the manager or is replaced: it stops scanning and lets go of
    // its ports, so that a run-time made for the same controller can open them.
    virtual void RetireControllerRT(ControllerRT*) {}
};
