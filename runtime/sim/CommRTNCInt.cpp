/*
 * Runs one simulated device on a port thread and answers the channel's requests for it. The
 * constructor builds the device, puts it into the shared port core and then starts the thread;
 * StopScanning or the destructor ends that thread before the values are saved. Device operations
 * go through WithDevice, which takes the port lock. A caller that is itself another port's step
 * must not wait for that lock, so its reads get published values, its writes are handed to this
 * port's thread, and other device operations are refused. Answers are written into the caller's
 * StatusText, whose pointer is returned.
 */
#include "runtime/sim/CommRTNCInt.h"

#include "device_access/AsyncProgressMonitor.h"
#include "device_access/DeviceProtocol.h"
#include "project_model/CommDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/DeviceScanMode.h"
#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/TextBasics.h"

namespace {

const char* const kInternalName = kInternalCommChannel;
constexpr uint32_t kStopWaitMs = 2000;
constexpr uint32_t kDestroyWaitMs = 3000;

StatusText* Answer(StatusText* out, const StatusText& status) {
    *out = status;
    return out;
}

StatusText Ok() {
    return RTDone();
}

}  // namespace

CommRTNCInt::CommRTNCInt(CommDef*, DeviceDef* device, RTdata* data, PointAddress cord, double)
    : MsgBase("CommRTNCInt"), core_(std::make_shared<SimPortCore>(kInternalName, false)) {
    commIds_ = {static_cast<uint64_t>(cord.stamps[2]), static_cast<uint64_t>(cord.stamps[3])};
    DeviceStamps stamps;
    device->GetStamps(&stamps);
    deviceIds_ = {static_cast<uint64_t>(stamps.touchTime), static_cast<uint64_t>(stamps.SecondWord())};
    device_ = std::make_shared<DevSimRTImpl>(device, data, cord, commIds_.second);
    device_->SetRunning(device->GetMode() != kScanOff);
    {
        SimPortHold hold(core_.get());
        core_->ReplaceDevices({device_});
    }
    // Started last, so the thread's first step finds the device in the list with its run flag set.
    thread_ = SimPortCore::StartThread(core_);
}

CommRTNCInt::~CommRTNCInt() {
    // A thread that misses the limit may still be stepping the device, so the save is skipped
    // rather than run beside it.
    if (!core_->EndThread(thread_, kDestroyWaitMs)) {
        PostMsg(kMsgError, "The internal device's thread still runs: its values were not saved");
        if (AppMsgLog* log = ApplicationMsgLog())
            log->Printf(2, "~CommRTNCInt()", "%s", "Timed out waiting to stop CommRTNCInt scanner thread.");
        return;
    }
    // Saved once the thread has stopped, so no step runs during the save.
    device_->SaveNV();
}

bool CommRTNCInt::StopScanning() {
    // The run flag goes down before the stop request, and the save waits until the thread is known
    // to have stopped; after a time-out nothing is saved or retired here.
    device_->SetRunning(false);
    core_->RequestStop();
    if (core_->WaitStopped(kStopWaitMs)) {
        // A stopped internal device is never restarted: the controller builds its successor, which
        // reads the values saved here and takes its place with the recorder.
        SimPortHold hold(core_.get());
        device_->SaveNV();
        device_->Retire();
        return true;
    }
    PostMsg(kMsgError, "The internal device's thread did not stop in time");
    if (AppMsgLog* log = ApplicationMsgLog())
        log->Printf(0, "~CommRTNCInt()", "%s", "StopScanning Timed out waiting to stop scanner thread.");
    return false;
}

const char* CommRTNCInt::GetName() {
    return kInternalName;
}

RTIds* CommRTNCInt::GetIds(RTIds* out) {
    *out = commIds_;
    return out;
}

uint64_t CommRTNCInt::GetIdSum() {
    // Computed on each call, so it follows ReplaceIds: channel ids 3 and 5 with a second device id
    // of 10 give 18.
    return deviceIds_.second + commIds_.second + commIds_.first;
}

bool CommRTNCInt::ReplaceIds(uint64_t oldId, uint64_t newId) {
    // Works as compare-and-replace: a caller with an outdated stamp gets false and changes
    // nothing.
    if (commIds_.second != oldId) return false;
    commIds_.second = newId;
    return true;
}

RecordSizes* CommRTNCInt::GetRecordSizes(RecordSizes* out) {
    // With a single device the largest record and the sum are the same figure.
    out->largest = out->sum = device_->RecordSize();
    return out;
}

StatusText* CommRTNCInt::IdentScan(StatusText* out, int32_t, DevIdent* ident) {
    ident->programId = static_cast<int64_t>(deviceIds_.second);
    CopyText(ident->secondText, "Kelo");
    ident->flag = 1;
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::PreConfig(StatusText* out, int32_t, uint8_t* info) {
    info[0] = 14;
    info[1] = 1;
    info[2] = 127;
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::InitUpload(StatusText* out, int32_t, AsyncProgressMonitor* monitor, HwProgBuf*) {
    // Nothing is transferred, so the monitor, which may be null, is told at once that the work has
    // ended.
    if (monitor) monitor->Done();
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::InitFlash(StatusText* out, int32_t, AsyncProgressMonitor* monitor, const uint8_t*,
                                   int32_t) {
    if (monitor) monitor->Done();
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::CancelFlash(StatusText* out) {
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) {
    // A stamp of -1 skips the check; any other value must equal the device's second id. On a
    // mismatch the scanning flag is left unwritten.
    if (cord.stamps[1] != -1 && static_cast<uint64_t>(cord.stamps[1]) != deviceIds_.second)
        return Answer(out, StatusText(kRTDeviceNotSynced, "NC Device not synced"));
    *scanning = core_->scanning.load() ? 1 : 0;
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::ScanHold(StatusText* out, PointAddress) {
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::ScanRelease(StatusText* out, PointAddress) {
    return Answer(out, Ok());
}

StatusText* CommRTNCInt::WithDevice(StatusText* out, const std::function<StatusText(DevSimRTImpl*)>& op) {
    // Tested before the lock is taken, because two ports stepping into each other could otherwise
    // wait on each other's locks for good.
    if (core_->HeldByOtherPort()) return Answer(out, RefusedFromOtherPort(kInternalName));
    SimPortHold hold(core_.get());
    return Answer(out, op(device_.get()));
}

StatusText* CommRTNCInt::GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) {
    if (core_->HeldByOtherPort()) return Answer(out, device_->PublishedValue(cord, value, time));
    return WithDevice(out, [&](DevSimRTImpl* d) { return d->GetValue(cord, value, time); });
}

StatusText* CommRTNCInt::SetV(StatusText* out, PointAddress cord, float value) {
    if (core_->HeldByOtherPort()) {
        std::shared_ptr<DevSimRTImpl> device = device_;
        // The closure owns a share of the device and does not use this object. The caller is told
        // done whatever the write later returns, so the write's own status is not reported.
        core_->HandOver([device, cord, value](SimPortCore*) { device->SetValue(cord, value); });
        return Answer(out, Ok());
    }
    return WithDevice(out, [&](DevSimRTImpl* d) { return d->SetValue(cord, value); });
}

StatusText* CommRTNCInt::SetAutoMan(StatusText* out, PointAddress cord, uint32_t value) {
    return WithDevice(out, [&](DevSimRTImpl* d) { return d->SetAutoMan(cord, value != 0 ? 1 : 0); });
}

StatusText* CommRTNCInt::GetAutoMan(StatusText* out, PointAddress cord, int32_t* count, uint8_t* flags) {
    return WithDevice(out, [&](DevSimRTImpl* d) { return d->GetAutoMan(cord, count, flags); });
}

StatusText* CommRTNCInt::ReadReg(StatusText* out, int32_t, int32_t reg, uint16_t* value) {
    uint8_t word[2] = {};
    if (core_->HeldByOtherPort()) {
        Answer(out, device_->PublishedReg(static_cast<uint16_t>(reg), word));
    } else {
        WithDevice(out, [&](DevSimRTImpl* d) { return d->ReadReg(static_cast<uint16_t>(reg), word); });
    }
    // Low byte first: bytes 0x34 and 0x12 give 0x1234. On a failure the caller's value stays as it
    // was.
    if (out->code == kRTDone) *value = static_cast<uint16_t>(word[0] | (word[1] << 8));
    return out;
}

StatusText* CommRTNCInt::WriteReg(StatusText* out, int32_t, int32_t reg, uint16_t value) {
    if (core_->HeldByOtherPort()) {
        std::shared_ptr<DevSimRTImpl> device = device_;
        core_->HandOver([device, reg, value](SimPortCore*) {
            device->WriteReg(static_cast<uint16_t>(reg), static_cast<int16_t>(value));
        });
        return Answer(out, Ok());
    }
    return WithDevice(out, [&](DevSimRTImpl* d) {
        // The word is passed on as signed, so 65535 arrives as -1.
        return d->WriteReg(static_cast<uint16_t>(reg), static_cast<int16_t>(value));
    });
}

StatusText* CommRTNCInt::SaveNV(StatusText* out, PointAddress) {
    return WithDevice(out, [](DevSimRTImpl* d) { return d->SaveNV(); });
}

StatusText* CommRTNCInt::ClearNV(StatusText* out, PointAddress) {
    return WithDevice(out, [](DevSimRTImpl* d) { return d->ClearNV(); });
}

StatusText* CommRTNCInt::DirtyNV(StatusText* out, PointAddress, uint8_t* changed, uint64_t* lastSave) {
    return WithDevice(out, [&](DevSimRTImpl* d) { return d->DirtyNV(changed, lastSave); });
}
