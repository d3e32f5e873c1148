#include "fuzz/FuzzReach.h"

#include <atomic>

namespace {

// Targets with threads of their own may bump it from there.
std::atomic<uint64_t> g_reached{0};

}  // namespace

namespace fuzzing {

void Reached() {
    g_reached.fetch_add(1, std::memory_order_relaxed);
}

uint64_t ReachCount() {
    return g_reached.load(std::memory_order_relaxed);
}

}  // namespace fuzzing
