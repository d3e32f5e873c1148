#pragma once
// Groups of up to 24 event flags with waits on one, any or all of them. The group owns its flags;
// its owner creates and deletes them (no lock), while setting and waiting are safe from any thread.
// A wait that times out or cannot be made returns kqdWaitFailed (WaitAny/WaitAll) or -1 (WaitOne).

#include <cstdint>

#include "tools/tools_src/WaitableEvent.h"

constexpr int32_t kqdMaxGroupFlags = 24;
constexpr uint32_t kqdWaitFailed = 0xFFFFFFFFu;

class qdGrpEventFlag {
public:
    virtual ~qdGrpEventFlag() = default;
    // "<group>:<slot, two digits>".
    virtual const char* Name() = 0;
    virtual void Set() = 0;
    virtual void Reset() = 0;
    virtual WaitableEvent& Event() = 0;
};

class qdEventFlagGroup {
public:
    virtual ~qdEventFlagGroup() = default;
    // A flag in the first free slot; null (and a warning) when all 24 are taken.
    virtual qdGrpEventFlag* CreateFlag(uint8_t initiallySet, uint8_t manualReset) = 0;
    // Empties the flag's slot; the flag is freed.
    virtual void DeleteFlag(qdGrpEventFlag* flag) = 0;
    // 0 when the flag was set within the time, -1 otherwise.
    virtual int32_t WaitOne(qdGrpEventFlag* flag, uint32_t timeoutMs) = 0;
    // The index of the flag that was set, among the first count (at most 24).
    virtual uint32_t WaitAny(qdGrpEventFlag** flags, int32_t count, uint32_t timeoutMs) = 0;
    // 0 once all of the first count (at most 24) were set.
    virtual uint32_t WaitAll(qdGrpEventFlag** flags, int32_t count, uint32_t timeoutMs) = 0;
    virtual const char* Name() = 0;
};

// A group named `name` (cut to 63 characters) with console name "<name>:EFG".
qdEventFlagGroup* CreateqdEventFlagGroup(const char* name);
