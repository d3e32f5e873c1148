#pragma once
// Sends a program image to an ESP32 controller on a thread of its own: one image frame per step,
// then "Image Complete", a pause while the controller restarts on the new program, and
// "Image Confirm". The caller's progress monitor hears every frame, the notes and the end.
//
// One upload at a time: a new one first ends the running one, and only then loads its image, so the
// thread never reads an image being replaced.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "network_controller/esp32/ImageMgr.h"
#include "tools/tools_src/CThread.h"
#include "tools/tools_src/SimpleLocks.h"
#include "tools/tools_src/StatusText.h"

class AsyncProgressMonitor;
class Dev32IntfImpl;

class EspProgramUpload : public CThread {
public:
    enum UploadState : uint32_t { kSendFrames = 0, kComplete = 1, kWaitRestart = 2, kConfirm = 3 };
    // Steps spent waiting for the controller to restart on its new program.
    static constexpr uint32_t kRestartSteps = 22;
    static constexpr uint32_t kStepMs = 100;
    // How long a stop request waits for the running step to acknowledge it.
    static constexpr uint32_t kStopAckMs = 1000;

    // The interface is shared with the controller's other requests; it lets one command through at a time.
    explicit EspProgramUpload(std::shared_ptr<Dev32IntfImpl> intf);
    // Stops a running upload between two steps and waits for its thread.
    ~EspProgramUpload() override;

    // Ends the running upload, loads the image, sends "Image Start" and starts the thread:
    // {101001, ""}, or {101005, why} with no thread started.
    StatusText Begin(const uint8_t* image, uint32_t size, AsyncProgressMonitor* monitor);
    // Asks the running upload to stop at its next step; true when it stopped (or none ran).
    bool Stop();
    // The pace of the steps (tests shorten it).
    void SetStepMs(uint32_t ms) { stepMs_ = ms; }

    uint32_t Run() override;

private:
    // Runs one image command under the interface's command lock; false with its error text kept.
    template <typename Command>
    bool Send(Command command);
    uint32_t SendFrame();
    uint32_t Complete();
    uint32_t WaitRestart();
    uint32_t Confirm();

    std::shared_ptr<Dev32IntfImpl> intf_;
    std::unique_ptr<SyncMonitor> stopMonitor_;
    std::atomic<uint32_t> stepMs_{kStepMs};
    // Two uploads begun at once would both end the running one and both load an image.
    std::mutex beginLock_;
    // Written by Begin while no upload thread runs, then only by the upload thread.
    ImageMgrImpl image_;
    AsyncProgressMonitor* monitor_ = nullptr;
    uint32_t state_ = kSendFrames;
    uint32_t waitTicks_ = 0;
    std::string error_;  // the failed command's text, copied before another command replaces it
};
