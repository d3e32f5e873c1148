/*
 * Builds, synchronises and shuts down the run-time of one physical port. The constructor fills a
 * shared core with the transport and the devices, then starts a thread that repeats RunCycle until
 * it returns false. Later syncs compare the definition's stamps with the held ones and replace the
 * transport or a device where they differ. Stopping has a fixed order: request the stop, wait a
 * limited time, switch the devices off, then end the jobs that the scanner can no longer finish.
 */
#include "runtime/CommRTDev.h"

#include <algorithm>

#include "project_model/CommDef.h"
#include "project_model/DeviceDef.h"
#include "tools/tools_src/AppMsgLog.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr uint32_t kStopWaitMs = 5000;

RTIds StampsOf(CommDef* def) {
    const CommStamps stamps = def->GetStamps();
    return {static_cast<uint64_t>(stamps.portStamp), static_cast<uint64_t>(stamps.deviceListStamp)};
}

// Both words must equal a device's held ids for SyncDev to keep the running device.
RTIds StampsOf(DeviceDef* def) {
    DeviceStamps stamps;
    def->GetStamps(&stamps);
    return {static_cast<uint64_t>(stamps.touchTime), static_cast<uint64_t>(stamps.SecondWord())};
}

}  // namespace

CommRTDev::CommRTDev(CommDef* def, RTdata* rtdata, PointAddress controllerCord, double)
    : MsgBase("CommRTDev"), core_(std::make_shared<CommPortCore>(controllerCord, rtdata)) {
    // Names come first because the message below already prints the port name from the core.
    Names(def);
    ids_ = StampsOf(def);
    PostMsg(kMsgInfoReport, "CommRTDev:: %s", core_->commName);
    StatusText why;
    core_->ReplaceTransport(MakeCommTransport(def, &why));
    // A port without a transport is still built with its devices; line requests then fail one by
    // one through NetOrFail.
    if (!core_->Net()) PostMsg(kMsgError, "%s", why.text);
    portKind_ = def->GetPortDef() ? def->GetPortDef()->GetKind() : 0;
    {
        // The block ends this hold before RecomputeStampSum takes its read lock.
        ConfigWriteHold write(&core_->config);
        core_->BeginDeferring();
        for (int32_t i = 0; i < def->DeviceCount(); ++i)
            if (DeviceDef* device = def->DeviceAt(i)) core_->AppendDevice(device);
        core_->FlushDeferred();
    }
    RecomputeStampSum();
    // The thread captures the shared core instead of `this`, so it may outlive this object when
    // the destructor detaches it.
    std::shared_ptr<CommPortCore> core = core_;
    scanner_ = std::thread([core] {
        while (core->RunCycle()) {
        }
    });
}

CommRTDev::~CommRTDev() {
    if (core_->scanning.load()) {
        core_->RequestStop();
        if (!core_->WaitStopped(kStopWaitMs)) LogStopTimeout();
        ConfigReadHold read(&core_->config);
        for (auto& device : core_->devices) device->SetScanMode(kScanOff);
    }
    // A zero wait just asks whether the scanner has acknowledged; until it has, the jobs are left
    // alone.
    if (core_->WaitStopped(0)) EndJobsOfStoppedPort();
    // A scanner that missed its stop keeps the shared state alive until it ends on its own.
    if (core_->WaitStopped(0))
        scanner_.join();
    else
        scanner_.detach();
}

// WriteReg copies the core's cord when it hands a write over, so name and level must be kept
// current here.
void CommRTDev::Names(CommDef* def) {
    CopyText(core_->commName, def->GetName());
    CopyText(core_->cord.commName, def->GetName());
    core_->cord.level = kLevelComm;
}

void CommRTDev::LogStopTimeout() {
    PostMsg(kMsgError, "Comm(%s) scanner did not stop in time", core_->commName);
    if (AppMsgLog* log = ApplicationMsgLog())
        log->Printf(2, "~CommRTDev()", "%s", "Timed out waiting to stop scanner thread.");
}

RTIds* CommRTDev::GetIds(RTIds* out) {
    *out = ids_;
    return out;
}

bool CommRTDev::ReplaceIds(uint64_t oldId, uint64_t newId) {
    if (ids_.second != oldId) return false;
    ids_.second = newId;
    RecomputeStampSum();
    return true;
}

// With port ids {10, 20} and two devices whose second stamps are 3 and 4, the sum is 37.
void CommRTDev::RecomputeStampSum() {
    ConfigReadHold read(&core_->config);
    uint64_t sum = ids_.first + ids_.second;
    for (auto& device : core_->devices) sum += device->GetIds().second;
    stampSum_ = sum;
}

void CommRTDev::ClearDevStatus() {
    ConfigWriteHold write(&core_->config);
    for (auto& device : core_->devices) device->ClearStatus();
}

void CommRTDev::SyncComm(CommDef* def) {
    PostMsg(kMsgInfoReport, "CommRTDev::SyncComm()");
    // SyncDev below takes the write lock again, so the hold must be re-entrant on one thread.
    ConfigWriteHold write(&core_->config);
    Names(def);
    const RTIds stamps = StampsOf(def);
    bool portApplied = true;
    if (stamps.first != ids_.first) {
        if (core_->jobs.Running()) {
            // Never swap the line under an upload or flash: the settings wait for the next sync.
            PostMsg(kMsgError,
                    "Comm(%s): new port settings not applied while a program upload or firmware flash runs; "
                    "apply the definition again when it has finished",
                    core_->commName);
            portApplied = false;
        } else {
            StatusText why;
            core_->ReplaceTransport(MakeCommTransport(def, &why));
            if (!core_->Net()) PostMsg(kMsgError, "%s", why.text);
            portKind_ = def->GetPortDef() ? def->GetPortDef()->GetKind() : 0;
        }
    }
    // Addresses are collected first because taking a device out inside the loop would alter the
    // list being walked.
    std::vector<int32_t> gone;
    for (auto& device : core_->devices)
        if (def->IndexOfDeviceByAddress(device->GetAddress()) < 0) gone.push_back(device->GetAddress());
    for (int32_t address : gone) core_->TakeDevice(address).reset();
    core_->BeginDeferring();
    for (int32_t i = 0; i < def->DeviceCount(); ++i)
        if (DeviceDef* device = def->DeviceAt(i)) SyncDev(device);
    core_->FlushDeferred();
    // A refused port change keeps the old first stamp. If 5 is held and 6 arrives during a flash,
    // 5 stays, so the next sync sees the difference and tries again.
    ids_ = {portApplied ? stamps.first : ids_.first, stamps.second};
}

void CommRTDev::SyncDev(DeviceDef* def) {
    PostMsg(kMsgInfoReport, "CommRTDev::SyncDev()");
    ConfigWriteHold write(&core_->config);
    const int32_t address = def->GetAddress();
    DevRT* device = core_->FindDevice(address);
    if (!device) {
        if (core_->AppendDevice(def)) core_->devices.back()->SetScanMode(def->GetMode());
        return;
    }
    const RTIds stamps = StampsOf(def);
    const RTIds held = device->GetIds();
    if (held.first == stamps.first && held.second == stamps.second) {
        device->SetScanMode(def->GetMode());
        return;
    }
    PostMsg(kMsgInfo, "CommRTDev::SyncDev(CreateDevRT)");
    // The old device's scan state has to be read before it is destroyed, and the old device is
    // gone before its successor takes the same address. Its scan requests then move to the new
    // one.
    std::unique_ptr<DevRT> old = core_->TakeDevice(address);
    DevScanState state = old->GetScanState();
    old.reset();
    if (core_->AppendDevice(def)) core_->devices.back()->SetScanRequests(std::move(state.requests));
}

void CommRTDev::GetPointList(std::vector<PointAddress*>* out) {
    ConfigReadHold read(&core_->config);
    // Entries already in the list keep their port name: if it arrives with 4 entries and gains 2,
    // only indexes 4 and 5 are stamped.
    const size_t first = out->size();
    for (auto& device : core_->devices) device->GetPointList(out);
    for (size_t i = first; i < out->size(); ++i) CopyText((*out)[i]->commName, core_->commName);
}

RecordSizes* CommRTDev::GetRecordSizes(RecordSizes* out) {
    ConfigReadHold read(&core_->config);
    *out = RecordSizes();
    for (auto& device : core_->devices) {
        const auto size = static_cast<int32_t>(device->RecordSize());
        out->largest = std::max(out->largest, size);
        out->sum += size;
    }
    return out;
}

bool CommRTDev::StopScanning() {
    core_->RequestStop();
    // After a timeout the devices and jobs stay untouched, because the scanner may still be using
    // them.
    if (!core_->WaitStopped(kStopWaitMs)) {
        LogStopTimeout();
        return false;
    }
    // A read lock: the caller may already hold the configuration lock, and the list only changes under
    // the write lock.
    {
        ConfigReadHold read(&core_->config);
        for (auto& device : core_->devices) device->SetScanMode(kScanOff);
    }
    EndJobsOfStoppedPort();
    return true;
}

// A job's monitor waits for its end; a port that stopped scanning would never send it.
void CommRTDev::EndJobsOfStoppedPort() {
    // Reports already waiting go out before the jobs are abandoned; the second delivery passes on
    // what Abandon adds.
    core_->jobs.DeliverReports();
    core_->jobs.Abandon(core_->commName);
    core_->jobs.DeliverReports();
}
