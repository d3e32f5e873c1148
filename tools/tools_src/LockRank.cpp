/*
 * Keeps a list of noted locks per thread and aborts the process when a new note breaks the rank
 * order. A note is added before the lock is waited for and removed at release. The list is
 * thread-local, so it needs no lock of its own.
 */
#include "tools/tools_src/LockRank.h"

#if !defined(NDEBUG) || defined(TRELVO_LOCK_RANKS)

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct HeldLock {
    LockRank rank;
    const void* lock;
    const char* name;
};

thread_local std::vector<HeldLock> t_held;

[[noreturn]] void AbortOnInversion(LockRank rank, const void* lock, const char* name) {
    std::fprintf(stderr, "Lock order violated: taking %s (rank %d, %p) while holding:\n", name ? name : "?",
                 static_cast<int>(rank), lock);
    for (auto it = t_held.rbegin(); it != t_held.rend(); ++it)
        std::fprintf(stderr, "  %s (rank %d, %p)\n", it->name ? it->name : "?", static_cast<int>(it->rank),
                     it->lock);
    std::fprintf(stderr, "Call stack of the taking thread:\n");
    // Flushed first because the call stack is written straight to the descriptor, past the stdio
    // buffer.
    std::fflush(stderr);
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    std::abort();
}

}  // namespace

void NoteLockTaking(LockRank rank, const void* lock, const char* name) {
    bool held = false;
    for (const HeldLock& h : t_held) held = held || h.lock == lock;
    // A lock already listed skips the check but is still pushed, so taking it twice needs two
    // releases.
    if (!held && !t_held.empty()) {
        LockRank highest = kRankConfig;
        for (const HeldLock& h : t_held)
            if (h.rank > highest) highest = h.rank;
        // Re-entry is fine; anything below what is held, or a second port lock, can deadlock.
        if (rank < highest || (rank == kRankPort && highest == kRankPort)) AbortOnInversion(rank, lock, name);
    }
    t_held.push_back({rank, lock, name});
}

void NoteLockReleased(LockRank rank, const void* lock) {
    // Searched from the newest note, so locks may be released in any order.
    for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
        if (it->rank == rank && it->lock == lock) {
            // base() of a reverse iterator points one element past its own, hence the extra step
            // to erase the match itself.
            t_held.erase(std::next(it).base());
            return;
        }
    }
}

int32_t HeldLockRankCount() {
    return static_cast<int32_t>(t_held.size());
}

#endif
