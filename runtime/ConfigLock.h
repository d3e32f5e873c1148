#pragma once
// The configuration lock "commRTconfig_MRLK": one named multi-reader lock of five slots shared by
// every local controller and its ports. Readers (requests, scanner phases) hold one slot, writers
// (reconfiguration) all five; a holder may read again. Takes are checked against the lock order.

#include <cstdint>
#include <memory>

#include "tools/tools_src/MultiReaderLock.h"

class ConfigLock {
public:
    ConfigLock();
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

    int32_t LockRead();
    void UnlockRead(int32_t token);
    void LockWrite();
    void UnlockWrite();

private:
    std::unique_ptr<MultiReaderLock> lock_;
};

inline constexpr char kConfigLockName[] = "commRTconfig_MRLK";
inline constexpr uint32_t kConfigLockSlots = 5;

// Holds a read of the configuration lock for the span of a block.
class ConfigReadHold {
public:
    explicit ConfigReadHold(ConfigLock* lock) : lock_(lock), token_(lock->LockRead()) {}
    ~ConfigReadHold() { lock_->UnlockRead(token_); }
    ConfigReadHold(const ConfigReadHold&) = delete;
    ConfigReadHold& operator=(const ConfigReadHold&) = delete;

private:
    ConfigLock* lock_;
    int32_t token_;
};

// Holds the write lock for the span of a block.
class ConfigWriteHold {
public:
    explicit ConfigWriteHold(ConfigLock* lock) : lock_(lock) { lock_->LockWrite(); }
    ~ConfigWriteHold() { lock_->UnlockWrite(); }
    ConfigWriteHold(const ConfigWriteHold&) = delete;
    ConfigWriteHold& operator=(const ConfigWriteHold&) = delete;

private:
    ConfigLock* lock_;
};
