#pragma once
// The controller run-time that runs a controller definition inside this process: one comm run-time
// per comm channel and the internal device of the channel "InternalComm", rebuilt when the definition
// changes; the controller's password; the recording period; and the routing of every request to the
// comm run-time it names, under the configuration lock.
//
// Configuration operations (SyncDef, CommSyncDef, Reset, the destructor) run one at a time: they stop
// scanners before they take the write lock and never while holding it.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerRT.h"
#include "runtime/CommRTGuard.h"
#include "runtime/CommRTMaker.h"
#include "runtime/ConfigLock.h"
#include "runtime/RTdata.h"
#include "runtime/RecorderUsers.h"
#include "tools/tools_src/MsgBase.h"

class ControllerRTLocal : public ControllerRT, public RTdata {
public:
    ~ControllerRTLocal() override = default;
};

// A device address that always names the internal device in the device-address lookups.
inline constexpr int32_t kInternalDeviceAddress = 999;
inline constexpr char kLocalVersion[] = "V626";

class ControllerRTLocalImpl : public ControllerRTLocal, public MsgBase {
public:
    // Ports come from `maker` (not null; it must outlive the run-time); none has been made yet.
    explicit ControllerRTLocalImpl(CommRTMaker* maker);
    ~ControllerRTLocalImpl() override;

    // ---- configuration and passwords ----
    int32_t GetConnState() override { return 1; }
    StatusText SetPassword(const char* oldPassword, const char* newPassword) override;
    StatusText SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) override;
    StatusText SetDef(ControllerDef* def, AsyncProgressMonitor* progress) override {
        return SyncDef(def, progress);
    }
    StatusText GetDef(ControllerDef** def) override;
    StatusText CommSyncDef(PointAddress comm, CommDef* def, AsyncProgressMonitor* progress) override;
    StatusText DevSyncDef(PointAddress device, DeviceDef* def) override;
    StatusText ValidatePassword(const char* password) override;
    StatusText Reset() override;

    // ---- recording ----
    StatusText StartRecorder() override;
    StatusText StartRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText StopRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingSettings(std::vector<PointAddress>, uint32_t, const char*, const char*,
                                    uint64_t) override {
        return RTDone();
    }
    StatusText SetCloudHistName(const char* accountName, const char* historyName, uint64_t oldStamp,
                                uint64_t newStamp) override;
    StatusText GetRecList(std::vector<PointAddress>*, uint32_t) override { return RTDone(); }
    StatusText GetRecInfo(RecInfo* info) override;
    // Works while reconfiguring and for devices that no longer run: the recorder keeps their history.
    StatusText GetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                           const NameList* points, Blob** blob) override;
    StatusText CtrlGetStatus(ControllerStatus* status) override;

    // ---- requests passed to a comm run-time ----
    StatusText DevGetPreconfig(PointAddress device, uint8_t* info) override;
    StatusText DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor, HwProgBuf* program) override;
    StatusText DevChangeAddress(PointAddress device, int32_t newAddress) override;
    StatusText SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText DevReadRTC(PointAddress device, SYSTEMTIME* time) override;
    StatusText DevWriteRTC(PointAddress device, SYSTEMTIME time) override;
    StatusText DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor, const uint8_t* image,
                            int32_t length) override;
    StatusText CancelFlash(PointAddress device) override;
    StatusText CommGetStatus(PointAddress comm, uint8_t* synced) override;
    StatusText DevGetStatus(PointAddress device, uint8_t* scanning) override;
    StatusText CommMBTransaction(PointAddress comm, int32_t address, const uint8_t* pdu, int32_t length,
                                 MBResult** result, uint8_t expectReply) override;
    StatusText CommScanIdent(PointAddress comm, int32_t address, DevIdent* ident) override;
    StatusText CommSendReset(PointAddress comm, int32_t address) override;
    StatusText DevScanHold(PointAddress device) override;
    StatusText DevScanRelease(PointAddress device) override;
    StatusText DevGetV(PointAddress point, float* value) override;
    StatusText DevSetV(PointAddress point, float value) override;
    StatusText DevGetVs(const std::vector<PointAddress>* points, float* values) override;
    StatusText DevGetVsSM(const std::vector<PointNamePath>* points, float* values) override;
    StatusText DevGetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t* count,
                           float* values) override;
    StatusText DevSetBulkV(PointAddress device, std::vector<int32_t> blockNumbers, int32_t valueCount,
                           const float* values) override;
    StatusText DevSetBlkAutoManV(PointAddress point, uint8_t value) override;
    StatusText DevGetBlukAutoManV(PointAddress device, int32_t* count, uint8_t* flags) override;
    StatusText DevSaveNV(PointAddress device) override;
    StatusText DevClearNV(PointAddress device) override;
    StatusText DirtyNV(PointAddress device, uint8_t* changed, uint64_t* lastSave) override;

    // ---- what the local run-time does not offer or has nothing to do for ----
    StatusText StopUploadPoll() override { return RTDone(); }
    StatusText ClearProg() override { return RTDone(); }
    StatusText DevRefreshNVs(PointAddress, uint8_t**, int32_t*) override { return RTNotImplemented(); }
    StatusText DevGetNpoints(PointAddress, int32_t, uint64_t, uint64_t, int32_t*) override {
        return RTNotImplemented();
    }
    StatusText FlashStatus(PointAddress, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) override {
        return RTNotImplemented();
    }
    StatusText GetFlashLog(PointAddress, char**) override { return RTNotImplemented(); }
    StatusText ForceHistSend(uint32_t*) override { return RTDone(); }
    StatusText GetHistSendInfo(uint32_t*, uint32_t*, uint8_t*, uint8_t*) override { return RTDone(); }
    StatusText Ping() override { return RTDone(); }

    // ---- RTdata: values for the parts that run inside this controller ----
    StatusText ReadRegValue(int32_t address, int32_t reg, uint16_t* value, uint8_t fromLast) override;
    StatusText WriteRegValue(int32_t address, int32_t reg, int32_t value, uint8_t fromLast) override;
    StatusText GetValue(float* value, uint64_t* time, PointAddress point) override;
    StatusText SetValue(float value, PointAddress point) override;
    void MBScanSubscribe(uint32_t id, const MBScanKey* key) override;
    void MBScanUnsubscribe(uint32_t id, MBScanKey key) override;
    void MBWriteSubscribe(uint32_t id, const MBWriteKey* key) override;
    void MBWriteUnsubscribe(uint32_t id, MBWriteKey key) override;
    StatusText MBScanGetValue(uint32_t* value, uint64_t* time, const MBScanKey* key) override;
    StatusText MBWriteSetValue(uint32_t value, const MBWriteKey* key) override;
    StatusText MBWriteGetState(uint8_t* done, uint64_t* time, const MBWriteKey* key) override;
    StatusText GetDevScanState(int32_t address, int32_t* state, uint8_t fromLast) override;
    MBResult* MBTransaction(int32_t address, const uint8_t* pdu, int32_t length, uint8_t fromLast) override;
    int32_t FindBlockIndex(const char* commName, int32_t address, const char* blockName) override;
    int32_t GetOwnAddress() override { return ownAddress_.load(); }

    // ---- internal operations ----
    int32_t CalcRecordPeriod();

    // Lookups: the caller holds the configuration lock or runs a configuration operation.
    CommRT* FindListedCommByName(const char* name, StatusText* status);
    CommRT* FindCommByName(const char* name, StatusText* status);
    CommRT* FindListedCommByCord(PointAddress cord, StatusText* status);
    CommRT* FindCommByCord(PointAddress cord, StatusText* status);
    CommRT* FindCommByAddress(int32_t address, StatusText* status);
    CommRT* FindCommByAddressReverse(int32_t address, StatusText* status);

    // Guarded lookups: refuse with 101008 while reconfiguring, else hold a read until released.
    CommRTGuard LockCommByName(const char* name);
    CommRTGuard LockListedCommByName(const char* name);
    CommRTGuard LockCommByCord(PointAddress cord);
    CommRTGuard LockListedCommByCord(PointAddress cord);
    CommRTGuard LockCommByAddress(int32_t address);
    CommRTGuard LockCommByAddressReverse(int32_t address);
    CommRTGuard LockDeviceCommByAddress(int32_t address);
    CommRTGuard LockDeviceCommByAddressReverse(int32_t address);

    // State read by tests and the status requests.
    // Asked for and still done by the recorder (which may have stopped on its own).
    bool IsRecording() const { return recording_.load() && RecorderRunning(); }
    bool IsReconfiguring() const { return reconfiguring_.load(); }
    int32_t RecordRate() const { return recordRate_.load(); }
    int32_t OwnAddress() const { return ownAddress_.load(); }
    RTIds ControllerIds() const { return {stampFirst_.load(), stampSecond_.load()}; }
    // Names and kinds of the listed comm run-times, in list order (takes a read itself).
    std::vector<std::pair<std::string, int32_t>> CommNames();
    bool HasInternalDevice();
    ConfigLock* Lock() { return &lock_; }

private:
    // Applies the stamp pair of the recording operations.
    void ApplyStampPair(uint64_t oldStamp, uint64_t newStamp);
    void StopInternalScanning();
    // Asks a run-time to stop, at most three times.
    void StopCommScanning(CommRT* comm);
    void DropComm(const char* name);
    void SyncCommDef(CommDef* channel);
    void RebuildInternal(CommDef* channel);
    void RestampComms();
    CommRT* MakeCommRT(CommDef* channel);
    // Steps 2 to 5 of Reset; the caller holds configuring_.
    void StopAndDropAll();
    // Starts the lookup of a guard: refuses while reconfiguring, else takes the read.
    CommRTGuard BeginGuard();
    CommRTGuard LockDeviceComm(int32_t address, bool reverse);
    CommRT* FindByAddress(int32_t address, bool reverse, StatusText* status);
    CommRT* FindByCord(PointAddress cord, bool internal, StatusText* status);

    CommRTMaker* maker_;
    std::atomic<uint64_t> stampFirst_{0};
    std::atomic<uint64_t> stampSecond_{0};
    RefHolder<CommRT> internal_;
    std::vector<RefHolder<CommRT>> comms_;
    ConfigLock lock_;
    std::atomic<uint64_t> recordingStamp_{0};
    PointAddress cord_;
    std::atomic<int32_t> recordRate_{0};
    std::atomic<int32_t> ownAddress_{-1};
    char password_[265] = {};
    char name_[64] = {};
    // The cloud-history names are written without the lock by SetCloudHistName: guarded by their own.
    std::mutex namesLock_;
    char cloudAccount_[128] = {};
    char cloudHistory_[128] = {};
    std::atomic<bool> recording_{false};
    std::atomic<bool> reconfiguring_{false};
    // Held by a configuration operation from start to end; outermost, before the configuration lock.
    std::mutex configuring_;
};
