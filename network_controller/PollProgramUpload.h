#pragma once
// Follows a program upload or firmware flash that a remote controller carries out on one of its
// devices: asks the controller how far it is, on a thread of its own, and tells the caller's progress
// monitor until the job is done, fails, stops advancing or the polling is stopped. The polls go
// through the owner's transactions, so they take turns with the commands on the one client.

#include <cstdint>
#include <mutex>

#include "project_model/PointAddress.h"
#include "tools/tools_src/CThread.h"

class AsyncProgressMonitor;
class ControllerRTRemote;
class pStreamR;

// The pace of the polling. Each poll begins with a pause in which a stop is seen at once.
struct RemoteUploadPollTiming {
    uint32_t pauseMs = 1000;
    uint32_t periodMs = 1500;
    // Polls in a row that report the same work done before the job counts as stalled (about 120 s).
    uint32_t stallPolls = 80;
};

// What the controller answers to a poll.
struct RemoteUploadStatus {
    uint32_t done = 0;
    uint32_t total = 0;
    bool failed = false;
    bool finished = false;
    char text[256] = {};
};

enum class UploadStatusRead { kOk, kWrongType, kIncomplete, kOutOfRange };

// Reads a poll reply record. kOutOfRange: a figure beyond what the monitor can show, or more done
// than there is in all.
UploadStatusRead ReadUploadStatus(const pStreamR& record, RemoteUploadStatus* status);

inline constexpr char kUnexpectedResponseType[] = "Unexpected response type";

class PollProgramUpload : public CThread {
public:
    // Neither the monitor nor the owner is owned; both must outlive the poller's thread.
    PollProgramUpload(AsyncProgressMonitor* monitor, ControllerRTRemote* owner, PointAddress device,
                      RemoteUploadPollTiming timing);
    ~PollProgramUpload() override;

    // The pause, then one poll. Non-zero while the job goes on.
    uint32_t Run() override;
    // One poll; false once the job has ended (and the monitor was told) or the polling was stopped.
    bool Step();
    // Starts the polling thread unless the poller was stopped meanwhile.
    void StartPolling();
    // After this returns the monitor hears nothing more from the poller. Waits up to 5000 ms for the
    // thread; a thread still inside a poll then ends on its own once the poll returns.
    void Stop();

private:
    // Tells the monitor, unless the poller was stopped.
    template <typename Tell>
    void Report(Tell tell);

    AsyncProgressMonitor* monitor_;
    ControllerRTRemote* owner_;
    PointAddress device_;
    RemoteUploadPollTiming timing_;
    int32_t lastDone_ = -1;
    int32_t lastTotal_ = -1;
    uint32_t unchangedPolls_ = 0;
    std::recursive_mutex reportLock_;  // a monitor call and a stop never overlap
    bool stopped_ = false;             // guarded by reportLock_
    std::mutex threadLock_;            // starting and ending the thread
};
