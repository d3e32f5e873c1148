/*
 * Both flags share one mutex and one condition variable, and nothing here clears them, so a
 * handshake serves a single stop.
 */
#include "runtime/StopHandshake.h"

#include "tools/tools_src/Clock.h"

void StopHandshake::Request() {
    std::lock_guard<std::mutex> hold(lock_);
    requested_ = true;
    changed_.notify_all();
}

bool StopHandshake::WaitAcknowledged(uint32_t ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return ActiveClock().WaitFor(hold, changed_, ms, [this] { return acknowledged_; });
}

bool StopHandshake::Acknowledged() {
    std::lock_guard<std::mutex> hold(lock_);
    return acknowledged_;
}

bool StopHandshake::AcknowledgeIfRequested(uint32_t ms, const std::function<void()>& onStop) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!ActiveClock().WaitFor(hold, changed_, ms, [this] { return requested_; })) return false;
    // Runs with the lock held and before the acknowledgement is set, so a waiter sees its effects;
    // it must not call back into this object.
    onStop();
    acknowledged_ = true;
    changed_.notify_all();
    return true;
}

bool StopHandshake::Requested() {
    std::lock_guard<std::mutex> hold(lock_);
    return requested_;
}
