#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tools/portable/TimerMonitor.h"
#include "tools/portable/qdTimer.h"

namespace {

using namespace std::chrono_literals;

// Records the manual clock's steady time of each expiry.
class FireRecorder : public qdTimerCB {
public:
    explicit FireRecorder(ManualClock& clock) : clock_(clock) {}
    void OnTimer() override {
        std::lock_guard<std::mutex> guard(lock_);
        fires_.push_back(clock_.SteadyMs());
    }
    std::vector<uint64_t> Fires() {
        std::lock_guard<std::mutex> guard(lock_);
        return fires_;
    }

private:
    ManualClock& clock_;
    std::mutex lock_;
    std::vector<uint64_t> fires_;
};

class TimerTest : public ::testing::Test {
protected:
    // Moves time forward in 10 ms steps, each while the monitor thread waits on the clock.
    void AdvanceBy(uint64_t ms) {
        const uint64_t until = clock.SteadyMs() + ms;
        EXPECT_TRUE(AdvanceUntil(
            clock, [&] { return clock.SteadyMs() >= until; }, 10, 1000000, 1));
    }

    // Gives the monitor thread up to 5 s of real time to catch up with the clock (a loaded machine).
    static bool WaitForFires(FireRecorder& fired, size_t count) {
        for (int i = 0; i < 500 && fired.Fires().size() < count; ++i) std::this_thread::sleep_for(10ms);
        return fired.Fires().size() == count;
    }
    bool WaitForFires(size_t count) { return WaitForFires(recorder, count); }

    ManualClock clock;
    ScopedActiveClock active{clock};
    RecordingMsgMgr messages;
    TimerMonitor monitor;
    FireRecorder recorder{clock};
};

TEST_F(TimerTest, FiresOnceAfterItsInterval) {
    std::unique_ptr<qdTimer> timer(CreateqdTimer("t", &monitor));
    const uint64_t start = clock.SteadyMs();
    timer->Start(&recorder, 10000);
    AdvanceBy(9900);
    EXPECT_TRUE(recorder.Fires().empty());
    // Expiry is counted in whole seconds: it must come within the eleventh second. Step the clock
    // only until it does, and hold it short of 11 s while the monitor catches up on a loaded machine.
    for (int step = 0; step < 109 && recorder.Fires().empty(); ++step) AdvanceBy(10);
    ASSERT_TRUE(WaitForFires(1)) << "no expiry within 5 s of real time";
    EXPECT_GE(recorder.Fires()[0] - start, 10000u);
    EXPECT_LT(recorder.Fires()[0] - start, 11000u);
    AdvanceBy(12000);
    EXPECT_EQ(recorder.Fires().size(), 1u) << "one expiry per start";
}

TEST_F(TimerTest, ExpiryIsCountedInWholeSeconds) {
    std::unique_ptr<qdTimer> timer(CreateqdTimer("t", &monitor));
    const uint64_t start = clock.SteadyMs();
    timer->Start(&recorder, 1500);
    AdvanceBy(1900);
    EXPECT_TRUE(recorder.Fires().empty()) << "1500 ms waits for the second whole second";
    AdvanceBy(600);
    ASSERT_TRUE(WaitForFires(1));
    EXPECT_GE(recorder.Fires()[0] - start, 2000u);
}

TEST_F(TimerTest, StartingAnArmedTimerRestartsIt) {
    std::unique_ptr<qdTimer> timer(CreateqdTimer("t", &monitor));
    timer->Start(&recorder, 3000);
    AdvanceBy(2000);
    const uint64_t restart = clock.SteadyMs();
    timer->Start(&recorder, 3000);
    AdvanceBy(2500);
    EXPECT_TRUE(recorder.Fires().empty());
    AdvanceBy(800);
    ASSERT_TRUE(WaitForFires(1));
    EXPECT_GE(recorder.Fires()[0] - restart, 3000u);
    EXPECT_EQ(monitor.RecordCount(), 1u);
}

TEST_F(TimerTest, CancelStopsAnArmedTimerAndACancelWithoutRecordOnlyPrints) {
    std::unique_ptr<qdTimer> idle(CreateqdTimer("ExternalVNodeTM", &monitor));
    idle->Cancel();
    EXPECT_EQ(messages.Count("Timer(ExternalVNodeTM) Canceled().", kMsgInfo), 1);
    EXPECT_EQ(monitor.RecordCount(), 0u);

    std::unique_ptr<qdTimer> a(CreateqdTimer("a", &monitor));
    std::unique_ptr<qdTimer> b(CreateqdTimer("b", &monitor));
    FireRecorder other(clock);
    a->Start(&recorder, 1000);
    b->Start(&other, 1000);
    a->Cancel();
    AdvanceBy(1300);
    EXPECT_TRUE(WaitForFires(other, 1));
    EXPECT_TRUE(recorder.Fires().empty())
        << "the monitor has caught up, and the cancelled timer stayed silent";
    b.reset();
    EXPECT_EQ(monitor.RecordCount(), 0u) << "destroying a timer removes its record";
}

// A callback that uses its own timer (under its own lock) each time it is called.
class OwnTimerUser : public qdTimerCB {
public:
    void OnTimer() override {
        std::lock_guard<std::mutex> guard(lock);
        ++calls;
        if (use) use(*this);
        ++returns;
    }
    std::mutex lock;
    qdTimer* timer = nullptr;
    std::function<void(OwnTimerUser&)> use;
    std::atomic<int> calls{0};
    std::atomic<int> returns{0};  // a timer may go only after its callback has returned
};

TEST_F(TimerTest, CallbackMayRestartItsTimer) {
    std::unique_ptr<qdTimer> timer(CreateqdTimer("r", &monitor));
    OwnTimerUser repeater;
    repeater.timer = timer.get();
    repeater.use = [](OwnTimerUser& self) {
        if (self.calls < 3) self.timer->Start(&self, 1000);
    };
    timer->Start(&repeater, 1000);
    AdvanceBy(4000);
    ASSERT_TRUE(EventuallyTrue([&] { return repeater.returns.load() == 3; }));
    EXPECT_EQ(repeater.calls.load(), 3);
}

TEST_F(TimerTest, CallbackMayCancelItsOwnTimer) {
    std::unique_ptr<qdTimer> timer(CreateqdTimer("self", &monitor));
    OwnTimerUser canceller;
    canceller.timer = timer.get();
    canceller.use = [](OwnTimerUser& self) {
        self.timer->CancelAndWait();
        self.timer->Cancel();
    };
    timer->Start(&canceller, 1000);
    // The clock keeps moving until the callback has run: a slow monitor thread may wake late.
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return canceller.returns.load() == 1; }, 10, 3000));
    EXPECT_EQ(canceller.calls.load(), 1);
    EXPECT_EQ(monitor.RecordCount(), 0u);
}

// A callback that is slow, to race a cancel against it.
class SlowCallback : public qdTimerCB {
public:
    void OnTimer() override {
        running = true;
        while (!release) std::this_thread::sleep_for(1ms);
        running = false;
        finished = true;
    }
    std::atomic<bool> running{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

TEST_F(TimerTest, CancelAndWaitWaitsForARunningCallbackSoItsObjectMayGo) {
    auto* slow = new SlowCallback;
    std::unique_ptr<qdTimer> timer(CreateqdTimer("slow", &monitor));
    timer->Start(slow, 1000);
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return slow->running.load(); }, 10, 5000, 1));
    auto cancel = std::async(std::launch::async, [&] { timer->CancelAndWait(); });
    EXPECT_EQ(cancel.wait_for(50ms), std::future_status::timeout) << "it waits for the running callback";
    slow->release = true;
    ASSERT_EQ(cancel.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(slow->finished.load());
    delete slow;  // safe: the callback has returned and will not be called again
    timer.reset();
}

// Takes its owner's lock, as a virtual-node handler does in its expiry.
class LockingCallback : public qdTimerCB {
public:
    void OnTimer() override {
        entered = true;
        std::lock_guard<std::mutex> guard(ownerLock);
        ++calls;
    }
    std::mutex ownerLock;
    std::atomic<bool> entered{false};
    std::atomic<int> calls{0};
};

TEST_F(TimerTest, CancelAndDestroyUnderALockTheRunningCallbackTakesDoNotDeadlock) {
    LockingCallback callback;
    std::unique_ptr<qdTimer> timer(CreateqdTimer("ExternalVNodeTM", &monitor));
    std::unique_lock<std::mutex> owner(callback.ownerLock);
    timer->Start(&callback, 1000);
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return callback.entered.load(); }, 10, 5000, 1));
    // The callback now waits for the lock held here.
    auto cancel = std::async(std::launch::async, [&] {
        timer->Cancel();
        timer->Start(&callback, 1000);
        timer.reset();
    });
    const bool returned = cancel.wait_for(5s) == std::future_status::ready;
    owner.unlock();  // frees the callback (and a deadlocked cancel) either way
    EXPECT_TRUE(returned) << "cancelling under the callback's lock deadlocked";
    cancel.wait();
    ASSERT_TRUE(EventuallyTrue([&] { return callback.calls.load() == 1; }));
    AdvanceBy(3000);
    EXPECT_EQ(callback.calls.load(), 1) << "no call after the cancel";
    EXPECT_EQ(monitor.RecordCount(), 0u);
}

TEST(TimerMonitorProcess, ProcessWideMonitorServesTimersOnTheSystemClock) {
    struct Flag : qdTimerCB {
        void OnTimer() override { fired = true; }
        std::atomic<bool> fired{false};
    } flag;
    std::unique_ptr<qdTimer> timer(CreateqdTimer("process"));
    EXPECT_EQ(TimerMonitor::Process(), TimerMonitor::Process());
    timer->Start(&flag, 0);
    EXPECT_TRUE(EventuallyTrue([&] { return flag.fired.load(); }, 3000));
}

}  // namespace
