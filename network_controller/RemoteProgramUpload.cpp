// Handing a device program or a firmware image to a remote controller, which writes it into the device
// over its own comm line and takes minutes for it: once the controller has the image, a poller follows
// the job and reports to the caller's monitor. A program image goes as one record; firmware in chunks.

#include <memory>
#include <mutex>

#include "device_access/AsyncProgressMonitor.h"
#include "network_controller/ControllerRTRemote.h"
#include "network_controller/PollProgramUpload.h"
#include "network_controller/RemoteChunkFields.h"
#include "network_controller/RemoteCommandIds.h"
#include "program_image/HwProgBuf.h"

namespace {

constexpr uint32_t kImageRecordType = 3005;
constexpr uint32_t kImageRecordVersion = 100;
constexpr uint32_t kUploadTimeoutMs = 8000;
constexpr uint32_t kFlashChunkSize = 63900;
constexpr uint32_t kFlashChunkTimeoutMs = 6000;
constexpr char kNoProgramImage[] = "There is no program image to send";
constexpr char kNoFirmwareImage[] = "There is no firmware image to send";

}  // namespace

StatusText ControllerRTRemote::DevInitUpload(PointAddress device, AsyncProgressMonitor* monitor,
                                             HwProgBuf* program) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    if (!program || program->Size() < 0 || (program->Size() > 0 && !program->Data()))
        return StatusText(kRTNotFound, kNoProgramImage);
    const StatusText result = CommandLocked(
        kRcDevInitUpload, kRcVersion, kUploadTimeoutMs,
        [&](pStreamW* w) {
            device.Save(w);
            pStreamWChild image(w, kImageRecordType, kImageRecordVersion);
            image.WriteU32(static_cast<uint32_t>(program->Size()));
            image.WriteBytes(program->Data(), program->Size());
        },
        nullptr, 0);
    if (result.code == kRTDone) StartUploadPoll(device, monitor);
    return result;
}

StatusText ControllerRTRemote::DevInitFlash(PointAddress device, AsyncProgressMonitor* monitor,
                                            const uint8_t* image, int32_t length) {
    std::lock_guard<std::recursive_mutex> guard(requestLock_);
    if (length < 0 || (length > 0 && !image)) return StatusText(kRTNotFound, kNoFirmwareImage);
    if (monitor) monitor->Progress(0, 0);
    const uint32_t total = static_cast<uint32_t>(length);
    const uint32_t count = (total + kFlashChunkSize - 1) / kFlashChunkSize;
    // The chunks report before they are sent; a refused chunk is the caller's result alone.
    const StatusText sent = SendChunks(
        kRcDevInitFlash, kRcVersion, total, kFlashChunkSize,
        [&](pStreamW* w, uint32_t index, uint32_t from, uint32_t chunkLength) {
            WriteChunkFields(w, total, chunkLength, index, count, image + from);
            if (index == count) device.Save(w);
        },
        [&](const Blob* record, int32_t index, int32_t shownCount) {
            if (monitor) monitor->Progress(index, shownCount);
            std::unique_ptr<RemoteReply> reply;
            return Transaction(kRcDevInitFlash, record, &reply, kFlashChunkTimeoutMs, 0);
        },
        nullptr);
    if (sent.code != kRTDone) return sent;
    if (monitor) monitor->Progress(static_cast<int32_t>(count), static_cast<int32_t>(count));
    StartUploadPoll(device, monitor);
    return RTDone();
}

StatusText ControllerRTRemote::StopUploadPoll() {
    std::shared_ptr<PollProgramUpload> poller;
    {
        std::lock_guard<std::mutex> guard(pollerLock_);
        poller = poller_;
    }
    if (poller) poller->Stop();
    return RTDone();
}

uint32_t ControllerRTRemote::UploadPollPauseMs() {
    return RemoteUploadPollTiming{}.pauseMs;
}

uint32_t ControllerRTRemote::UploadPollPeriodMs() {
    return RemoteUploadPollTiming{}.periodMs;
}

uint32_t ControllerRTRemote::UploadPollStallPolls() {
    return RemoteUploadPollTiming{}.stallPolls;
}

void ControllerRTRemote::StartUploadPoll(const PointAddress& device, AsyncProgressMonitor* monitor) {
    // The job before ends first: its thread has left the monitor alone before the new poll begins.
    EndUploadPoll();
    const RemoteUploadPollTiming timing{UploadPollPauseMs(), UploadPollPeriodMs(), UploadPollStallPolls()};
    auto poller = std::make_shared<PollProgramUpload>(monitor, this, device, timing);
    {
        std::lock_guard<std::mutex> guard(pollerLock_);
        poller_ = poller;
    }
    // The first poll runs here; a job that already ended needs no thread.
    if (poller->Run() != 0) poller->StartPolling();
}

void ControllerRTRemote::EndUploadPoll() {
    std::shared_ptr<PollProgramUpload> poller;
    {
        std::lock_guard<std::mutex> guard(pollerLock_);
        poller.swap(poller_);
    }
    // The poller's end waits for its thread, which uses this object, to be gone.
    if (poller) poller->Stop();
}
