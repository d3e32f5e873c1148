#pragma once
// The scan request database of a device run-time: scan mode, requesters and a short hold decide
// whether the device is scanned, and a listener hears every change of that decision.
//
// The fields change under a leaf mutex that is never held while the listener runs. Listener calls
// are still serialised: the first thread that sees a change reports it and keeps reporting until
// what it last told the listener matches the decision; another thread (or the listener itself,
// re-entering) that changes the decision meanwhile leaves the report to it.

#include <cstdint>
#include <mutex>
#include <vector>

#include "project_model/DeviceScanMode.h"

class ScanReqDBParent {
public:
    virtual ~ScanReqDBParent() = default;
    virtual void ScanGoingOn() = 0;
    virtual void ScanGoingOff() = 0;
};

struct ScanRequest {
    uint32_t requester = 0;
    uint32_t reserved = 0;
};

// Every read keeps an on-request device scanned at least this long.
constexpr int32_t kScanHoldSeconds = 10;

struct DevScanState {
    uint8_t enabled = 0;
    ScanReqDBParent* listener = nullptr;
    int32_t mode = kScanOnRequest;
    std::vector<ScanRequest> requests;
    int64_t holdStartMs = 0;  // steady time the hold began
    int32_t holdSeconds = 0;
    uint8_t holdActive = 0;
    uint8_t scanning = 0;
};

class ScanReqDB {
public:
    ScanReqDB() = default;
    ScanReqDB(const ScanReqDB&) = delete;
    ScanReqDB& operator=(const ScanReqDB&) = delete;

    // Set up before Enable; neither reports anything.
    void SetListener(ScanReqDBParent* listener);
    void InitMode(int32_t mode);
    // Switches the database on and re-decides once (a mode-1 device reports ScanGoingOn here).
    void Enable();
    // Switches to mode 2 and reports ScanGoingOff when the device was scanned (its owner's end).
    void Shutdown();

    bool Evaluate();
    void SetMode(int32_t mode);
    void AddRequest(uint32_t requester);
    void SetRequests(std::vector<ScanRequest> requests);
    void RemoveRequest(uint32_t requester);
    void Hold();
    void Release();
    DevScanState GetState();
    int32_t Mode();

private:
    bool DecideLocked() const;
    // Re-decides under the lock held by `guard`, then (unlocked) tells the listener if needed.
    void RedecideAndNotify(std::unique_lock<std::mutex>& guard);

    std::mutex lock_;
    DevScanState s_;
    uint8_t announced_ = 0;  // what the listener was last told
    bool notifying_ = false;
};
