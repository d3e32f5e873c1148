/*
 * Runs an upload as a small state machine, one step per call of Run, where a result of 1 asks for
 * another step and 0 ends the thread. Begin sends the start command on the caller's thread, so a
 * refused start is its return value, while later failures reach only the monitor. The states then
 * go from sending frames through completing and waiting to confirming, and every command passes
 * through Send, which keeps its error text. The image and the state have no lock of their own:
 * Begin touches them only after Stop has reported the earlier thread ended.
 */
#include "network_controller/esp32/EspProgramUpload.h"

#include "device_access/AsyncProgressMonitor.h"
#include "network_controller/esp32/Dev32IntfImpl.h"
#include "tools/tools_src/RTStatus.h"

namespace {

// The figures the notes after the last frame carry: the frames are all sent.
constexpr int32_t kAllSent = 100;

}  // namespace

EspProgramUpload::EspProgramUpload(std::shared_ptr<Dev32IntfImpl> intf)
    : intf_(std::move(intf)), stopMonitor_(CreateSyncMonitor()) {}

EspProgramUpload::~EspProgramUpload() {
    Stop();
    // Stop can give up before the thread has ended; without this wait the members would be
    // destroyed while a step still uses them.
    FinishThread();
}

bool EspProgramUpload::Stop() {
    // With no thread alive nobody would acknowledge, and the wait below would last its full time.
    if (ThreadAlive()) {
        stopMonitor_->Request();
        // The step acknowledges at its start; a step waiting for its command may take longer.
        stopMonitor_->WaitAck(kStopAckMs);
    }
    const bool ended = EndThread();
    // A request left standing would end the next upload at its first step.
    stopMonitor_->Reset();
    return ended;
}

StatusText EspProgramUpload::Begin(const uint8_t* image, uint32_t size, AsyncProgressMonitor* monitor) {
    std::lock_guard<std::mutex> guard(beginLock_);
    if (!Stop())
        return StatusText(kRTNotFound,
                          "The previous upload to the controller has not ended yet; try again once it has");
    if (!image_.Load(image, size)) return StatusText(kRTNotFound, "Failed to SetImage");
    // An empty image passes Load and is refused here, by ImageMgrImpl::Start.
    if (!Send([this](const char** err) { return image_.Start(intf_.get(), err); }))
        return StatusText(kRTNotFound, "%.255s", error_.c_str());
    // Set before the thread starts, as its first step reads them. The monitor may be null;
    // otherwise it must outlive the upload, since only the pointer is kept.
    monitor_ = monitor;
    state_ = kSendFrames;
    waitTicks_ = 0;
    if (!StartThread(nullptr, 0, 0, 0))
        return StatusText(kRTNotFound, "The upload thread could not be started");
    return RTDone();
}

template <typename Command>
bool EspProgramUpload::Send(Command command) {
    // Held until the error text is copied, not just for the command: another request could
    // otherwise replace the text that err points to.
    std::lock_guard<std::recursive_mutex> hold(intf_->CommandLock());
    const char* err = nullptr;
    if (command(&err)) return true;
    error_ = err ? err : "";
    return false;
}

uint32_t EspProgramUpload::Run() {
    // The wait for a stop request is also the pace of the upload.
    if (stopMonitor_->WaitRequest(stepMs_)) {
        // Releases the WaitAck in Stop. A stopped upload ends without Error or Done on the
        // monitor.
        stopMonitor_->Ack();
        return 0;
    }
    switch (state_) {
        case kSendFrames:
            return SendFrame();
        case kComplete:
            return Complete();
        case kWaitRestart:
            return WaitRestart();
        case kConfirm:
            return Confirm();
        default:
            return 1;
    }
}

uint32_t EspProgramUpload::SendFrame() {
    uint32_t frame = 0, frames = 0;
    uint8_t done = 0;
    image_.Progress(&frame, &frames, &done);
    // Checked before sending, so three frames take four steps: three that send and one that only
    // changes the state.
    if (done) {
        state_ = kComplete;
        return 1;
    }
    if (!Send([this](const char** err) { return image_.WriteNextFrame(intf_.get(), err); })) {
        if (monitor_)
            monitor_->Error(error_.c_str(), static_cast<int32_t>(frame), static_cast<int32_t>(frames));
        return 0;
    }
    // `frame` was read before the write, so the first of three frames is reported as 1 of 3.
    if (monitor_) monitor_->Progress(static_cast<int32_t>(frame + 1), static_cast<int32_t>(frames));
    return 1;
}

uint32_t EspProgramUpload::Complete() {
    if (monitor_) monitor_->Note("Starting new program...", kAllSent, kAllSent);
    if (!Send([this](const char** err) { return image_.Complete(intf_.get(), err); })) {
        if (monitor_) monitor_->Error(error_.c_str(), kAllSent, kAllSent);
        return 0;
    }
    state_ = kWaitRestart;
    return 1;
}

uint32_t EspProgramUpload::WaitRestart() {
    if (monitor_ && waitTicks_ == 0) monitor_->Note("Waiting for program to run...", kAllSent, kAllSent);
    if (monitor_ && waitTicks_ == 10) monitor_->Note("Confirming program integrity...", kAllSent, kAllSent);
    // The old tick value is compared with 22 - 2 = 20, so the wait ends on the step that finds 21.
    // Ticks 0 to 21 make 22 steps, about 2.2 seconds at 100 ms each.
    if (waitTicks_++ > kRestartSteps - 2) {
        state_ = kConfirm;
        waitTicks_ = 0;
    }
    return 1;
}

uint32_t EspProgramUpload::Confirm() {
    if (monitor_) monitor_->Note("Confirming image integrity.", kAllSent, kAllSent);
    if (Send([this](const char** err) { return intf_->ImageConfirm(err); })) {
        if (monitor_) monitor_->Done();
    } else if (monitor_) {
        monitor_->Error(error_.c_str(), kAllSent, kAllSent);
    }
    // The last step, whether or not the confirmation succeeded.
    return 0;
}
