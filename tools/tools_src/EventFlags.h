#pragma once
// Event flags: single flags, and groups whose flags can be waited on together (any or all).
// Waits return the index of the flag that was set (0 for wait-all), kWaitTimedOut (-1) when the
// time passed, and kWaitFailed when the wait could not be made (no flags, a null flag): a failed
// wait never reads as "set". Flags are safe to set and wait on from any thread; a group's flags
// are created by its owner only.

#include <cstdint>
#include <vector>

#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/WaitableEvent.h"

// At most this many flags take part in one wait; further ones are ignored.
constexpr size_t kMaxWaitFlags = 64;

class EventFlag {
public:
    virtual ~EventFlag() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual WaitableEvent& Event() = 0;
};

class GrpEventFlag {
public:
    virtual ~GrpEventFlag() = default;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual WaitableEvent& Event() = 0;
};

class EventFlagGroup {
public:
    virtual ~EventFlagGroup() = default;
    // A new flag owned by the group (it lives as long as the group).
    virtual GrpEventFlag* CreateFlag(uint8_t initiallySet, uint8_t manualReset) = 0;
    virtual int32_t WaitOnMutipuleGrpEventFlag(const std::vector<GrpEventFlag*>& flags, uint8_t waitAll,
                                               uint32_t timeoutMs) = 0;
    // 0 when the flag was set in time, kWaitTimedOut otherwise.
    virtual int32_t WaitOnGrpEventFlag(GrpEventFlag* flag, uint32_t timeoutMs) = 0;
    virtual void Unused() {}
};

EventFlag* CreateEventFlag(uint8_t initiallySet, uint8_t manualReset);
EventFlagGroup* CreateEventFlagGroup();

// Waits on the given flags and releases the handles when done.
int32_t WaitOnMutipuleEventFlag(std::vector<RefHolder<EventFlag>> flags, uint8_t waitAll, uint32_t timeoutMs);
int32_t WaitOnEventFlag(EventFlag* flag, uint32_t timeoutMs);
