#pragma once
// SmpLock: a plain lock that its owner may take again (like a critical section).
// SyncMonitor: a request/acknowledge pair of manual events for a two-thread handshake.

#include <cstdint>

class SmpLock {
public:
    virtual ~SmpLock() = default;
    virtual bool Lock() = 0;  // always true
    virtual void Unlock() = 0;
};

class SyncMonitor {
public:
    virtual ~SyncMonitor() = default;
    virtual void Request() = 0;
    // True only when the acknowledgement came within the time.
    virtual bool WaitAck(uint32_t timeoutMs) = 0;
    // True only when a request came within the time.
    virtual bool WaitRequest(uint32_t timeoutMs) = 0;
    virtual void Ack() = 0;
    // Clears both the request and the acknowledgement.
    virtual void Reset() = 0;
};

SmpLock* CreateSmpLock();
SyncMonitor* CreateSyncMonitor();

// Holds an SmpLock for the span of a block.
class SmpLockGuard {
public:
    explicit SmpLockGuard(SmpLock* lock) : lock_(lock) {
        if (lock_) lock_->Lock();
    }
    ~SmpLockGuard() {
        if (lock_) lock_->Unlock();
    }
    SmpLockGuard(const SmpLockGuard&) = delete;
    SmpLockGuard& operator=(const SmpLockGuard&) = delete;

private:
    SmpLock* lock_;
};
