#include "runtime/ConfigLock.h"

#include "tools/tools_src/LockRank.h"

namespace {
// Every configuration lock shares the same slots, so they are one lock to the order check.
const char kConfigLockIdentity = 0;
}  // namespace

ConfigLock::ConfigLock() : lock_(CreateMultiReaderLock(kConfigLockName, kConfigLockSlots)) {}

ConfigLock::~ConfigLock() = default;

int32_t ConfigLock::LockRead() {
    NoteLockTaking(kRankConfig, &kConfigLockIdentity, kConfigLockName);
    return lock_->LockRead();
}

void ConfigLock::UnlockRead(int32_t token) {
    lock_->UnlockRead(token);
    NoteLockReleased(kRankConfig, &kConfigLockIdentity);
}

void ConfigLock::LockWrite() {
    NoteLockTaking(kRankConfig, &kConfigLockIdentity, kConfigLockName);
    lock_->LockWrite();
}

void ConfigLock::UnlockWrite() {
    lock_->UnlockWrite();
    NoteLockReleased(kRankConfig, &kConfigLockIdentity);
}
