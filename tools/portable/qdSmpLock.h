#pragma once
// The portable layer's lock and its scoped guard, built on the tools lock.

#include "tools/tools_src/SimpleLocks.h"

class qdSmpLock {
public:
    virtual ~qdSmpLock() = default;
    virtual bool Lock() = 0;
    virtual void Unlock() = 0;
};

qdSmpLock* CreateqdSmpLock();

// Locks for the span of a block; unlocks also when an exception passes through.
using qdLockGuard = ScopedLockHolder<qdSmpLock>;
