// The scan request database under request threads and a scanner at once: listener calls never
// overlap, alternate on and off, and end on the final decision.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/ScanReqDB.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

// Counts breaches of the listener contract while four threads add and remove requests, evaluate
// and switch the mode on one shared database. The callbacks only tally, and the test judges the
// tallies once every thread has joined.
class CheckingListener : public ScanReqDBParent {
public:
    void ScanGoingOn() override { Enter(true); }
    void ScanGoingOff() override { Enter(false); }
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> repeats{0};
    std::atomic<int> calls{0};
    bool last = false;

private:
    void Enter(bool on) {
        // fetch_add returns the earlier count, so anything but 0 means another call is still
        // inside.
        if (inside.fetch_add(1) != 0) ++overlaps;
        // The first call has no predecessor to repeat, so it is exempt.
        if (calls.load() > 0 && on == last) ++repeats;
        last = on;
        ++calls;
        // Yielding before the decrement widens the window in which an overlapping call would be
        // caught.
        std::this_thread::yield();
        --inside;
    }
};

TEST(ScanReqDBThreading, ListenerCallsAreSerialisedAndAlternate) {
    rttest::Watchdog watchdog(60, "scan request database threads");
    ScanReqDB db;
    CheckingListener listener;
    db.SetListener(&listener);
    db.Enable();
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; ++t) {
        threads.emplace_back([&db, t] {
            for (int i = 0; i < 2000; ++i) {
                db.AddRequest(t + 1);
                db.Evaluate();
                db.RemoveRequest(t + 1);
                // Multiples of 7 alternate in parity: i = 0 sets kScanOff, 7 sets kScanOnRequest,
                // 14 kScanOff again.
                if (i % 7 == 0) db.SetMode(i % 2 ? kScanOnRequest : kScanOff);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    db.SetMode(kScanOnRequest);
    EXPECT_EQ(listener.overlaps.load(), 0);
    EXPECT_EQ(listener.repeats.load(), 0);
    EXPECT_GT(listener.calls.load(), 0);
    // last is a plain bool, readable here because the joins have ended all other callers.
    EXPECT_EQ(listener.last, db.Evaluate());
}

}  // namespace
