/*
 * Exercises event flags, flag groups, a request and acknowledge monitor and a lock its owner can
 * take again, with helper threads where a wait has to block. Waits that must run out of time use a
 * manual clock, which WaitWhileAdvancing moves while the waiter is blocked. Waits on futures use
 * real time: a short one shows that a thread is still blocked, a long one limits how long it may
 * take to wake.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tools/tools_src/EventFlags.h"
#include "tools/tools_src/SimpleLocks.h"

namespace {

using namespace std::chrono_literals;

// Runs `wait` on another thread and advances the manual clock, while it waits, until it returns.
template <typename Wait>
int32_t WaitWhileAdvancing(ManualClock& clock, Wait wait, uint32_t stepMs = 10) {
    // The async policy forces a real thread. A deferred task would start only at get(), so polling
    // it with wait_for would never report ready and the clock would be advanced for nothing.
    auto result = std::async(std::launch::async, wait);
    EXPECT_TRUE(AdvanceUntil(
        clock, [&] { return result.wait_for(0ms) == std::future_status::ready; }, stepMs, 100000, 1));
    return result.get();
}

TEST(EventFlagGroup, WaitAnyReturnsIndexOfSetFlagOrTimesOut) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<EventFlagGroup> group(CreateEventFlagGroup());
    // The first argument of CreateFlag is the starting state and the second makes the flag manual.
    // An automatic flag is cleared by the wait that takes it; a manual one stays set until Reset.
    std::vector<GrpEventFlag*> flags = {group->CreateFlag(0, 0), group->CreateFlag(0, 0),
                                        group->CreateFlag(0, 1)};

    flags[1]->Set();
    // With 0 as the second argument any set flag ends the wait, and the result is its index in the
    // list, here 1.
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag(flags, 0, 100), 1);
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag(flags, 0, 0), kWaitTimedOut) << "an automatic flag is taken";

    const uint64_t before = clock.SteadyMs();
    EXPECT_EQ(WaitWhileAdvancing(clock, [&] { return group->WaitOnMutipuleGrpEventFlag(flags, 0, 500); }),
              kWaitTimedOut);
    // Only a lower bound holds, because the clock moves in 10 ms steps and may go past 500 before
    // the waiter is seen to have returned.
    EXPECT_GE(clock.SteadyMs() - before, 500u);

    flags[2]->Set();  // manual: stays set
    EXPECT_EQ(group->WaitOnGrpEventFlag(flags[2], 0), 0);
    EXPECT_EQ(group->WaitOnGrpEventFlag(flags[2], 0), 0);
    flags[2]->Reset();
    EXPECT_EQ(group->WaitOnGrpEventFlag(flags[2], 0), kWaitTimedOut);
}

TEST(EventFlagGroup, WaitAllTakesAutomaticFlagsOnlyWhenAllAreSet) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<EventFlagGroup> group(CreateEventFlagGroup());
    std::vector<GrpEventFlag*> flags = {group->CreateFlag(0, 0), group->CreateFlag(1, 0)};

    // Flag 1 starts set but flag 0 doesn't, so the wait for all fails. The next wait proves flag 1
    // was left alone and also takes it, which is why it is set again below.
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag(flags, 1, 0), kWaitTimedOut);
    EXPECT_EQ(group->WaitOnGrpEventFlag(flags[1], 0), 0) << "a failed wait-all took nothing";

    flags[1]->Set();
    auto waiter = std::async(std::launch::async,
                             [&] { return group->WaitOnMutipuleGrpEventFlag(flags, 1, kWaitForever); });
    // The waiter has no time limit, so it can only be held back by flag 0, which is still clear.
    EXPECT_EQ(waiter.wait_for(30ms), std::future_status::timeout);
    flags[0]->Set();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag(flags, 0, 0), kWaitTimedOut) << "both were taken";
}

TEST(EventFlagGroup, FailedWaitsNeverReadAsSet) {
    std::unique_ptr<EventFlagGroup> group(CreateEventFlagGroup());
    // Failures share one return value with flag indexes, so a bad call must not give 0, which
    // would read as the first flag being set.
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag({}, 0, 0), kWaitFailed);
    EXPECT_EQ(group->WaitOnMutipuleGrpEventFlag({nullptr}, 0, 0), kWaitFailed);
    EXPECT_EQ(group->WaitOnGrpEventFlag(nullptr, 0), kWaitFailed);
    EXPECT_EQ(WaitOnEventFlag(nullptr, 0), kWaitFailed);
    EXPECT_EQ(WaitOnMutipuleEventFlag({}, 1, 0), kWaitFailed);
}

TEST(EventFlag, OnlyTheFirst64FlagsAreWaitedOn) {
    std::vector<RefHolder<EventFlag>> flags;
    for (int i = 0; i < 70; ++i) flags.emplace_back(CreateEventFlag(0, 1));
    // Index 66 lies past the 64 flags looked at (0 to 63), so setting it goes unnoticed, while 63
    // is the last that counts.
    flags[66]->Set();
    EXPECT_EQ(WaitOnMutipuleEventFlag(flags, 0, 0), kWaitTimedOut);
    flags[63]->Set();
    EXPECT_EQ(WaitOnMutipuleEventFlag(flags, 0, 0), 63);
    EXPECT_EQ(flags[0].UseCount(), 1u) << "the wait released the handles it was given";
}

TEST(EventFlag, SetOnAnotherThreadWakesTimedWait) {
    RefHolder<EventFlag> flag(CreateEventFlag(0, 0));
    // The wait's 10 s limit is longer than the 5 s the test allows, so a missed wake-up shows as a
    // future that isn't ready.
    auto waiter = std::async(std::launch::async, [&] { return WaitOnEventFlag(flag.Get(), 10000); });
    std::this_thread::sleep_for(10ms);
    flag->Set();
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), 0);
}

TEST(SyncMonitor, RequestAndAcknowledgeHandshake) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<SyncMonitor> monitor(CreateSyncMonitor());
    EXPECT_FALSE(WaitWhileAdvancing(clock, [&] { return monitor->WaitAck(200) ? 1 : 0; }));

    auto worker = std::async(std::launch::async, [&] {
        if (!monitor->WaitRequest(kWaitForever)) return false;
        monitor->Ack();
        return true;
    });
    // The worker may not be waiting yet, so the request has to stay pending until WaitRequest
    // picks it up.
    monitor->Request();
    EXPECT_TRUE(monitor->WaitAck(kWaitForever));
    EXPECT_TRUE(worker.get());
    monitor->Reset();
    EXPECT_FALSE(monitor->WaitRequest(0));
    EXPECT_FALSE(monitor->WaitAck(0));
}

TEST(SmpLock, OwnerMayTakeItAgainOthersWait) {
    std::unique_ptr<SmpLock> lock(CreateSmpLock());
    ASSERT_TRUE(lock->Lock());
    ASSERT_TRUE(lock->Lock());
    // Declared after the lock, so the future's destructor joins the helper thread before the lock
    // it uses is destroyed.
    auto other = std::async(std::launch::async, [&] {
        SmpLockGuard guard(lock.get());
        return true;
    });
    // Two Lock calls need two Unlock calls: after this first one the owner still holds the lock
    // and the other thread stays blocked.
    lock->Unlock();
    EXPECT_EQ(other.wait_for(30ms), std::future_status::timeout);
    lock->Unlock();
    EXPECT_EQ(other.wait_for(5s), std::future_status::ready);
}

}  // namespace
