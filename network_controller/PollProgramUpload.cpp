/*
 * Polls a controller for the progress of an upload and passes it on to a progress monitor.
 * StartPolling starts a thread whose Run pauses and then calls Step; Step sends one request,
 * checks the reply through ReadUploadStatus and reports an error, the end or new progress. Its
 * result tells Run whether the job goes on. Monitor calls go through Report, which shares
 * reportLock_ and stopped_ with Stop.
 */
#include "network_controller/PollProgramUpload.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "device_access/AsyncProgressMonitor.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/RemoteCommandIds.h"
#include "tools/tools_src/ByteStream.h"

namespace {

constexpr uint32_t kPollTimeoutMs = 3000;
constexpr int32_t kPollRetries = 2;
constexpr char kIncompleteStatus[] = "The controller's upload status reply is incomplete";

}  // namespace

UploadStatusRead ReadUploadStatus(const pStreamR& record, RemoteUploadStatus* status) {
    if (record.IsEmpty() || record.Type() != kRcGetDevUploadStatus) return UploadStatusRead::kWrongType;
    pStreamR body = record;
    uint8_t failed = 0, finished = 0;
    char text[256] = {};
    if (!body.Read32(&status->done) || !body.Read32(&status->total) || !body.Read8(&failed) ||
        !body.ReadBytes(text, sizeof text) || !body.Read8(&finished))
        return UploadStatusRead::kIncomplete;
    text[sizeof text - 1] = 0;  // the field need not hold a NUL; 255 characters are used at most
    std::memcpy(status->text, text, sizeof text);
    status->failed = failed != 0;
    status->finished = finished != 0;
    // Checked after the fields are stored, so Step can print the rejected figures, such as 7 of 5.
    // Figures that pass fit an int32_t, which Step's casts rely on.
    if (status->total > INT32_MAX || status->done > status->total) return UploadStatusRead::kOutOfRange;
    return UploadStatusRead::kOk;
}

PollProgramUpload::PollProgramUpload(AsyncProgressMonitor* monitor, ControllerRTRemote* owner,
                                     PointAddress device, RemoteUploadPollTiming timing)
    : monitor_(monitor), owner_(owner), device_(device), timing_(timing) {}

PollProgramUpload::~PollProgramUpload() {
    Stop();
    FinishThread();
}

template <typename Tell>
void PollProgramUpload::Report(Tell tell) {
    // Held while tell runs, so a Stop on another thread cannot return in the middle of a monitor
    // call.
    std::lock_guard<std::recursive_mutex> guard(reportLock_);
    if (!stopped_ && monitor_) tell(monitor_);
}

uint32_t PollProgramUpload::Run() {
    if (WaitForEvent(&StopEvent(), timing_.pauseMs) == 0) return 0;
    return Step() ? 1 : 0;
}

bool PollProgramUpload::Step() {
    std::unique_ptr<bStreamPlus> request(CreatebStreamPlus(4096));
    {
        pStreamWriter writer(request.get(), kRcGetDevUploadStatus, kRcVersion);
        device_.Save(&writer);
    }
    std::unique_ptr<RemoteReply> reply;
    const StatusText result =
        owner_->Transaction(kRcGetDevUploadStatus, request.get(), &reply, kPollTimeoutMs, kPollRetries);
    if (result.code != kRTDone) {
        Report([&](AsyncProgressMonitor* m) { m->Error(result.text, lastDone_, lastTotal_); });
        return false;
    }
    RemoteUploadStatus status;
    const UploadStatusRead read =
        reply ? ReadUploadStatus(reply->record, &status) : UploadStatusRead::kWrongType;
    if (read != UploadStatusRead::kOk) {
        char text[256] = {};
        if (read == UploadStatusRead::kWrongType)
            std::snprintf(text, sizeof text, "%s", kUnexpectedResponseType);
        else if (read == UploadStatusRead::kIncomplete)
            std::snprintf(text, sizeof text, "%s", kIncompleteStatus);
        else
            std::snprintf(text, sizeof text,
                          "The controller reported an impossible upload status (%u of %u done)", status.done,
                          status.total);
        Report([&](AsyncProgressMonitor* m) { m->Error(text, 0, 0); });
        return false;
    }
    const int32_t done = static_cast<int32_t>(status.done);
    const int32_t total = static_cast<int32_t>(status.total);
    // Tested before finished, so a status with both flags set is reported as an error.
    if (status.failed) {
        Report([&](AsyncProgressMonitor* m) { m->Error(status.text, done, total); });
        return false;
    }
    if (status.finished) {
        Report([](AsyncProgressMonitor* m) { m->Done(); });
        return false;
    }
    // lastDone_ starts at -1, so the first valid reply always counts as an advance.
    if (done != lastDone_ || total != lastTotal_) {
        unchangedPolls_ = 0;
    } else if (++unchangedPolls_ >= timing_.stallPolls) {
        // A job that no longer advances would otherwise be polled for ever.
        char text[256] = {};
        // Worked out from the period, not measured: 80 polls * 1500 ms / 1000 gives 120 s.
        const uint32_t seconds = unchangedPolls_ * timing_.periodMs / 1000;
        std::snprintf(
            text, sizeof text,
            "No upload progress from the controller in %u s (at %d of %d); the upload is no longer followed",
            seconds, done, total);
        Report([&](AsyncProgressMonitor* m) { m->Error(text, done, total); });
        return false;
    }
    // A change in total alone restarts the stall count but is not reported.
    if (done != lastDone_) Report([&](AsyncProgressMonitor* m) { m->Progress(done, total); });
    lastDone_ = done;
    lastTotal_ = total;
    std::lock_guard<std::recursive_mutex> guard(reportLock_);
    return !stopped_;
}

void PollProgramUpload::StartPolling() {
    // Held from the check to the start, so a Stop that sets the flag after the check waits here
    // and then ends the new thread.
    std::lock_guard<std::mutex> guard(threadLock_);
    {
        std::lock_guard<std::recursive_mutex> report(reportLock_);
        if (stopped_) return;
    }
    StartThread("PollProgramUpload", 0, timing_.periodMs, 0);
}

void PollProgramUpload::Stop() {
    {
        std::lock_guard<std::recursive_mutex> report(reportLock_);
        // Set first, with reportLock_ released before EndThread: a thread inside Step needs that
        // lock to finish.
        stopped_ = true;
    }
    std::lock_guard<std::mutex> guard(threadLock_);
    EndThread();
}
