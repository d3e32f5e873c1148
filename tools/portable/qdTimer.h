#pragma once
// One-shot timers served by one monitor thread ("TimerMonitor_TH"). A started timer fires once,
// its expiry counted in whole seconds of the active clock; starting it again restarts it.
// Callbacks run on the monitor thread outside the monitor's lock, so a callback may start or
// cancel timers.
//
// The cancelling rule:
// - Cancel and the destructor never wait for the callback. They may be called from the callback
//   itself and while holding a lock the callback also takes. Once they have returned no new call of
//   the callback begins, but a call that began before may still be running on the monitor thread.
// - CancelAndWait also waits for such a call to return. Call it before destroying the callback's
//   object, holding no lock the callback takes (it would deadlock); from the callback itself it
//   only cancels.

#include <cstdint>

class qdTimerCB {
public:
    virtual ~qdTimerCB() = default;
    virtual void OnTimer() = 0;
};

class qdTimer {
public:
    virtual ~qdTimer() = default;
    virtual void Start(qdTimerCB* callback, uint32_t intervalMs) = 0;
    virtual void Cancel() = 0;
    virtual void CancelAndWait() = 0;
};

class TimerMonitor;

// A timer served by `monitor`, or by the process-wide monitor (made on first need) when null.
qdTimer* CreateqdTimer(const char* name, TimerMonitor* monitor = nullptr);
