#pragma once
// The result of a guarded comm lookup: the run-time found (or null), the lookup's status, and the
// read of the configuration lock that keeps the run-time alive while a request uses it. Released
// once, on the thread that made it, when it goes out of scope.

#include <cstdint>
#include <utility>

#include "runtime/CommRT.h"
#include "runtime/ConfigLock.h"

class CommRTGuard {
public:
    explicit CommRTGuard(ConfigLock* lock) : lock_(lock) {}
    CommRTGuard(CommRTGuard&& other) noexcept
        : comm(std::exchange(other.comm, nullptr)),
          status(other.status),
          lock_(other.lock_),
          locked_(std::exchange(other.locked_, false)),
          token_(other.token_) {}
    CommRTGuard(const CommRTGuard&) = delete;
    CommRTGuard& operator=(const CommRTGuard&) = delete;
    CommRTGuard& operator=(CommRTGuard&&) = delete;
    ~CommRTGuard() { Release(); }

    void TakeRead() {
        token_ = lock_->LockRead();
        locked_ = true;
    }
    bool IsLocked() const { return locked_; }
    StatusText CopyStatus() const { return status; }
    void Release() {
        if (locked_) lock_->UnlockRead(token_);
        locked_ = false;
    }

    CommRT* comm = nullptr;
    StatusText status;

private:
    ConfigLock* lock_;
    bool locked_ = false;
    int32_t token_ = 0;
};
