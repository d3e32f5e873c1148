#pragma once
// The portable layer's lock and its scoped guard.

class qdSmpLock {
public:
    virtual ~qdSmpLock() = default;
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
};

qdSmpLock* CreateqdSmpLock();

// Locks for the span of a block; unlocks also when an exception passes through.
class qdLockGuard {
public:
    explicit qdLockGuard(qdSmpLock* lock) : lock_(lock) {
        if (lock_) lock_->Lock();
    }
    ~qdLockGuard() {
        if (lock_) lock_->Unlock();
    }
    qdLockGuard(const qdLockGuard&) = delete;
    qdLockGuard& operator=(const qdLockGuard&) = delete;

private:
    qdSmpLock* lock_;
};
