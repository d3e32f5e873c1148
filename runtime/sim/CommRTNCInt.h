/*
 * Declares a comm channel with one fixed device, so the calls that sync or list devices have empty
 * bodies and the address arguments are ignored. The object shares its port core and device with
 * the stepping thread. Value and register requests reach the device under the port lock, or
 * through published values and handed-over writes when another port's thread calls. StopScanning
 * saves and retires the device once the thread has stopped; the destructor ends the thread itself.
 */
#pragma once
// The run-time of the controller's own comm channel "InternalComm": one simulated device, the
// controller's internal device, stepped about every 500 ms on a thread of its own.

#include <memory>
#include <thread>

#include "runtime/CommRT.h"
#include "runtime/sim/SimPortCore.h"
#include "tools/tools_src/MsgBase.h"

class RTdata;

class CommRTNCInt : public CommRT, public MsgBase {
public:
    // `cord` names the controller and "InternalComm" with the channel's stamps at 2 and 3.
    CommRTNCInt(CommDef* channel, DeviceDef* device, RTdata* data, PointAddress cord, double deviceParameter);
    ~CommRTNCInt() override;
    CommRTNCInt(const CommRTNCInt&) = delete;
    CommRTNCInt& operator=(const CommRTNCInt&) = delete;

    int32_t GetCommKind() override { return kCommInternal; }
    const char* GetName() override;
    RTIds* GetIds(RTIds* out) override;
    uint64_t GetIdSum() override;
    bool ReplaceIds(uint64_t oldId, uint64_t newId) override;
    // This and the next three calls do nothing: the device is made in the constructor and stays
    // the same for the object's life.
    void ClearDevStatus() override {}
    void SyncComm(CommDef*) override {}
    void SyncDev(DeviceDef*) override {}
    void GetPointList(std::vector<PointAddress*>*) override {}
    int32_t GetCycleTime() override { return core_->cycleTimeMs.load(); }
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
    // False for whatever address is asked; the internal device is reached through its channel.
    bool HasDevice(int32_t) override { return false; }
    StatusText* SaveNV(StatusText* out, PointAddress cord) override;
    StatusText* ClearNV(StatusText* out, PointAddress cord) override;
    StatusText* DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) override;
    bool StopScanning() override;

    int64_t Steps() const { return core_->steps.load(); }
    // Handed out without the port lock, and valid only while something still shares the device.
    DevSimRTImpl* Device() { return device_.get(); }

private:
    // Runs `op` on the device under the port lock; refused from another port's thread.
    StatusText* WithDevice(StatusText* out, const std::function<StatusText(DevSimRTImpl*)>& op);

    // Shared with the thread, so the core outlives this object if the thread misses its stop.
    std::shared_ptr<SimPortCore> core_;
    std::shared_ptr<DevSimRTImpl> device_;
    // The second id is the one ReplaceIds compares and changes.
    RTIds commIds_;
    // The second id answers IdentScan and decides in DevGetStatus whether a cord is in step.
    RTIds deviceIds_;
    std::thread thread_;
};
