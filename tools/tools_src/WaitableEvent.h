#pragma once
// A set/reset event with manual or automatic reset, and waits on one, any or all of several events.
// Each event has its own lock and list of waiters, and a Set wakes only the threads that wait on that
// event. A wait on several events locks them all (in address order), so it sees their states at one
// instant: a wait-all takes automatic events only when every one of them is set. Timed waits run on
// the active clock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/tools_src/Clock.h"

constexpr int32_t kWaitTimedOut = -1;
// A wait that could not be made (no events, a null event); never reads as "set".
constexpr int32_t kWaitFailed = -2;

struct EventWaiter;

class WaitableEvent {
public:
    WaitableEvent(bool manualReset, bool initiallySet) : manualReset_(manualReset), set_(initiallySet) {}
    WaitableEvent(const WaitableEvent&) = delete;
    WaitableEvent& operator=(const WaitableEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;

private:
    friend class EventSetLock;
    friend int32_t WaitForEvents(WaitableEvent* const* events, size_t count, bool waitAll,
                                 uint32_t timeoutMs);
    mutable std::mutex lock_;
    const bool manualReset_;
    bool set_;                           // guarded by lock_
    std::vector<EventWaiter*> waiters_;  // guarded by lock_: the threads waiting on this event now
};

// Waits for the event; 0 when it was set in time (an automatic event is taken), kWaitTimedOut
// otherwise, kWaitFailed for a null event.
int32_t WaitForEvent(WaitableEvent* event, uint32_t timeoutMs);

// Waits for any (the lowest index set is taken and returned) or all (0) of `count` events;
// kWaitTimedOut when the time passed, kWaitFailed when count is 0 or an event is null.
int32_t WaitForEvents(WaitableEvent* const* events, size_t count, bool waitAll, uint32_t timeoutMs);
