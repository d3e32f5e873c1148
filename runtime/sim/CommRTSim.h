#pragma once
// The run-time of a comm channel whose port is the simulation port: one simulated device per device
// definition of the channel, stepped one after another on the port's own thread with a 500 ms pause
// after each (and once more after a pass). Requests that only make sense for field devices (uploads,
// flashing, clocks, raw Modbus, registers) are answered without effect or refused.

#include <memory>
#include <mutex>
#include <thread>

#include "runtime/CommRT.h"
#include "runtime/sim/SimPortCore.h"
#include "tools/tools_src/MsgBase.h"

class RTdata;

// How long a stop waits for the port's thread to acknowledge it.
inline constexpr uint32_t kSimStopWaitMs = 2000;

class CommRTSim : public CommRTDevice, public MsgBase {
public:
    CommRTSim(CommDef* channel, RTdata* data, PointAddress cord, double deviceParameter);
    ~CommRTSim() override;
    CommRTSim(const CommRTSim&) = delete;
    CommRTSim& operator=(const CommRTSim&) = delete;

    int32_t GetCommKind() override { return kCommSimulated; }
    const char* GetName() override { return name_; }
    RTIds* GetIds(RTIds* out) override;
    uint64_t GetIdSum() override { return stampSum_; }
    bool ReplaceIds(uint64_t oldId, uint64_t newId) override;
    void ClearDevStatus() override {}
    void SyncComm(CommDef* def) override;
    void SyncDev(DeviceDef* def) override;
    void GetPointList(std::vector<PointAddress*>*) override {}
    int32_t GetCycleTime() override { return 500; }
    RecordSizes* GetRecordSizes(RecordSizes* out) override;
    StatusText* IdentScan(StatusText* out, int32_t address, DevIdent* ident) override;
    StatusText* PreConfig(StatusText* out, int32_t address, uint8_t* info) override;
    StatusText* InitUpload(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                           HwProgBuf* program) override;
    StatusText* InitFlash(StatusText* out, int32_t address, AsyncProgressMonitor* monitor,
                          const uint8_t* image, int32_t length) override;
    StatusText* CancelFlash(StatusText* out) override;
    StatusText* DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) override;
    StatusText* ScanHold(StatusText* out, PointAddress cord) override;
    StatusText* ScanRelease(StatusText* out, PointAddress cord) override;
    StatusText* GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) override;
    StatusText* SetV(StatusText* out, PointAddress cord, float value) override;
    StatusText* SetAutoMan(StatusText* out, PointAddress cord, uint32_t value) override;
    StatusText* GetAutoMan(StatusText* out, PointAddress cord, int32_t* count, uint8_t* flags) override;
    StatusText* ReadReg(StatusText* out, int32_t address, int32_t reg, uint16_t* value) override;
    StatusText* WriteReg(StatusText* out, int32_t address, int32_t reg, uint16_t value) override;
    bool HasDevice(int32_t address) override;
    StatusText* SaveNV(StatusText* out, PointAddress cord) override;
    StatusText* ClearNV(StatusText* out, PointAddress cord) override;
    StatusText* DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) override;
    bool StopScanning() override;

    StatusText* GetDevScanState(StatusText* out, int32_t address, int32_t* mode) override;
    StatusText* ChangeAddress(StatusText* out, DeviceAddressMove move) override;
    StatusText* ReadRTC(StatusText* out, PointAddress cord, SYSTEMTIME* time) override;
    StatusText* WriteRTC(StatusText* out, PointAddress cord, SYSTEMTIME time) override;
    StatusText* DeviceReset(StatusText* out, int32_t address) override;
    StatusText* SetScanMode(StatusText* out, PointAddress cord, int32_t mode) override;
    int32_t FindBlockIndex(int32_t address, const char* blockName) override;

    // The latest failure of a device lookup.
    StatusText LastStatus();
    int64_t Steps() const { return core_->steps.load(); }
    size_t PendingWrites() { return core_->PendingWrites(); }

private:
    using DevicePtr = std::shared_ptr<DevSimRTImpl>;
    // The device a cord names in `list`, or null with the failure in *out (and as the last status).
    DevicePtr Lookup(const SimPortCore::DeviceList& list, const PointAddress& cord, StatusText* out);
    // Runs `op` on the device a cord names, under the port lock; refused from another port's thread.
    StatusText* WithDevice(StatusText* out, const PointAddress& cord,
                           const std::function<StatusText(DevSimRTImpl*)>& op);
    DevicePtr MakeDevice(DeviceDef* def);
    void SetLastStatus(const StatusText& status);
    void UpdateIdSum();
    void LogStopTimeout();

    std::shared_ptr<SimPortCore> core_;
    RTdata* data_;
    char name_[265] = {};
    PointAddress cord_;
    RTIds ids_;
    uint64_t stampSum_ = 0;
    std::mutex statusLock_;
    StatusText lastStatus_;
    std::thread thread_;
};
