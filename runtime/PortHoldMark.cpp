/*
 * Keeps one pointer per thread; each mark saves the one before it, so nested marks must end in
 * reverse order.
 */
#include "runtime/PortHoldMark.h"

namespace {

thread_local const void* t_heldPortLock = nullptr;

}  // namespace

PortHoldMark::PortHoldMark(const void* lock) : previous_(t_heldPortLock) {
    t_heldPortLock = lock;
}

PortHoldMark::~PortHoldMark() {
    t_heldPortLock = previous_;
}

const void* HeldPortLock() {
    return t_heldPortLock;
}
