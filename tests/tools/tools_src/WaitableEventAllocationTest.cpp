// Event waits run on every message and every scan: after an event's first wait, a wait on a few
// events takes no memory from the heap, whether it finds them set or has to sleep.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "tools/tools_src/WaitableEvent.h"

namespace {

thread_local int t_allocations = 0;

// Allocations made by this thread while `body` runs.
template <typename Body>
int AllocationsIn(Body body) {
    const int before = t_allocations;
    body();
    return t_allocations - before;
}

}  // namespace

void* operator new(std::size_t size) {
    ++t_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

TEST(WaitableEventAllocation, AWaitOnEventsAlreadySetTakesNoHeap) {
    ActiveClock();  // the process clock is made on its first use
    WaitableEvent a(false, true), b(true, true), c(false, false);
    WaitableEvent* any[3] = {&c, &a, &b};
    WaitableEvent* all[2] = {&b, &a};
    EXPECT_EQ(AllocationsIn([&] { EXPECT_EQ(WaitForEvents(any, 3, false, 1000), 1); }), 0);
    a.Set();
    EXPECT_EQ(AllocationsIn([&] { EXPECT_EQ(WaitForEvents(all, 2, true, kWaitForever), 0); }), 0);
    EXPECT_EQ(AllocationsIn([&] { EXPECT_EQ(WaitForEvent(&b, 0), 0); }), 0);
}

TEST(WaitableEventAllocation, AWaitThatSleepsUntilSetTakesNoHeap) {
    WaitableEvent ping(false, false), stop(true, false);
    WaitableEvent* events[2] = {&stop, &ping};
    auto sleepUntilSet = [&] {
        std::thread setter([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ping.Set();
        });
        const int allocations = AllocationsIn([&] { EXPECT_EQ(WaitForEvents(events, 2, false, 20000), 1); });
        setter.join();
        return allocations;
    };
    sleepUntilSet();  // the events' lists of waiters get their room once
    for (int round = 0; round < 3; ++round) EXPECT_EQ(sleepUntilSet(), 0) << "round " << round;
}

}  // namespace
