/*
 * Decides whether a device is to be scanned, from its mode, the list of requesters and a timed
 * hold, and tells a listener when the answer changes. Methods that can change the answer mostly
 * end in RedecideAndNotify, which calls the listener with the lock released. A hold runs out only
 * inside Evaluate, so that must be called regularly.
 */
#include "runtime/ScanReqDB.h"

#include <algorithm>
#include <cmath>

#include "tools/tools_src/Clock.h"

namespace {

// On the steady count: a wall clock set back must not keep a device scanned for hours.
double SecondsSince(uint64_t steadyMs) {
    return static_cast<double>(ActiveClock().SteadyMs() - steadyMs) / 1000.0;
}

}  // namespace

// Does not repeat the current state: a listener set after a change was announced hears only of the
// next one.
void ScanReqDB::SetListener(ScanReqDBParent* listener) {
    std::lock_guard<std::mutex> guard(lock_);
    s_.listener = listener;
}

// Sets the mode without telling the listener, unlike SetMode.
void ScanReqDB::InitMode(int32_t mode) {
    std::lock_guard<std::mutex> guard(lock_);
    s_.mode = mode;
}

void ScanReqDB::Enable() {
    std::unique_lock<std::mutex> guard(lock_);
    s_.enabled = 1;
    RedecideAndNotify(guard);
}

void ScanReqDB::Shutdown() {
    std::unique_lock<std::mutex> guard(lock_);
    s_.mode = kScanOff;
    if (!s_.enabled) return;
    RedecideAndNotify(guard);
}

// Off and always override everything else; in other modes one requester or an active hold is
// enough. The caller must hold lock_.
bool ScanReqDB::DecideLocked() const {
    if (!s_.enabled) return false;
    if (s_.mode == kScanOff) return false;
    if (s_.mode == kScanAlways) return true;
    return !s_.requests.empty() || s_.holdActive;
}

// Enter with the lock held; it is held again on return, but may have been released in between, so
// state read earlier can be stale.
void ScanReqDB::RedecideAndNotify(std::unique_lock<std::mutex>& guard) {
    if (!s_.enabled) return;
    s_.scanning = DecideLocked() ? 1 : 0;
    if (notifying_) return;  // the thread that reports now also reports this change
    notifying_ = true;
    // If another thread turns scanning off while ScanGoingOn runs, it only updates the state and
    // returns. This loop then finds announced_ at 1 and scanning at 0 and calls ScanGoingOff, so
    // calls never overlap and keep their order.
    while (announced_ != s_.scanning) {
        uint8_t now = s_.scanning;
        announced_ = now;
        ScanReqDBParent* listener = s_.listener;
        // The listener may call back into this object, which would deadlock if the mutex were
        // still held.
        guard.unlock();
        if (listener) {
            if (now)
                listener->ScanGoingOn();
            else
                listener->ScanGoingOff();
        }
        guard.lock();
    }
    notifying_ = false;
}

bool ScanReqDB::Evaluate() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!s_.enabled) return false;
    if (s_.holdActive && SecondsSince(s_.holdStartMs) > s_.holdSeconds) s_.holdActive = 0;
    RedecideAndNotify(guard);
    // Decided afresh, because the state may have changed while the listener was being called.
    return DecideLocked();
}

void ScanReqDB::SetMode(int32_t mode) {
    std::unique_lock<std::mutex> guard(lock_);
    s_.mode = mode;
    RedecideAndNotify(guard);
}

void ScanReqDB::AddRequest(uint32_t requester) {
    std::unique_lock<std::mutex> guard(lock_);
    for (const ScanRequest& r : s_.requests) {
        if (r.requester == requester) return;
    }
    s_.requests.push_back(ScanRequest{requester, 0});
    RedecideAndNotify(guard);
}

void ScanReqDB::SetRequests(std::vector<ScanRequest> requests) {
    std::unique_lock<std::mutex> guard(lock_);
    s_.requests = std::move(requests);
    RedecideAndNotify(guard);
}

void ScanReqDB::RemoveRequest(uint32_t requester) {
    std::unique_lock<std::mutex> guard(lock_);
    size_t before = s_.requests.size();
    s_.requests.erase(std::remove_if(s_.requests.begin(), s_.requests.end(),
                                     [&](const ScanRequest& r) { return r.requester == requester; }),
                      s_.requests.end());
    if (s_.requests.size() == before) return;
    RedecideAndNotify(guard);
}

// Restarts the hold with the longer of the standard time and what is left of the running one,
// counted in whole seconds.
void ScanReqDB::Hold() {
    std::unique_lock<std::mutex> guard(lock_);
    int32_t rest = 0;
    if (s_.holdActive) {
        double elapsed = std::round(SecondsSince(s_.holdStartMs));
        rest = std::max(0, static_cast<int32_t>(s_.holdSeconds - elapsed));
    }
    s_.holdActive = 1;
    s_.holdStartMs = ActiveClock().SteadyMs();
    s_.holdSeconds = std::max(rest, kScanHoldSeconds);
    RedecideAndNotify(guard);
}

// The listener is not told here; it hears of the change at the next call that decides again, such
// as Evaluate.
void ScanReqDB::Release() {
    std::lock_guard<std::mutex> guard(lock_);
    s_.holdActive = 0;
}

DevScanState ScanReqDB::GetState() {
    std::lock_guard<std::mutex> guard(lock_);
    return s_;
}

int32_t ScanReqDB::Mode() {
    std::lock_guard<std::mutex> guard(lock_);
    return s_.mode;
}
