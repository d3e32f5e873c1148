#pragma once
// The run-time of a network controller built around an ESP32: every request becomes one or more Dev32
// commands to the controller, sent directly to its address or through the cloud relay's virtual
// nodes. The controller runs its own blocks under the comm "InternalComm"; other comms are the field
// devices on its line (child devices).
//
// Nothing is sent until a request needs the controller; the first such request builds the transport
// and probes the controller. Lock order: the base lock, then the interface's command lock; the
// transport lock is taken only outside the base lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "network_controller/ControllerRTBase.h"
#include "network_controller/esp32/Dev32IntfImpl.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "network_controller/esp32/ESPChildDevsImpl.h"
#include "network_controller/esp32/EspProgramUpload.h"

// The comm name of the controller's own blocks.
inline constexpr char kEspInternalComm[] = "InternalComm";
// The virtual port an ESP32 controller listens on behind the cloud relay.
inline constexpr uint16_t kEspCloudVirtualPort = 10;
// A controller clock not after this (2018-07-01 00:00:00.172 UTC) was never set.
inline constexpr uint64_t kEspUnsetClockLimit = 0x01D410CE74567EC0ull;
// Device type the controller reports in its pre-configuration block.
inline constexpr uint8_t kEspControllerDeviceType = 127;

// What only an ESP32 controller offers beyond the run-time interface, in its slot order: each makes
// sure of the transport (whatever the result) and hands the call to the controller's command
// interface. The copying operations copy the reply record into the caller's buffer and answer false
// when the command failed (the interface's error text says why); the others pass the interface's
// arguments and answer through unchanged.
class EspControllerRT : public ControllerRTBase {
public:
    // The interface, after one attempt to reach the controller (whatever its result).
    virtual Dev32IntfImpl* GetDev32Intf() = 0;
    virtual bool GetAllStatus(AllStatusRecord* out) = 0;
    virtual bool GetDevID(DevIDRecord* out) = 0;
    virtual bool SetDevID(DevIDRecord record, const char** err) = 0;
    virtual bool GetImageInfo(ImageInfoRecord* out) = 0;
    // The controller's clock as UTC FILETIME; false when it could not be read.
    virtual bool GetRTC(uint64_t* fileTime) = 0;
    // At most size - 1 characters, always terminated; false when the command failed.
    virtual bool GetCloudName(char* out, uint32_t size) = 0;
    virtual bool GetRecStatus(uint8_t* status, const char** err) = 0;
    virtual bool GetRecSetting(uint8_t* setting, const char** err) = 0;
    virtual const EthernetSettingsRecord* GetEthernet(const char** err) = 0;
    virtual const WifiSettingsRecord* GetWifi(const char** err) = 0;
    virtual bool SetEthernet(const EthernetSettingsRecord* record, const char** err) = 0;
    virtual bool SetWifi(const WifiSettingsRecord* record, const char** err) = 0;
    virtual const HostNameRecord* GetUDPCloudHostName(const char** err) = 0;
    virtual const HostNameRecord* GetUDPCloudHistHostName(const char** err) = 0;
    virtual bool SetNTPHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetMsgMonHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetUDPCloudHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetUDPCloudHistHostName(const HostNameRecord* record, const char** err) = 0;
    virtual bool SetComSettings(const ComSettingsRecord* record, const char** err) = 0;
    virtual bool GetComSettings(ComSettingsRecord* out) = 0;
    virtual bool GetDevAddress(uint32_t* address, const char** err) = 0;
    virtual bool SetDevAddress(uint32_t address, const char** err) = 0;
    // Three texts of at most size - 1 characters each (one size for all three) and the flag byte.
    virtual bool GetClock(char* text1, char* text2, char* text3, uint32_t size, uint8_t* flag) = 0;
    // Each text at most 63 characters.
    virtual bool SetClock(const char* text1, const char* text2, const char* text3, uint8_t flag) = 0;
    // The account and the password, at most size - 1 characters each.
    virtual bool GetEmailSettings(char* account, char* password, uint32_t size) = 0;
    virtual bool SetEmailSettings(const char* account, const char* password) = 0;
    virtual const HostNameRecord* GetMsgMonHostName(const char** err) = 0;
    virtual const HostNameRecord* GetPassword(const char** err) = 0;
    virtual const HostNameRecord* GetNTPHostName(const char** err) = 0;
    virtual bool GetLastHistSend(uint64_t* fileTime, const char** err) = 0;
};

class ControllerRTESP : public EspControllerRT, public ErrorHandler {
public:
    ControllerRTESP(const char* address, uint32_t port, const char* password, uint8_t viaCloud,
                    uint8_t hasChildDevs);
    ~ControllerRTESP() override;

    // Builds the transport when there is none yet and probes the controller until it answers once;
    // a failed probe keeps the transport (its socket and receive thread) for the next attempt.
    bool EnsureTransport();
    // A target on the controller's line rather than the controller itself.
    bool IsChildTarget(const PointAddress& target) const;

    // EspControllerRT
    Dev32IntfImpl* GetDev32Intf() override;
    bool GetAllStatus(AllStatusRecord* out) override;
    bool GetDevID(DevIDRecord* out) override;
    bool SetDevID(DevIDRecord record, const char** err) override;
    bool GetImageInfo(ImageInfoRecord* out) override;
    bool GetRTC(uint64_t* fileTime) override;
    bool GetCloudName(char* out, uint32_t size) override;
    bool GetRecStatus(uint8_t* status, const char** err) override;
    bool GetRecSetting(uint8_t* setting, const char** err) override;
    const EthernetSettingsRecord* GetEthernet(const char** err) override;
    const WifiSettingsRecord* GetWifi(const char** err) override;
    bool SetEthernet(const EthernetSettingsRecord* record, const char** err) override;
    bool SetWifi(const WifiSettingsRecord* record, const char** err) override;
    const HostNameRecord* GetUDPCloudHostName(const char** err) override;
    const HostNameRecord* GetUDPCloudHistHostName(const char** err) override;
    bool SetNTPHostName(const HostNameRecord* record, const char** err) override;
    bool SetMsgMonHostName(const HostNameRecord* record, const char** err) override;
    bool SetUDPCloudHostName(const HostNameRecord* record, const char** err) override;
    bool SetUDPCloudHistHostName(const HostNameRecord* record, const char** err) override;
    bool SetComSettings(const ComSettingsRecord* record, const char** err) override;
    bool GetComSettings(ComSettingsRecord* out) override;
    bool GetDevAddress(uint32_t* address, const char** err) override;
    bool SetDevAddress(uint32_t address, const char** err) override;
    bool GetClock(char* text1, char* text2, char* text3, uint32_t size, uint8_t* flag) override;
    bool SetClock(const char* text1, const char* text2, const char* text3, uint8_t flag) override;
    bool GetEmailSettings(char* account, char* password, uint32_t size) override;
    bool SetEmailSettings(const char* account, const char* password) override;
    const HostNameRecord* GetMsgMonHostName(const char** err) override;
    const HostNameRecord* GetPassword(const char** err) override;
    const HostNameRecord* GetNTPHostName(const char** err) override;
    bool GetLastHistSend(uint64_t* fileTime, const char** err) override;

    // ControllerRTBase
    StatusText GetCloudHistDataName() override;
    Blob* DevGetHistData(PointAddress device, uint64_t from, uint64_t to, uint32_t interval,
                         const NameList* points) override;

    // ControllerRT
    int32_t GetConnState() override { return static_cast<int32_t>(connState_.load()); }
    StatusText SetPassword(const char* oldPassword, const char* newPassword) override;
    StatusText SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) override;
    StatusText SetDef(ControllerDef* def, AsyncProgressMonitor* progress) override;
    StatusText GetDef(ControllerDef** def) override;
    StatusText CommSyncDef(PointAddress comm, CommDef* def, AsyncProgressMonitor* progress) override;
    StatusText DevSyncDef(PointAddress device, DeviceDef* def) override;
    StatusText StopUploadPoll() override;
    StatusText ValidatePassword(const char* password) override;
    StatusText ClearProg() override;
    StatusText Reset() override;
    StatusText StartRecorder() override;
    StatusText StartRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText StopRecord(uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText SetRecordingSettings(std::vector<PointAddress> points, uint32_t rate, const char* accountName,
                                    const char* cloudHistName, uint64_t listId) override;
    StatusText SetCloudHistName(const char* accountName, const char* historyName, uint64_t oldStamp,
                                uint64_t newStamp) override;
    StatusText GetRecList(std::vector<PointAddress>* points, uint32_t unused) override;
    StatusText GetRecInfo(RecInfo* info) override;
    StatusText DevGetPreconfig(PointAddress device, uint8_t* info) override;
    StatusText DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor, HwProgBuf* program) override;
    StatusText DevChangeAddress(PointAddress device, int32_t newAddress) override;
    StatusText DevRefreshNVs(PointAddress device, uint8_t** data, int32_t* size) override;
    StatusText SetScanMode(PointAddress device, int32_t mode, uint64_t oldStamp, uint64_t newStamp) override;
    StatusText DevReadRTC(PointAddress device, SYSTEMTIME* time) override;
    StatusText DevWriteRTC(PointAddress device, SYSTEMTIME time) override;
    StatusText DevGetNpoints(PointAddress device, int32_t value, uint64_t from, uint64_t to,
                             int32_t* count) override;
    StatusText DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor, const uint8_t* image,
                            int32_t length) override;
    StatusText FlashStatus(PointAddress device, int32_t* a, int32_t* b, int32_t* c, int32_t* d,
                           int32_t* e) override;
    StatusText GetFlashLog(PointAddress device, char** log) override;
    StatusText CancelFlash(PointAddress device) override;
    StatusText CtrlGetStatus(ControllerStatus* status) override;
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
    StatusText ForceHistSend(uint32_t* value) override;
    StatusText GetHistSendInfo(uint32_t* value1, uint32_t* value2, uint8_t* flag1, uint8_t* flag2) override;
    StatusText DevSaveNV(PointAddress device) override;
    StatusText DevClearNV(PointAddress device) override;
    StatusText DirtyNV(PointAddress device, uint8_t* changed, uint64_t* lastSave) override;
    StatusText Ping() override;

private:
    // A transport for the interface; false when none could be made (the interface keeps what it had).
    bool BuildTransport();
    // {101005, the command's error text}.
    static StatusText Failure(const char* err);
    // Runs `command` (a call of the interface given where to put its error text) and answers OK or
    // its failure; the error text is copied before another command can replace it.
    template <typename Command>
    StatusText Run(Command command) {
        std::lock_guard<std::recursive_mutex> hold(interface_->CommandLock());
        const char* err = nullptr;
        return command(&err) ? RTDone() : Failure(err);
    }
    StatusText ControllerReadRTC(SYSTEMTIME* time);
    std::string Password();

    std::shared_ptr<Dev32IntfImpl> interface_;
    std::shared_ptr<ESP32ovNetImpl> modbusNet_;
    const std::string address_;
    std::mutex passwordLock_;
    std::string password_;  // guarded by passwordLock_; the one frames are sealed with
    const uint32_t port_;
    const uint8_t viaCloud_;
    const uint8_t hasChildDevs_;
    std::mutex transportLock_;
    bool transportBuilt_ = false;  // guarded by transportLock_
    std::atomic<bool> connected_{false};
    std::atomic<uint32_t> connState_{2};
    std::atomic<AsyncProgressMonitor*> monitor_{nullptr};  // the caller's, of the last upload or flash

    // ---- The controller's program upload, its block commands and the devices on its line
    // (EspControllerUpload.cpp, EspControllerBlocks.cpp, EspControllerRecording.cpp,
    // EspControllerChildren.cpp) ----
public:
    // The pace of the program upload's steps (tests shorten it).
    void SetUploadStepMs(uint32_t ms) { upload_->SetStepMs(ms); }

private:
    // The paths the controller's block commands name a target by.
    static PointNamePath DevicePath(const PointAddress& target);
    static PointNamePath AddressPath(const PointAddress& target);
    static PointNamePath CommPath(const PointAddress& target);
    // Runs a call of the child devices given where to put its error text: OK or its failure.
    template <typename Call>
    static StatusText RunOnChild(Call call) {
        const char* error = nullptr;
        return call(&error) ? RTDone() : Failure(error);
    }
    // Copies the record a Get command stored before another command can replace it: OK or its failure.
    template <typename Record>
    StatusText ReadRecord(const Record* (Dev32IntfImpl::*get)(const char**), Record* out) {
        return Run([&](const char** err) {
            const Record* record = (interface_.get()->*get)(err);
            if (record) *out = *record;
            return record != nullptr;
        });
    }
    StatusText ControllerPreconfig(uint8_t* info);
    StatusText ControllerScanIdent(DevIdent* ident);

    std::unique_ptr<ESPChildDevsImpl> childDevs_;  // over modbusNet_, which it must not outlive
    std::shared_ptr<EspProgramUpload> upload_;
    // ---- end of the upload, block and child-device block ----
};
