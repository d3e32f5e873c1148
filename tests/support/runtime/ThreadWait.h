#pragma once
// Tells when another thread of this process has come to rest in a blocking wait, as the kernel sees
// it, so that a test can act once a call is known to be waiting rather than after a sleep that hopes.

#include <cstdint>

namespace rttest {

// The calling thread's kernel id, to hand to WaitUntilAsleep from another thread.
long OwnThreadId();

// Waits up to `ms` for the thread `tid` of this process to be asleep (state S or D in
// /proc/self/task/TID/stat). False when it never was, or has ended.
bool WaitUntilAsleep(long tid, uint32_t ms);

}  // namespace rttest
