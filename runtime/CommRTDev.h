#pragma once
// The run-time of one physical comm port of a local controller: a serial line, a Modbus TCP gateway
// or an Ondrel line, the device run-times of its devices, its Modbus managers and its scanner thread.
// Requests run on the caller's thread between the scanner's steps.

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/CommPortCore.h"
#include "runtime/CommRT.h"
#include "runtime/RTdata.h"
#include "tools/tools_src/MsgBase.h"

class CommRTDev : public CommRTDevice, public MsgBase {
public:
    CommRTDev(CommDef* def, RTdata* rtdata, PointAddress controllerCord, double deviceParameter);
    ~CommRTDev() override;
    CommRTDev(const CommRTDev&) = delete;
    CommRTDev& operator=(const CommRTDev&) = delete;

    int32_t GetCommKind() override { return kCommPhysical; }
    const char* GetName() override { return core_->commName; }
    RTIds* GetIds(RTIds* out) override;
    uint64_t GetIdSum() override { return stampSum_; }
    bool ReplaceIds(uint64_t oldId, uint64_t newId) override;
    void ClearDevStatus() override;
    void SyncComm(CommDef* def) override;
    void SyncDev(DeviceDef* def) override;
    void GetPointList(std::vector<PointAddress*>* out) override;
    int32_t GetCycleTime() override { return core_->cycleTimeMs.load(); }
    RecordSizes* GetRecordSizes(RecordSizes* out) override;
    bool HasDevice(int32_t address) override { return core_->FindDevice(address) != nullptr; }
    bool StopScanning() override;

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
    StatusText* SaveNV(StatusText* out, PointAddress cord) override;
    StatusText* ClearNV(StatusText* out, PointAddress cord) override;
    StatusText* DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) override;

    MBResult* MBTransaction(int32_t address, const uint8_t* pdu, int32_t length,
                            uint8_t expectReply) override;
    StatusText* GetDevScanState(StatusText* out, int32_t address, int32_t* mode) override;
    StatusText* ChangeAddress(StatusText* out, DeviceAddressMove move) override;
    StatusText* ReadRTC(StatusText* out, PointAddress cord, SYSTEMTIME* time) override;
    StatusText* WriteRTC(StatusText* out, PointAddress cord, SYSTEMTIME time) override;
    StatusText* DeviceReset(StatusText* out, int32_t address) override;
    StatusText* SetScanMode(StatusText* out, PointAddress cord, int32_t mode) override;
    int32_t FindBlockIndex(int32_t address, const char* blockName) override;
    void MBWriteSubscribe(uint32_t id, const void* key) override;
    void MBWriteUnsubscribe(uint32_t id) override;
    void MBScanSubscribe(uint32_t id, const void* key) override;
    void MBScanUnsubscribe(uint32_t id) override;
    StatusText* MBScanGetValue(StatusText* out, float* value, uint64_t* time, const void* key) override;
    StatusText* MBWriteSetValue(StatusText* out, float value, const void* key) override;
    StatusText* MBWriteGetState(StatusText* out, uint8_t* done, uint64_t* time, const void* key) override;

    // The scanner's current phase (1 devices .. 6 flash), for tests and diagnostics.
    int32_t Phase() const { return core_->phase.load(); }
    int64_t CompletedCycles() const { return core_->completedCycles.load(); }
    // Writes other ports handed over that the scanner has not sent yet.
    size_t PendingWrites() { return core_->PendingWrites(); }

private:
    // The device a cord names, or null with the lookup's failure in *out.
    DevRT* LookupByCord(PointAddress cord, StatusText* out);
    using DeviceWrite = std::function<StatusText(DevRT* device, ovCommNet* net)>;
    // True when the caller holds another port's lock: it must never wait for this port's comm lock.
    bool FromOtherPort() const;
    // Queues `write` for the scanner, which finds the cord's device again when it runs it. Answers at
    // once: success, or the failure of the previous write to the same target (reported as a warning
    // too), so that the writer writes again.
    StatusText* HandOverWrite(StatusText* out, const std::string& key, PointAddress cord, DeviceWrite write);
    StatusText* RefuseFromOtherPort(StatusText* out);
    // A write to the cord's device: handed over from another port's step, else sent at once.
    StatusText* WriteToCord(StatusText* out, char operation, PointAddress cord, DeviceWrite write);
    // Sends `write` to `device` under the comm lock; the caller holds the read lock.
    StatusText* SendWrite(StatusText* out, DevRT* device, const DeviceWrite& write);
    using LineRequest = std::function<void(ovCommNet* net)>;
    // A device request on the line, which fills *out: refused from another port's step, else sent under
    // the read lock and the comm lock.
    StatusText* OnLine(StatusText* out, const LineRequest& request);
    // The line, or null with a clear failure in *out when the port kind has none.
    ovCommNet* NetOrFail(StatusText* out);
    // Only addresses 1..247 reach the line.
    bool JobAddressOk(StatusText* out, int32_t address);
    void RecomputeStampSum();
    void Names(CommDef* def);
    void LogStopTimeout();
    void EndJobsOfStoppedPort();

    std::shared_ptr<CommPortCore> core_;
    RTIds ids_;
    uint64_t stampSum_ = 0;
    uint32_t portKind_ = 0;
    std::thread scanner_;
};

// The transport a comm definition's port asks for, behind the busy-address proxy; null for a kind
// that has none here (with the reason in *why).
std::unique_ptr<ovCommNet> MakeCommTransport(CommDef* def, StatusText* why);
