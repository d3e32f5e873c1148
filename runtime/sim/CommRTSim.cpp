/*
 * Runs the devices of one channel as simulated devices stepped by a single port thread. They live
 * in the shared core's list, which is replaced as a whole under the port lock; requests that need
 * only fixed or atomic data search a snapshot of it. A cord names the device: Lookup resolves it
 * and checks its stamps, and WithDevice runs the operation under the lock. Calls from another
 * port's step avoid that lock: reads get published values, writes are queued for this port's
 * thread, other locked operations are refused. Requests meant for real hardware get fixed answers.
 */
#include "runtime/sim/CommRTSim.h"

#include <algorithm>

#include "device_access/AsyncProgressMonitor.h"
#include "device_access/DeviceProtocol.h"
#include "project_model/CommDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/DeviceScanMode.h"
#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kSimDestroyWaitMs = 15000;

StatusText* AnswerSim(StatusText* out, const StatusText& status) {
    *out = status;
    return out;
}

}  // namespace

// The device parameter has no use in a simulated device.
CommRTSim::CommRTSim(CommDef* channel, RTdata* data, PointAddress cord, double)
    : MsgBase("CommRTSim"),
      core_(std::make_shared<SimPortCore>(channel->GetName(), true)),
      data_(data),
      lastStatus_(kRTDone, "%s", "") {
    CopyText(name_, channel->GetName());
    // Serves as the prefix for the devices: MakeDevice passes cord_ and the second id on, so both
    // are set before the list is built below.
    cord_ = cord;
    CopyText(cord_.commName, channel->GetName());
    cord_.level = kLevelComm;
    const CommStamps stamps = channel->GetStamps();
    ids_ = {static_cast<uint64_t>(stamps.portStamp), static_cast<uint64_t>(stamps.deviceListStamp)};
    {
        SimPortHold hold(core_.get());
        SimPortCore::DeviceList devices;
        for (int32_t i = 0; i < channel->DeviceCount(); ++i)
            if (DeviceDef* def = channel->DeviceAt(i)) devices.push_back(MakeDevice(def));
        core_->ReplaceDevices(std::move(devices));
    }
    UpdateIdSum();
    // Started after the list is filled and the sum is made, so the thread does not run beside the
    // set-up.
    thread_ = SimPortCore::StartThread(core_);
}

CommRTSim::~CommRTSim() {
    if (!core_->EndThread(thread_, kSimDestroyWaitMs)) {
        // The thread keeps the devices alive; their values stay unsaved.
        LogStopTimeout();
        PostMsg(kMsgError, "Comm(%s): the values of its devices were not saved, its thread still runs",
                name_);
        return;
    }
    // The thread has ended here, so the list is walked without the port lock.
    for (auto& device : core_->devices) device->SaveNV();
}

SimPortCore::DeviceList::value_type CommRTSim::MakeDevice(DeviceDef* def) {
    auto device = std::make_shared<DevSimRTImpl>(def, data_, cord_, ids_.second);
    // Any mode but kScanOff sets the device running. It is only built here; the caller puts it in
    // the list.
    device->SetRunning(def->GetMode() != kScanOff);
    return device;
}

void CommRTSim::LogStopTimeout() {
    PostMsg(kMsgError, "Comm(%s) simulation thread did not stop in time", name_);
    if (AppMsgLog* log = ApplicationMsgLog())
        log->Printf(0, "~CommRTSim()", "%s", "Timed out waiting to stop scanner thread.");
}

bool CommRTSim::StopScanning() {
    // Stops the stepping but saves nothing; the values are written by the destructor.
    core_->RequestStop();
    if (core_->WaitStopped(kSimStopWaitMs)) return true;
    LogStopTimeout();
    return false;
}

RTIds* CommRTSim::GetIds(RTIds* out) {
    *out = ids_;
    return out;
}

bool CommRTSim::ReplaceIds(uint64_t oldId, uint64_t newId) {
    // A stamp that does not match changes nothing. The sum is kept in a field, hence the update
    // after the change.
    if (ids_.second != oldId) return false;
    ids_.second = newId;
    UpdateIdSum();
    return true;
}

void CommRTSim::UpdateIdSum() {
    // Channel ids 3 and 5 with two devices whose second ids are 10 and 20 store 38; the devices'
    // first ids do not count.
    uint64_t sum = ids_.first + ids_.second;
    for (const auto& device : core_->Snapshot()) sum += device->Ids().second;
    stampSum_ = sum;
}

void CommRTSim::SetLastStatus(const StatusText& status) {
    // A lock of its own, because Lookup records failures both with and without the port lock held.
    std::lock_guard<std::mutex> hold(statusLock_);
    lastStatus_ = status;
}

StatusText CommRTSim::LastStatus() {
    std::lock_guard<std::mutex> hold(statusLock_);
    return lastStatus_;
}

void CommRTSim::SyncComm(CommDef* def) {
    // One hold covers saving, emptying and rebuilding, so no other holder of the port lock meets a
    // half-made list.
    SimPortHold hold(core_.get());
    CopyText(cord_.commName, def->GetName());
    cord_.level = kLevelComm;
    // Saved before they go, so the devices made next start from the values the old ones had; the old
    // ones are released before the new ones register with the recorder under the same names.
    for (auto& device : core_->devices) {
        device->SaveNV();
        device->Retire();
    }
    core_->ReplaceDevices({});
    SimPortCore::DeviceList devices;
    for (int32_t i = 0; i < def->DeviceCount(); ++i)
        if (DeviceDef* device = def->DeviceAt(i)) devices.push_back(MakeDevice(device));
    core_->ReplaceDevices(std::move(devices));
    const CommStamps stamps = def->GetStamps();
    ids_ = {static_cast<uint64_t>(stamps.portStamp), static_cast<uint64_t>(stamps.deviceListStamp)};
}

void CommRTSim::SyncDev(DeviceDef* def) {
    SimPortHold hold(core_.get());
    // The change is made on a copy, which then replaces the list in one call. The new device goes
    // to the end: syncing address 2 in 1, 2, 3 gives 1, 3, 2. An address not found simply adds a
    // device.
    SimPortCore::DeviceList devices = core_->devices;
    auto it = std::find_if(devices.begin(), devices.end(),
                           [def](const DevicePtr& d) { return d->Address() == def->GetAddress(); });
    if (it != devices.end()) {
        (*it)->SaveNV();
        (*it)->Retire();
        devices.erase(it);
    }
    devices.push_back(MakeDevice(def));
    core_->ReplaceDevices(std::move(devices));
}

namespace {

// The first device of the cord's address, checked against the cord's stamps unless they are all ones.
std::shared_ptr<DevSimRTImpl> FindByCord(const SimPortCore::DeviceList& list, const PointAddress& cord,
                                         StatusText* out) {
    PointAddress named = cord;
    // A cord that stops above the device level names no device, so it is refused before the
    // search.
    if (cord.level < kLevelDevice) {
        *out =
            StatusText(kRTNotFound, "Cord(%s) doesn't specifiy a Device node", named.FormatPath(cord.level));
        return nullptr;
    }
    auto it = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<DevSimRTImpl>& d) {
        return d->Address() == cord.deviceAddress;
    });
    char path[124];
    FormatText(path, sizeof(path), "%s.DevAddr(%d)", named.FormatPath(kLevelComm), cord.deviceAddress);
    if (it == list.end()) {
        *out = StatusText(kRTDeviceNotFound, "Device node(%s) not found", path);
        return nullptr;
    }
    // Both stamps must match: a device with ids 3 and 5 accepts a cord with 3 and 5 and refuses 3
    // and 6, so a caller holding another definition's stamps cannot act on this device.
    if (cord.stamps[1] != -1) {
        const RTIds ids = (*it)->Ids();
        if (ids.first != static_cast<uint64_t>(cord.stamps[0]) ||
            ids.second != static_cast<uint64_t>(cord.stamps[1])) {
            *out = StatusText(kRTDeviceNotSynced, "Device node(%s) not synced", path);
            return nullptr;
        }
    }
    return *it;
}

}  // namespace

CommRTSim::DevicePtr CommRTSim::Lookup(const SimPortCore::DeviceList& list, const PointAddress& cord,
                                       StatusText* out) {
    DevicePtr device = FindByCord(list, cord, out);
    // Only failures are recorded; a later success leaves the last failure in place.
    if (!device) SetLastStatus(*out);
    return device;
}

StatusText* CommRTSim::WithDevice(StatusText* out, const PointAddress& cord,
                                  const std::function<StatusText(DevSimRTImpl*)>& op) {
    // Checked before the lock is taken, as waiting here from another port's step could lock both
    // ports against each other. This refusal is not recorded as the last status.
    if (core_->HeldByOtherPort()) return AnswerSim(out, RefusedFromOtherPort(name_));
    SimPortHold hold(core_.get());
    // Searched under the hold, so a sync cannot replace the device between the lookup and the
    // operation.
    DevicePtr device = Lookup(core_->devices, cord, out);
    if (!device) return out;
    return AnswerSim(out, op(device.get()));
}

StatusText* CommRTSim::GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) {
    if (core_->HeldByOtherPort()) {
        // The shared pointer keeps the device alive even if a sync removes it from the list
        // meanwhile.
        DevicePtr device = Lookup(core_->Snapshot(), cord, out);
        return device ? AnswerSim(out, device->PublishedValue(cord, value, time)) : out;
    }
    return WithDevice(out, cord, [&](DevSimRTImpl* d) { return d->GetValue(cord, value, time); });
}

StatusText* CommRTSim::SetV(StatusText* out, PointAddress cord, float value) {
    // The cord is checked at once, so a wrong address or stamp is still reported to the caller;
    // the outcome of the queued write itself is not.
    if (core_->HeldByOtherPort()) {
        // Another port's step: the write goes to this port's thread instead of waiting for its lock.
        if (!Lookup(core_->Snapshot(), cord, out)) return out;
        // It may run after this object is gone (a thread that missed its stop): it uses the core only.
        // A device re-synced in between no longer takes it.
        core_->HandOver([cord, value](SimPortCore* core) {
            StatusText status;
            if (DevicePtr device = FindByCord(core->devices, cord, &status)) device->SetValue(cord, value);
        });
        return AnswerSim(out, RTDone());
    }
    return WithDevice(out, cord, [&](DevSimRTImpl* d) { return d->SetValue(cord, value); });
}

StatusText* CommRTSim::SetAutoMan(StatusText* out, PointAddress cord, uint32_t value) {
    return WithDevice(out, cord, [&](DevSimRTImpl* d) { return d->SetAutoMan(cord, value != 0 ? 1 : 0); });
}

StatusText* CommRTSim::GetAutoMan(StatusText* out, PointAddress cord, int32_t* count, uint8_t* flags) {
    return WithDevice(out, cord, [&](DevSimRTImpl* d) { return d->GetAutoMan(cord, count, flags); });
}

StatusText* CommRTSim::SaveNV(StatusText* out, PointAddress cord) {
    return WithDevice(out, cord, [](DevSimRTImpl* d) { return d->SaveNV(); });
}

StatusText* CommRTSim::ClearNV(StatusText* out, PointAddress cord) {
    return WithDevice(out, cord, [](DevSimRTImpl* d) { return d->ClearNV(); });
}

StatusText* CommRTSim::DirtyNV(StatusText* out, PointAddress cord, uint8_t* changed, uint64_t* lastSave) {
    return WithDevice(out, cord, [&](DevSimRTImpl* d) { return d->DirtyNV(changed, lastSave); });
}

// The run flag, the identity, addresses and names need no port lock: they are fixed or atomic.
StatusText* CommRTSim::DevGetStatus(StatusText* out, PointAddress cord, uint8_t* scanning) {
    DevicePtr device = Lookup(core_->Snapshot(), cord, out);
    if (!device) return out;
    *scanning = device->IsRunning() ? 1 : 0;
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::SetScanMode(StatusText* out, PointAddress cord, int32_t mode) {
    DevicePtr device = Lookup(core_->Snapshot(), cord, out);
    if (!device) return out;
    // Mode 2 stops the device; 0, 1 and other values let it run.
    device->SetRunning(mode != 2);
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::IdentScan(StatusText* out, int32_t address, DevIdent* ident) {
    for (const DevicePtr& device : core_->Snapshot()) {
        // The first device with the address answers. The caller's record is written only after a
        // match, so a failed search leaves it as it was.
        if (device->Address() != address) continue;
        *ident = DevIdent();
        ident->hardwareCode = device->HardwareCode();
        ident->hardwareByte2 = 2;
        ident->programId = static_cast<int64_t>(device->Ids().second);
        ident->flag = 1;
        ident->scanning = device->IsRunning() ? 1 : 0;
        return AnswerSim(out, RTDone());
    }
    SetLastStatus(StatusText(kRTDeviceNotFound, "Device at Address(%d) not found", address));
    return AnswerSim(out, LastStatus());
}

bool CommRTSim::HasDevice(int32_t address) {
    for (const DevicePtr& device : core_->Snapshot())
        if (device->Address() == address) return true;
    return false;
}

int32_t CommRTSim::FindBlockIndex(int32_t address, const char* blockName) {
    // A result of -1 from the end of this method means no device has the address; otherwise the
    // result is the device's own.
    for (const DevicePtr& device : core_->Snapshot())
        if (device->Address() == address) return device->FindBlockIndex(blockName);
    return -1;
}

RecordSizes* CommRTSim::GetRecordSizes(RecordSizes* out) {
    *out = RecordSizes();
    // Record sizes of 40, 100 and 60 give a largest of 100 and a sum of 200.
    for (const DevicePtr& device : core_->Snapshot()) {
        const int32_t size = device->RecordSize();
        out->largest = std::max(out->largest, size);
        out->sum += size;
    }
    return out;
}

StatusText* CommRTSim::PreConfig(StatusText* out, int32_t, uint8_t* info) {
    // A fixed answer for any address; the caller provides room for three bytes.
    info[0] = 0;
    info[1] = 1;
    info[2] = 127;
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::InitUpload(StatusText* out, int32_t, AsyncProgressMonitor* monitor, HwProgBuf*) {
    // Nothing is loaded, so a monitor, if given, is finished at once.
    if (monitor) monitor->Done();
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::InitFlash(StatusText* out, int32_t, AsyncProgressMonitor* monitor, const uint8_t*,
                                 int32_t) {
    if (monitor) monitor->Done();
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::CancelFlash(StatusText* out) {
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::ScanHold(StatusText* out, PointAddress) {
    // Holds and releases have no effect here: the run flag is set from the definition's mode and
    // by SetScanMode.
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::ScanRelease(StatusText* out, PointAddress) {
    return AnswerSim(out, RTDone());
}

// A simulated port has no line: a register request must not look as if it reached a device.
StatusText* CommRTSim::ReadReg(StatusText* out, int32_t address, int32_t reg, uint16_t*) {
    return AnswerSim(out,
                     StatusText(kRTNotFound,
                                "Comm(%s) is simulated: register %d of device %d cannot be read on it; read "
                                "the block's value instead",
                                name_, reg, address));
}

StatusText* CommRTSim::WriteReg(StatusText* out, int32_t address, int32_t reg, uint16_t) {
    return AnswerSim(
        out, StatusText(kRTNotFound,
                        "Comm(%s) is simulated: register %d of device %d cannot be written on it; set "
                        "the block's value instead",
                        name_, reg, address));
}

StatusText* CommRTSim::GetDevScanState(StatusText* out, int32_t, int32_t* mode) {
    *mode = 0;
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::ChangeAddress(StatusText* out, DeviceAddressMove) {
    return AnswerSim(out, RTDone());
}

StatusText* CommRTSim::ReadRTC(StatusText* out, PointAddress, SYSTEMTIME*) {
    // Refused instead of answered with done, so an unwritten time is not taken for a clock
    // reading.
    return AnswerSim(out, RTNotImplemented());
}

StatusText* CommRTSim::WriteRTC(StatusText* out, PointAddress, SYSTEMTIME) {
    return AnswerSim(out, RTNotImplemented());
}

StatusText* CommRTSim::DeviceReset(StatusText* out, int32_t) {
    // Answers done without looking the device up, so an unknown address gets the same result.
    return AnswerSim(out, RTDone());
}
