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

// Holds a lock (anything with Lock and Unlock; null holds nothing) for the span of a block; unlocks
// also when an exception passes through.
template <typename Lockable>
class ScopedLockHolder {
public:
    explicit ScopedLockHolder(Lockable* lock) : lock_(lock) {
        if (lock_) lock_->Lock();
    }
    ~ScopedLockHolder() {
        if (lock_) lock_->Unlock();
    }
    ScopedLockHolder(const ScopedLockHolder&) = delete;
    ScopedLockHolder& operator=(const ScopedLockHolder&) = delete;

private:
    Lockable* lock_;
};

using SmpLockGuard = ScopedLockHolder<SmpLock>;
