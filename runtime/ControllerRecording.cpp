// The local controller's recording operations, which drive the process-wide history recorder, and
// its status records.

#include <mutex>

#include "history/HistRecorderRT.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/ControllerStatus.h"
#include "runtime/RecorderUsers.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"

namespace {
// A clock that shows an earlier year counts as not set: StartRecord refuses 2018 and accepts 2019.
constexpr uint16_t kFirstRecordingYear = 2019;

// The controller records while it asked for recording and the recorder still records: a recorder that
// stopped on its own is not reported as recording, and a start starts it again.
bool RecordingFollowsRecorder(bool asked) {
    return asked && RecorderRunning();
}
}  // namespace

// Swaps the controller's first definition stamp if it still equals oldStamp; an oldStamp of 0
// skips the swap. With stampFirst_ at 7, the pair (7, 9) makes it 9, while (5, 9) leaves it at 7.
// A mismatch is not reported and the calling operation goes on. FindByCord compares cords with
// this stamp, so after a swap they must carry the new value.
void ControllerRTLocalImpl::ApplyStampPair(uint64_t oldStamp, uint64_t newStamp) {
    if (oldStamp == 0) return;
    uint64_t expected = oldStamp;
    stampFirst_.compare_exchange_strong(expected, newStamp);
}

// Leaves recording_ as it was, so this call alone does not make the status requests report
// recording.
StatusText ControllerRTLocalImpl::StartRecorder() {
    RecorderStartFor(this, static_cast<uint32_t>(CalcRecordPeriod()), 1);
    return RTDone();
}

StatusText ControllerRTLocalImpl::StartRecord(uint64_t oldStamp, uint64_t newStamp) {
    SYSTEMTIME now{};
    // Checked before the stamp pair is applied, so a start refused for its clock changes neither
    // the stamps nor the recorder.
    if (!FileTimeToSystemTime(ActiveClock().NowFileTime(), &now) || now.wYear < kFirstRecordingYear)
        return StatusText(kRTNotFound,
                          "unable to set device clock, can not record history without valid time index.");
    ApplyStampPair(oldStamp, newStamp);
    if (RecordingFollowsRecorder(recording_)) return RTDone();
    if (!RecorderStartFor(this, static_cast<uint32_t>(CalcRecordPeriod()), 0))
        return StatusText(kRTNotFound, "StartRecord Err");
    // Set after the recorder has accepted the start; a refused start must not be reported as
    // recording.
    recording_ = true;
    return RTDone();
}

StatusText ControllerRTLocalImpl::StopRecord(uint64_t oldStamp, uint64_t newStamp) {
    ApplyStampPair(oldStamp, newStamp);
    // Cleared before the recorder is stopped, so a status request that arrives during the stop
    // already answers not recording.
    recording_ = false;
    RecorderStopFor(this);
    return RTDone();
}

StatusText ControllerRTLocalImpl::SetRecordingRate(int32_t rate, uint64_t oldStamp, uint64_t newStamp) {
    ApplyStampPair(oldStamp, newStamp);
    recordRate_ = rate;
    // Tests what was asked for, not whether the recorder still runs, so a rate change also
    // restarts a recorder that stopped on its own. recording_ takes the result of the restart and
    // turns false if that fails.
    if (recording_) {
        RecorderStopFor(this);
        recording_ = RecorderStartFor(this, static_cast<uint32_t>(CalcRecordPeriod()), 0);
    }
    return RTDone();
}

StatusText ControllerRTLocalImpl::SetCloudHistName(const char* accountName, const char* historyName,
                                                   uint64_t oldStamp, uint64_t newStamp) {
    ApplyStampPair(oldStamp, newStamp);
    std::lock_guard<std::mutex> guard(namesLock_);
    CopyText(cloudAccount_, accountName);
    CopyText(cloudHistory_, historyName);
    return RTDone();
}

StatusText ControllerRTLocalImpl::GetRecInfo(RecInfo* info) {
    info->recordingStamp = recordingStamp_;
    info->recordRate = static_cast<uint32_t>(recordRate_.load());
    info->recording = RecordingFollowsRecorder(recording_) ? 1 : 0;
    // The two names are copied under one hold of their lock, so they come from the same
    // SetCloudHistName call. The fields above are separate atomics and may belong to different
    // moments.
    std::lock_guard<std::mutex> guard(namesLock_);
    CopyText(info->accountName, cloudAccount_);
    CopyText(info->historyName, cloudHistory_);
    return RTDone();
}

StatusText ControllerRTLocalImpl::GetHistData(PointAddress device, uint64_t from, uint64_t to,
                                              uint32_t interval, const NameList* points, Blob** blob) {
    DeviceCord cord;
    CopyText(cord.controller, device.controllerName);
    CopyText(cord.comm, device.commName);
    // The recorder's cord names the device by its address in decimal text: address 12 becomes
    // "12". No comm run-time is looked up.
    FormatText(cord.device, sizeof cord.device, "%d", device.deviceAddress);
    // FILETIMEs are unsigned: a window open to the far end is not reversed.
    if (from > to) return StatusText(kRTBusy, "invalid filetime");
    const uint64_t window[2] = {from, to};
    RefHolder<HistRecorderRT> recorder = ProcessHistRecorder();
    *blob = recorder ? recorder->GetHistData(&cord, window, interval, points) : CreateBlob(0);
    return RTDone();
}

StatusText ControllerRTLocalImpl::CtrlGetStatus(ControllerStatus* status) {
    if (reconfiguring_) return StatusText(kRTBusy, kRTBusyReconfiguringText);
    ConfigReadHold read(&lock_);
    // Adds up the stamps of the controller and its ports, so a client can compare one number to
    // notice a change. Stamps 10 and 20, an internal device with 5 and one port with 7 give 42.
    // The sum is unsigned and may wrap.
    uint64_t sum = stampFirst_.load() + stampSecond_.load();
    status->cycleTimes.clear();
    // The internal device's cycle time goes first, then the ports in list order. Without an
    // internal device, entry 0 belongs to the first port.
    if (internal_) {
        sum += internal_->GetIdSum();
        status->cycleTimes.push_back(static_cast<uint32_t>(internal_->GetCycleTime()));
    }
    for (const RefHolder<CommRT>& comm : comms_) {
        sum += comm->GetIdSum();
        status->cycleTimes.push_back(static_cast<uint32_t>(comm->GetCycleTime()));
    }
    status->stampSum = sum;
    status->flags = kStatusFlagsLocal | (RecordingFollowsRecorder(recording_) ? kStatusFlagRecording : 0u);
    CopyText(status->version, kLocalVersion);
    status->time = ActiveClock().NowFileTime();
    if (internal_) {
        PointAddress internalCord;
        internalCord.Clear();
        CopyText(internalCord.commName, kInternalCommChannel);
        DirtyNV(internalCord, &status->nvChanged, &status->lastNvSave);
    }
    status->recordRate = static_cast<uint32_t>(recordRate_.load());
    status->nodeName[0] = 0;
    {
        // Taken inside the configuration read and held for the two copies. Code that took these
        // locks in the opposite order could deadlock.
        std::lock_guard<std::mutex> guard(namesLock_);
        CopyText(status->cloudHistName, cloudHistory_);
        CopyText(status->cloudHistAccount, cloudAccount_);
    }
    status->serialNumber = 0;
    status->word5 = 0;
    return RTDone();
}
