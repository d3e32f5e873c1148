#pragma once
// One-shot timers served by one monitor thread ("TimerMonitor_TH"). A started timer fires once,
// its expiry counted in whole seconds of the active clock; starting it again restarts it.
// Callbacks run on the monitor thread outside the monitor's lock, so a callback may start or
// cancel timers. Once Cancel (or the timer's destructor) has returned, the timer's callback is
// neither running nor will it run, unless Cancel is called from that callback itself.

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
};

class TimerMonitor;

// A timer served by `monitor`, or by the process-wide monitor (made on first need) when null.
qdTimer* CreateqdTimer(const char* name, TimerMonitor* monitor = nullptr);
