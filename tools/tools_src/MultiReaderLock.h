#pragma once
// MultiReaderLock: many readers or one writer over a set of reader slots.
//
// A reader takes one free slot, so up to `count` readers run at once; a writer takes every slot,
// one as each comes free, so readers that hold a slot finish first. A slot belongs to the thread
// that took it and counts that thread's takes, so a thread that holds a read may read again (it
// gets the slot it holds, also while a writer waits) and may take the write lock.
// While a writer is gathering slots, other threads' new reads wait, and writers take turns.
// Locks with the same name share their slots within this process (a name -> lock table); they are
// never shared between processes. An empty or null name gives a private lock.
//
// Lock order for the run-time: the configuration lock ("commRTconfig_MRLK", read by scanners,
// written by reconfiguration) is taken before a comm port's comm lock, and the message manager's
// ring lock is innermost (nothing is taken while it is held). Never take the configuration lock
// for writing while holding a comm lock, and never wait for another thread's read or write while
// holding a read.

#include <cstdint>

class MultiReaderLock {
public:
    virtual ~MultiReaderLock() = default;
    // Waits (without limit) for a slot and returns its index.
    virtual int32_t LockRead() = 0;
    // Releases the slot taken by LockRead (an index past the end releases the last slot).
    virtual void UnlockRead(int32_t index) = 0;
    virtual void LockWrite() = 0;
    virtual void UnlockWrite() = 0;
    virtual uint32_t Count() const = 0;
    // Threads waiting in LockRead or LockWrite of this lock's slots (a writer gathering slots too):
    // what a test waits for before it checks who gets in next.
    virtual uint32_t Waiting() const = 0;
};

// count is limited to 1..64 (the configuration lock uses 5).
MultiReaderLock* CreateMultiReaderLock(const char* name, uint32_t count);

// Holds a read for the span of a block.
class ReadLockGuard {
public:
    explicit ReadLockGuard(MultiReaderLock* lock) : lock_(lock), index_(lock ? lock->LockRead() : 0) {}
    ~ReadLockGuard() {
        if (lock_) lock_->UnlockRead(index_);
    }
    ReadLockGuard(const ReadLockGuard&) = delete;
    ReadLockGuard& operator=(const ReadLockGuard&) = delete;

private:
    MultiReaderLock* lock_;
    int32_t index_;
};
