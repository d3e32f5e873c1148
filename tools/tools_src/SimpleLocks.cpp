/*
 * Implements a re-enterable lock and a two-event handshake behind abstract interfaces. The
 * factories return new objects that the caller must delete.
 */
#include "tools/tools_src/SimpleLocks.h"

#include <mutex>

#include "tools/tools_src/WaitableEvent.h"

namespace {

class SmpLockImpl : public SmpLock {
public:
    bool Lock() override {
        lock_.lock();
        return true;
    }
    void Unlock() override { lock_.unlock(); }

private:
    // Recursive, so the owning thread must call Unlock once for every Lock before another thread
    // can enter.
    std::recursive_mutex lock_;
};

class SyncMonitorImpl : public SyncMonitor {
public:
    void Request() override { request_.Set(); }
    bool WaitAck(uint32_t timeoutMs) override { return WaitForEvent(&ack_, timeoutMs) == 0; }
    bool WaitRequest(uint32_t timeoutMs) override { return WaitForEvent(&request_, timeoutMs) == 0; }
    void Ack() override { ack_.Set(); }
    void Reset() override {
        request_.Reset();
        ack_.Reset();
    }

private:
    // Both events start unset and, once set, stay so until Reset, which must therefore run between
    // handshakes.
    WaitableEvent request_{true, false};
    WaitableEvent ack_{true, false};
};

}  // namespace

SmpLock* CreateSmpLock() {
    return new SmpLockImpl;
}
SyncMonitor* CreateSyncMonitor() {
    return new SyncMonitorImpl;
}
