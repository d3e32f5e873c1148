// The local controller's construction, configuration operations and passwords.

#include <cstring>

#include "device_access/AsyncProgressMonitor.h"
#include "project_model/ControllerDef.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "tools/tools_src/MsgRecord.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Counts all StopScanning calls, the first included. If each one fails, calls 1 and 2 are followed
// by a message, and the third ends the loop without one because 3 < 3 is false.
constexpr int32_t kStopCalls = 3;

// The match is exact and case-sensitive; a null name is not internal.
bool IsInternalName(const char* name) {
    return name && std::strcmp(name, kInternalCommChannel) == 0;
}

// Empty, or only blanks and commas.
bool IsBlankPassword(const char* text) {
    // Null and empty text both count as blank. " , " is blank too, while " a" is not, because one
    // character outside the set settles it.
    if (!text) return true;
    for (const char* p = text; *p; ++p)
        if (!std::strchr(" ,\t\n\r", *p)) return false;
    return true;
}

// Reports one step of one and finishes at once; callers without a monitor pass null.
void ReportProgress(AsyncProgressMonitor* progress) {
    if (!progress) return;
    progress->Progress(1, 1);
    progress->Done();
}

}  // namespace

// Ports are made with a copy of cord_, so it starts cleared and is filled by SyncDef before that
// method makes any.
ControllerRTLocalImpl::ControllerRTLocalImpl(CommRTMaker* maker)
    : MsgBase("ControllerRTLocalImpl"), maker_(maker) {
    cord_.Clear();
}

ControllerRTLocalImpl::~ControllerRTLocalImpl() {
    {
        // Waits for a SyncDef or CommSyncDef in progress to finish, whereas those two answer
        // kRTBusy when the mutex is taken.
        std::lock_guard<std::mutex> configuring(configuring_);
        reconfiguring_ = true;
        StopAndDropAll();
    }
    StopRecord(kNoStampChange, kNoStampChange);
}

StatusText ControllerRTLocalImpl::Reset() {
    std::lock_guard<std::mutex> configuring(configuring_);
    // The flag stays set after Reset returns. CommSyncDef therefore answers busy until a SyncDef,
    // which does not test the flag, has applied a whole definition and cleared it.
    reconfiguring_ = true;
    StopAndDropAll();
    return RTDone();
}

// Works in three steps: copy the handles under a read, stop the ports with no lock held, then
// empty the list under the write lock. A scanner takes a read of the same lock for each step, so
// waiting for it while holding the write lock could keep it from reaching its stop check.
void ControllerRTLocalImpl::StopAndDropAll() {
    StopInternalScanning();
    std::vector<RefHolder<CommRT>> comms;
    {
        ConfigReadHold read(&lock_);
        // The copied handles keep the ports alive while they are stopped outside the lock.
        comms = comms_;
    }
    for (RefHolder<CommRT>& comm : comms) comm->StopScanning();
    std::vector<RefHolder<CommRT>> dropped;
    RefHolder<CommRT> internal;
    {
        ConfigWriteHold write(&lock_);
        dropped.swap(comms_);
        internal.Swap(internal_);
    }
    // Released outside the lock: a port's destructor may wait for its thread.
}

// Stops the internal device but leaves it in internal_; replacing or dropping it is up to the
// caller. The local handle keeps it alive once the read has ended, and a controller without one
// returns early.
void ControllerRTLocalImpl::StopInternalScanning() {
    RefHolder<CommRT> internal;
    {
        ConfigReadHold read(&lock_);
        internal = internal_;
    }
    if (!internal) return;
    for (int32_t call = 1; !internal->StopScanning() && call < kStopCalls; ++call)
        PostMsg(kMsgError, "!_intdev->StopScanning();");
}

// The caller must own a handle to comm, since no lock protects it here, and must not hold the
// write lock, which the scanner's next read would wait for. Giving up after the last call is not
// reported to the caller.
void ControllerRTLocalImpl::StopCommScanning(CommRT* comm) {
    for (int32_t call = 1; !comm->StopScanning() && call < kStopCalls; ++call)
        PostMsg(kMsgError, "Comm(%s) !StopScanning();", comm->GetName());
}

// Applies a whole definition. Recording and the ports that must go are stopped first without the
// write lock; under it the stamps and the cord are set, the channels are synced, the internal
// device is rebuilt and recording is started again. Ports that keep their name and kind are
// updated in place and are not stopped here.
StatusText ControllerRTLocalImpl::SyncDef(ControllerDef* def, AsyncProgressMonitor* progress) {
    if (!def) return StatusText(kRTNotFound, "No controller definition to apply");
    // A second configuration call is refused and not queued, so a caller that gets kRTBusy has to
    // try again itself.
    std::unique_lock<std::mutex> configuring(configuring_, std::try_to_lock);
    if (!configuring.owns_lock()) return StatusText(kRTBusy, kRTBusyReconfiguringText);
    reconfiguring_ = true;
    StopRecord(kNoStampChange, kNoStampChange);
    StopInternalScanning();

    // Ports that go away or change kind stop before the write lock, so that their threads can finish
    // the phase they are in.
    std::vector<RefHolder<CommRT>> leaving;
    {
        ConfigReadHold read(&lock_);
        for (const RefHolder<CommRT>& comm : comms_) {
            const int32_t index = def->IndexOfComm(comm->GetName());
            CommDef* channel = index < 0 ? nullptr : def->CommAt(index);
            // A port leaves when its channel is missing from the new definition or when its kind
            // differs from the channel's simulation mode. SyncCommDef makes the same kind
            // comparison, and the two must agree, or a port would be replaced without having been
            // stopped.
            if (!channel || comm->GetCommKind() != channel->GetSimulationMode()) leaving.push_back(comm);
        }
    }
    for (RefHolder<CommRT>& comm : leaving) StopCommScanning(comm.Get());
    // The list holds the last handle again: a dropped port is freed, and its line closed, before a
    // port of the same name is made. Its scanner has stopped, so nothing waits on the lock for it.
    leaving.clear();

    // Declared before the write block so that the old internal device, moved in here, is released
    // only after the write lock is given up.
    std::vector<RefHolder<CommRT>> released;
    {
        ConfigWriteHold write(&lock_);
        const ControllerStamps stamps = def->GetStamps();
        stampFirst_ = static_cast<uint64_t>(stamps.stampA);
        stampSecond_ = static_cast<uint64_t>(stamps.stampB);
        // The cord must be complete before the channels are synced, because MakeCommRT and
        // RebuildInternal hand it to the new ports. Clearing it first removes what an earlier
        // definition left.
        cord_.Clear();
        cord_.level = kLevelController;
        CopyText(cord_.controllerName, def->GetName());
        // Slots 4 and 5 carry the controller's stamps; RebuildInternal adds the channel's in slots
        // 2 and 3 of its own copy.
        cord_.stamps[4] = stamps.stampA;
        cord_.stamps[5] = stamps.stampB;
        recordingStamp_ = static_cast<uint64_t>(def->GetRecordListTime());
        recordRate_ = static_cast<int32_t>(def->GetRecordRate());
        // A trace of every sync, not a failure: the programs print warnings and errors.
        PostMsg(kMsgInfo, "_rec_rate(%d) ---", recordRate_.load());
        CommDef* first = def->CommAt(0);
        DeviceDef* firstDevice = first && first->DeviceCount() > 0 ? first->DeviceAt(0) : nullptr;
        // The controller's own address is that of the first device on the first channel, or -1
        // when there is no such device. GetDevScanState answers for this address without asking a
        // port.
        ownAddress_ = firstDevice ? firstDevice->GetAddress() : -1;
        // The monitor is told it is done here, before the channels are synced, so its end does not
        // mark the end of the sync.
        ReportProgress(progress);
        CopyText(name_, def->GetName());
        const bool recordingWanted = def->IsRecording() != 0;

        // Ports of channels that are gone close here, before a renamed channel opens its line.
        for (size_t i = comms_.size(); i-- > 0;)
            if (def->IndexOfComm(comms_[i]->GetName()) < 0)
                comms_.erase(comms_.begin() + static_cast<std::ptrdiff_t>(i));
        CommDef* internalChannel = nullptr;
        // The internal channel is only remembered in this loop and never enters comms_. It is
        // rebuilt after the other ports are in place.
        for (int32_t i = 0; i < def->CommCount(); ++i) {
            CommDef* channel = def->CommAt(i);
            if (!channel) continue;
            if (IsInternalName(channel->GetName()))
                internalChannel = channel;
            else
                SyncCommDef(channel);
        }
        RestampComms();
        // Cleared while the write lock is still held, so a reader that gets the lock afterwards
        // finds the new ports and the cleared flag together.
        reconfiguring_ = false;
        // A definition without the internal channel has no internal device: the old one belonged to
        // a definition that had it and was stopped above.
        released.push_back(std::exchange(internal_, RefHolder<CommRT>()));
        if (internalChannel) RebuildInternal(internalChannel);
        // Recording counts as on only when the recorder really started.
        recording_ = recordingWanted && StartRecord(kNoStampChange, kNoStampChange).code == kRTDone;
    }
    return RTDone();
}

// Needs the write lock, as it may change comms_. A port of the right kind is updated in place, one
// of another kind is dropped and made anew, and a missing one is made.
void ControllerRTLocalImpl::SyncCommDef(CommDef* channel) {
    StatusText status;
    CommRT* comm = FindCommByName(channel->GetName(), &status);
    if (comm && comm->GetCommKind() == channel->GetSimulationMode()) {
        comm->SyncComm(channel);
        return;
    }
    // The old port goes first so that its line can close before the successor opens it; comm must
    // not be used after this.
    if (comm) DropComm(channel->GetName());
    // The maker may return null, as PortlessMaker does for simulated channels. Such a channel then
    // has no entry in the list, and lookups will not find it there.
    if (CommRT* made = MakeCommRT(channel)) comms_.push_back(RefHolder<CommRT>(made));
}

CommRT* ControllerRTLocalImpl::MakeCommRT(CommDef* channel) {
    COMMPortDef* port = channel->GetPortDef();
    // A channel without port settings counts as physical.
    const int32_t kind = port && port->GetKind() == kPortSimulation ? kCommSimulated : kCommPhysical;
    return maker_->MakeCommRT(channel, kind, this, cord_, 1.0);
}

void ControllerRTLocalImpl::DropComm(const char* name) {
    for (auto it = comms_.begin(); it != comms_.end(); ++it) {
        if (std::strcmp((*it)->GetName(), name) == 0) {
            // The erase invalidates the iterator, so the loop has to end here. A name that is not
            // in the list changes nothing.
            comms_.erase(it);
            return;
        }
    }
}

void ControllerRTLocalImpl::RebuildInternal(CommDef* channel) {
    // Works on a copy, so the controller's own cord stays at controller level.
    PointAddress cord = cord_;
    CopyText(cord.commName, kInternalCommChannel);
    cord.level = kLevelComm;
    const CommStamps stamps = channel->GetStamps();
    cord.stamps[2] = stamps.portStamp;
    cord.stamps[3] = stamps.deviceListStamp;
    DeviceDef* device = channel->DeviceCount() > 0 ? channel->DeviceAt(0) : nullptr;
    // The maker may return null, which leaves the controller without an internal device; users of
    // internal_ test for that.
    internal_ = RefHolder<CommRT>(maker_->MakeInternal(channel, device, this, cord, 1.0));
}

// Passes each port's second id for both arguments. Only listed ports are visited; SyncDef rebuilds
// the internal device afterwards.
void ControllerRTLocalImpl::RestampComms() {
    for (RefHolder<CommRT>& comm : comms_) {
        RTIds ids;
        comm->GetIds(&ids);
        comm->ReplaceIds(ids.second, ids.second);
    }
}

StatusText ControllerRTLocalImpl::CommSyncDef(PointAddress cord, CommDef* def,
                                              AsyncProgressMonitor* progress) {
    if (!def) return StatusText(kRTNotFound, "No comm definition to apply");
    std::unique_lock<std::mutex> configuring(configuring_, std::try_to_lock);
    // The same answer covers two cases: another configuration call holds the mutex, or the flag is
    // still set from a Reset.
    if (!configuring.owns_lock() || reconfiguring_) return StatusText(kRTBusy, kRTBusyReconfiguringText);
    reconfiguring_ = true;
    // The internal device stops only when it is rebuilt; other channels leave it running.
    const bool internal =
        IsInternalName(def->GetName()) || (cord.level >= kLevelDevice && IsInternalName(cord.commName));
    if (internal) StopInternalScanning();
    RefHolder<CommRT> changing;
    RefHolder<CommRT> oldInternal;
    if (!internal) {
        ConfigReadHold read(&lock_);
        for (const RefHolder<CommRT>& comm : comms_)
            if (std::strcmp(comm->GetName(), def->GetName()) == 0) changing = comm;
        // Only a port whose kind changes has to be stopped. One of the same kind is let go here
        // and later updated in place by SyncCommDef.
        if (changing && changing->GetCommKind() == def->GetSimulationMode()) changing.Release();
    }
    if (changing) StopCommScanning(changing.Get());
    changing.Release();  // the list's handle is the last: freed before its successor is made
    {
        ConfigWriteHold write(&lock_);
        ReportProgress(progress);
        if (internal) {
            // The old device moves to a handle declared outside the block, so it is released after
            // the write lock has been given up.
            oldInternal.Swap(internal_);
            RebuildInternal(def);
        } else {
            SyncCommDef(def);
        }
        reconfiguring_ = false;
    }
    return RTDone();
}

StatusText ControllerRTLocalImpl::DevSyncDef(PointAddress cord, DeviceDef* def) {
    CommRTGuard guard = LockCommByCord(cord);
    if (!guard.comm) return guard.CopyStatus();
    guard.comm->SyncDev(def);
    // The recorder restarts while the guard still holds its read, so no writer can change the port
    // list in between.
    if (recording_) {
        StopRecord(kNoStampChange, kNoStampChange);
        StartRecord(kNoStampChange, kNoStampChange);
    }
    return RTDone();
}

StatusText ControllerRTLocalImpl::GetDef(ControllerDef**) {
    return StatusText(kRTBusy, "Not Implamented");
}

StatusText ControllerRTLocalImpl::SetPassword(const char* oldPassword, const char* newPassword) {
    ConfigWriteHold write(&lock_);
    // While the stored password is blank, no old one is asked for. A null old password is compared
    // as empty text.
    if (!IsBlankPassword(password_) && std::strcmp(password_, oldPassword ? oldPassword : "") != 0)
        return StatusText(kRTBadPassword, "Invalid password for this Kirrel");
    CopyText(password_, newPassword);
    return RTDone();
}

StatusText ControllerRTLocalImpl::ValidatePassword(const char* password) {
    ConfigReadHold read(&lock_);
    if (IsBlankPassword(password_)) return RTDone();
    // The blank test comes first and also keeps a null pointer out of strcmp.
    if (IsBlankPassword(password) || std::strcmp(password, password_) != 0)
        return StatusText(kRTBadPassword, "Invalid password for this Network Controller");
    return RTDone();
}

// The period is the larger of two quotients, one limited by the sum of all record sizes and one by
// the largest. With a rate of 1000, r is 10000; a sum of 2000 gives 10000 / 2500 = 4, a largest
// size of 1000 gives 10000 / 2000 = 5, and the period is 5. Fractions are cut off and the result
// is at least 1.
int32_t ControllerRTLocalImpl::CalcRecordPeriod() {
    RecordSizes total;
    {
        ConfigReadHold read(&lock_);
        auto add = [&total](CommRT* comm) {
            RecordSizes sizes;
            comm->GetRecordSizes(&sizes);
            if (sizes.largest > total.largest) total.largest = sizes.largest;
            total.sum += sizes.sum;
        };
        if (internal_) add(internal_.Get());
        for (const RefHolder<CommRT>& comm : comms_) add(comm.Get());
    }
    // Sizes below 1 count as 1, which keeps the divisors below finite when there are no ports.
    const float largest = static_cast<float>(total.largest < 1 ? 1 : total.largest);
    const float sum = static_cast<float>(total.sum < 1 ? 1 : total.sum);
    const float r = static_cast<float>(recordRate_.load()) * 10.0f;
    const auto a = static_cast<int32_t>(r / (5000000.0f / sum));
    const auto b = static_cast<int32_t>(r / (2000000.0f / largest));
    const int32_t period = a > b ? a : b;
    return period < 1 ? 1 : period;
}

// Names are copied into strings, so the list stays usable after the read ends and the ports
// change. The internal device is not included.
std::vector<std::pair<std::string, int32_t>> ControllerRTLocalImpl::CommNames() {
    ConfigReadHold read(&lock_);
    std::vector<std::pair<std::string, int32_t>> names;
    for (const RefHolder<CommRT>& comm : comms_) names.emplace_back(comm->GetName(), comm->GetCommKind());
    return names;
}

bool ControllerRTLocalImpl::HasInternalDevice() {
    ConfigReadHold read(&lock_);
    return !internal_.IsNull();
}
