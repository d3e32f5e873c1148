#pragma once
// The background program upload and firmware flash of one physical comm port: one job at a time for
// one device, started by a request, advanced by the scanner's upload and flash phases, cancelled on
// request. While a job runs the port's proxy refuses every other request to the job's device.
//
// Monitors hear of every block, of the end, of a failure and of a cancel. The scanner delivers those
// reports only after it released the configuration and comm locks, so a monitor may call the
// controller again without deadlocking the port.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device_access/AsyncProgressMonitor.h"
#include "device_access/ovCommNet.h"
#include "runtime/DevRT.h"
#include "runtime/DeviceFlashMgr.h"
#include "runtime/DeviceUploadMgr.h"
#include "tools/tools_src/MsgBase.h"

class HwProgBuf;

class CommPortJobs : public MsgBase {
public:
    CommPortJobs() : MsgBase("CommRTDev") {}

    // Start requests (configuration read lock held): 101012 while either job runs.
    StatusText StartUpload(int32_t address, AsyncProgressMonitor* monitor, HwProgBuf* program);
    StatusText StartFlash(int32_t address, AsyncProgressMonitor* monitor, const uint8_t* image,
                          int32_t length);
    // Stops the running job at its next step; dropped when no job runs, so it never stops a later one.
    StatusText Cancel();
    bool Running() const { return uploadRunning_.load() || flashRunning_.load(); }

    // The scanner's steps (configuration read lock held; each takes the comm lock itself): true when
    // the scanner should call again in this cycle.
    using DeviceFinder = std::function<DevRT*(int32_t address)>;
    bool UploadStep(ovCommNet* net, std::mutex& commLock, const DeviceFinder& findDevice);
    bool FlashStep(ovCommNet* net, std::mutex& commLock);
    // The erase pause the flash asks for before its first page (0: none); the scanner takes it once
    // and waits it out holding no lock.
    uint32_t TakeErasePause() { return erasePauseMs_.exchange(0); }

    // Ends a job that will never step again because the port stopped, telling its monitor.
    void Abandon(const char* commName);
    // Hands the queued reports to their monitors; call with no lock of the port held.
    void DeliverReports();

    // Blocks sent before a step answers false and the scanner ends its cycle.
    static constexpr int32_t kBlocksPerCycle = 20;
    // Attempts of one flash block before the flash fails.
    static constexpr int32_t kFlashAttempts = 5;

private:
    struct Report {
        enum Kind { kProgress, kError, kDone } kind;
        AsyncProgressMonitor* monitor;
        std::string text;
        int32_t done;
        int32_t total;
    };
    struct Job {
        AsyncProgressMonitor* monitor = nullptr;
        int32_t blockCount = 0;
        int32_t blockIndex = 0;
    };

    void Queue(Report::Kind kind, const Job& job, std::string text = {});
    void QueueError(const Job& job, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Ends whichever job runs and clears a cancel meant for it.
    void EndJob(ovCommNet* net);
    // Ends the job at the start of its step when it was cancelled or the port has no line.
    bool EndedBeforeStep(ovCommNet* net, const Job& job, const char* jobName, int32_t address);
    // A cancel seen at a step: the monitor hears it as an error.
    void ReportCancel();

    std::mutex lock_;  // leaf: starts, cancels, ends and the report queue
    std::atomic<bool> uploadRunning_{false};
    std::atomic<bool> flashRunning_{false};
    std::atomic<bool> cancelRequested_{false};
    Job upload_;
    Job flash_;
    int32_t flashRetries_ = 0;
    std::atomic<uint32_t> erasePauseMs_{0};
    DeviceUploadMgr uploader_;
    DeviceFlashMgr flasher_;
    std::vector<Report> reports_;
    std::mutex deliveryLock_;  // keeps reports in order when two threads deliver
};
