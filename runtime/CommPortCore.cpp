/*
 * Builds and empties a port's device list, routes what one device needs to other devices or to the
 * scan managers, and queues writes that other threads hand over. Requests between devices can be
 * held back while the list is being built and are replayed by FlushDeferred. A handed-over write
 * goes from HandOver through ApplyOneHandedWrite to NoteHandedResult, and its failure reaches the
 * writer at the next HandOver with the same key.
 */
#include "runtime/CommPortCore.h"

#include <algorithm>

#include "project_model/DeviceDef.h"
#include "tools/tools_src/Clock.h"

CommPortCore::CommPortCore(PointAddress portCord, RTdata* rtdata)
    : MsgBase("CommRTDev"),
      mbScan(CreateMBScanMgr()),
      mbWrite(CreateMBWriteMgr()),
      bcScan(CreateBCScanMgr(rtdata)),
      cord(portCord),
      cycleStartMs_(ActiveClock().SteadyMs()) {}

// One device at a time: a device that goes away tells the others and the managers through this port.
CommPortCore::~CommPortCore() {
    if (!handed_.empty())
        PostMsg(kMsgWarning,
                "Comm(%s): %zu value writes handed over by other ports were not sent: the port stopped",
                commName, handed_.size());
    // Each device leaves the list before it is destroyed, so calls its destructor makes through
    // this port never find the dying device or a list in the middle of an erase. The managers are
    // members and outlive this loop.
    while (!devices.empty()) {
        std::unique_ptr<DevRT> last = std::move(devices.back());
        devices.pop_back();
        last.reset();
    }
}

void CommPortCore::AddScanRequests(uint32_t requester, const RemoteDeviceMap* targets) {
    if (!targets) return;
    if (deferring_) {
        // The targets are copied because the request is replayed after this call has returned.
        deferred_.push_back({true, requester, *targets});
        return;
    }
    for (const RemoteDeviceKey& target : *targets)
        if (DevRT* device = FindDevice(target.device)) device->AddScanRequest(requester, 0);
}

void CommPortCore::RemoveScanRequests(uint32_t requester, const RemoteDeviceMap* targets) {
    if (!targets) return;
    if (deferring_) {
        deferred_.push_back({false, requester, *targets});
        return;
    }
    for (const RemoteDeviceKey& target : *targets)
        if (DevRT* device = FindDevice(target.device)) device->RemoveScanRequest(requester);
}

void CommPortCore::FlushDeferred() {
    // Cleared before the replay, or each request would go straight back into the queue. Replay
    // order matters: an add followed by a remove from the same requester must end with no request.
    deferring_ = false;
    std::vector<Deferred> pending;
    pending.swap(deferred_);
    for (const Deferred& request : pending) {
        if (request.add)
            AddScanRequests(request.requester, &request.targets);
        else
            RemoveScanRequests(request.requester, &request.targets);
    }
}

void CommPortCore::AddMBScans(uint32_t requester, const MBScanKeySet* keys) {
    if (keys) mbScan->SubscribeAll(requester, *keys);
}

// The key set is ignored: the requester loses all its subscriptions, not just the listed ones.
void CommPortCore::RemoveMBScans(uint32_t requester, const MBScanKeySet*) {
    mbScan->Unsubscribe(requester);
}

void CommPortCore::AddBCScans(uint32_t requester, const BCBindingList* bindings) {
    if (bindings) bcScan->SubscribeAll(requester, *bindings);
}

void CommPortCore::RemoveBCScans(uint32_t requester, const BCBindingList*) {
    bcScan->Unsubscribe(requester);
}

void CommPortCore::SuspendAllScans() {
    for (auto& device : devices) device->SuspendScans();
}

DevRT* CommPortCore::FindDevice(int32_t address) {
    for (auto& device : devices)
        if (device->GetAddress() == address) return device.get();
    return nullptr;
}

bool CommPortCore::AppendDevice(DeviceDef* def) {
    DeviceStamps stamps;
    def->GetStamps(&stamps);
    StatusText refused;
    DevRT* device = CreateDevRT(def, this, cord, static_cast<uint64_t>(stamps.SecondWord()), &refused);
    if (!device) {
        PostMsg(kMsgError, "Device(%d) on %s is not scanned: %s", def->GetAddress(), commName, refused.text);
        return false;
    }
    devices.emplace_back(device);
    return true;
}

std::unique_ptr<DevRT> CommPortCore::TakeDevice(int32_t address) {
    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const std::unique_ptr<DevRT>& d) { return d->GetAddress() == address; });
    if (it == devices.end()) return nullptr;
    // Ownership moves out first; erasing the element while it still held the device would destroy
    // it.
    std::unique_ptr<DevRT> taken = std::move(*it);
    devices.erase(it);
    return taken;
}

void CommPortCore::ReplaceTransport(std::unique_ptr<ovCommNet> transport) {
    // The old line closes before the new one opens: both may name the same serial port.
    CommLockHold hold(commLock);
    transport_.reset();
    transport_ = std::move(transport);
}

namespace {

class HandedHold : public RankedHold {
public:
    explicit HandedHold(std::mutex& lock) : RankedHold(kRankImage, lock, "handed-over writes") {}
};

}  // namespace

StatusText CommPortCore::HandOver(const std::string& key, HandedWrite write) {
    HandedHold hold(handedLock_);
    // A stored failure is handed out once and then forgotten, and the new write is queued whatever
    // the answer. The result therefore speaks of an earlier write, never of this one.
    StatusText last = RTDone();
    auto failed = handedFailures_.find(key);
    if (failed != handedFailures_.end()) {
        last = failed->second;
        handedFailures_.erase(failed);
    }
    for (auto& queued : handed_) {
        if (queued.first != key) continue;
        // The replacement keeps the queue position of the write it replaces, so a target rewritten
        // often is not pushed back behind the others.
        queued.second = std::move(write);
        return last;
    }
    handed_.emplace_back(key, std::move(write));
    return last;
}

void CommPortCore::NoteHandedResult(const std::string& key, const StatusText& result) {
    HandedHold hold(handedLock_);
    if (result.code == kRTDone)
        handedFailures_.erase(key);
    else
        handedFailures_[key] = result;
}

size_t CommPortCore::PendingWrites() {
    HandedHold hold(handedLock_);
    return handed_.size();
}

bool CommPortCore::ApplyOneHandedWrite() {
    HandedWrite write;
    {
        // The lock covers only the removal. The write runs without it, because it may take the
        // comm lock and may record its result through NoteHandedResult, which locks the same
        // non-recursive mutex.
        HandedHold hold(handedLock_);
        if (handed_.empty()) return false;
        write = std::move(handed_.front().second);
        handed_.pop_front();
    }
    write(this);
    return true;
}
