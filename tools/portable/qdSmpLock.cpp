#include "tools/portable/qdSmpLock.h"

#include <memory>

namespace {

// A critical section: its owner may enter again.
class qdSmpLockImpl : public qdSmpLock {
public:
    bool Lock() override { return lock_->Lock(); }
    void Unlock() override { lock_->Unlock(); }

private:
    const std::unique_ptr<SmpLock> lock_{CreateSmpLock()};
};

}  // namespace

qdSmpLock* CreateqdSmpLock() {
    return new qdSmpLockImpl;
}
