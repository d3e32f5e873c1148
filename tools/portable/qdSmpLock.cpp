#include "tools/portable/qdSmpLock.h"

#include <mutex>

namespace {

class qdSmpLockImpl : public qdSmpLock {
public:
    bool Lock() override {
        lock_.lock();
        return true;
    }
    void Unlock() override { lock_.unlock(); }

private:
    std::recursive_mutex lock_;  // a critical section: its owner may enter again
};

}  // namespace

qdSmpLock* CreateqdSmpLock() {
    return new qdSmpLockImpl;
}
