#pragma once
// The run-time's one lock order, checked in the dev and tsan builds: configuration lock, then one
// port lock, then a device's image lock, then the history recorder's lock. Each thread keeps a stack
// of the ranked locks it holds; taking a lock it already holds is fine, taking a lower rank than one
// held (or a second port lock) aborts with both stacks printed. Release builds check nothing.

#include <cstdint>
#include <mutex>

enum LockRank : int32_t {
    kRankConfig = 1,
    kRankPort = 2,
    kRankImage = 3,
    kRankRecorder = 4,
};

#if defined(NDEBUG) && !defined(TRELVO_LOCK_RANKS)
#define TRELVO_LOCK_RANKS_CHECKED 0
inline void NoteLockTaking(LockRank, const void*, const char*) {}
inline void NoteLockReleased(LockRank, const void*) {}
inline int32_t HeldLockRankCount() {
    return 0;
}
#else
#define TRELVO_LOCK_RANKS_CHECKED 1
// Call before waiting for the lock: an inversion aborts before it can deadlock.
void NoteLockTaking(LockRank rank, const void* lock, const char* name);
void NoteLockReleased(LockRank rank, const void* lock);
// Ranked locks the calling thread holds (tests).
int32_t HeldLockRankCount();
#endif

// Holds a note of a ranked lock for the span of a block; the caller takes and releases the lock.
class RankNote {
public:
    RankNote(LockRank rank, const void* lock, const char* name) : rank_(rank), lock_(lock) {
        NoteLockTaking(rank, lock, name);
    }
    ~RankNote() { NoteLockReleased(rank_, lock_); }
    RankNote(const RankNote&) = delete;
    RankNote& operator=(const RankNote&) = delete;

private:
    LockRank rank_;
    const void* lock_;
};

// Holds a mutex of a rank for the span of a block, noted for the order check.
class RankedHold {
public:
    RankedHold(LockRank rank, std::mutex& lock, const char* name) : note_(rank, &lock, name), guard_(lock) {}
    RankedHold(const RankedHold&) = delete;
    RankedHold& operator=(const RankedHold&) = delete;

private:
    RankNote note_;
    std::lock_guard<std::mutex> guard_;
};
