#pragma once
// The controller's side of a program upload or firmware flash, for the remote-controller server: it
// takes the image (one upload record, or flash chunks put back together), then answers each status
// poll as a controller writing the image into its device would, a few pages further each time.
// Switches make the job fail or stop advancing at a chosen page, and hold a poll's answer until the
// test lets it go.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/remotectl/RemoteControllerServer.h"

struct ProgramJobSwitches {
    uint32_t pageSize = 64;     // the job's work is the image's pages
    uint32_t pagesPerPoll = 1;  // written between two polls
    int32_t failAt = -1;        // the job fails when it reaches this page
    std::string failText = "Device did not answer";
    int32_t stallAt = -1;  // the job stops advancing at this page
};

class RemoteProgramJob {
public:
    explicit RemoteProgramJob(ProgramJobSwitches switches = {}) : switches_(std::move(switches)) {}

    // Answers uploads (11134), flash chunks (11120) and polls (14101); other requests are accepted.
    RemoteAnswer Answer(const RemoteRequest& request);

    // Polls from the next one on wait until Release.
    void HoldPolls();
    void Release();
    // Waits (real time) until a held poll has arrived.
    bool WaitForHeldPoll(uint32_t ms);

    std::vector<uint8_t> Image();
    // The device address record of the last upload or flash, header included.
    std::vector<uint8_t> Device();
    int Polls();

private:
    RemoteAnswer Poll();
    void BeginJob(std::vector<uint8_t> image, std::vector<uint8_t> device);

    const ProgramJobSwitches switches_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint8_t> image_;     // guarded by lock_
    std::vector<uint8_t> device_;    // guarded by lock_
    std::vector<uint8_t> flashing_;  // guarded by lock_: flash chunks so far
    bool running_ = false;           // guarded by lock_
    uint32_t done_ = 0;              // guarded by lock_
    uint32_t total_ = 0;             // guarded by lock_
    int polls_ = 0;                  // guarded by lock_
    bool hold_ = false;              // guarded by lock_
    bool holding_ = false;           // guarded by lock_
};

// A poll reply record as a controller writes it.
std::vector<uint8_t> UploadStatusRecord(uint32_t type, uint32_t done, uint32_t total, bool failed,
                                        const std::string& text, bool finished);
