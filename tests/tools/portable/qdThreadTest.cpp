/*
 * Drives worker threads and event flags, mostly against a manual clock that moves only when a test
 * advances it, so periods and time-outs are checked without long real delays. A parent object
 * counts or blocks inside ThreadStep, and its atomics let the test watch progress from outside.
 * Calls that wait for a time-out run on a helper thread while the test thread advances the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tools/portable/qdEventFlagGroup.h"
#include "tools/portable/qdThread.h"

namespace {

using namespace std::chrono_literals;

// Counts its steps and, when stopAfter is above zero, ends the thread from inside: with 2 the
// first step returns true (1 < 2) and the second false. Zero never asks for an end.
class StepCounter : public qdThreadParent {
public:
    explicit StepCounter(int stopAfter = 0) : stopAfter_(stopAfter) {}
    bool ThreadStep() override {
        const int n = ++steps;
        return stopAfter_ == 0 || n < stopAfter_;
    }
    std::atomic<int> steps{0};

private:
    const int stopAfter_;
};

TEST(qdThread, StepsEveryPeriodAndStopsWithAnAcknowledgement) {
    RecordingMsgMgr messages;
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<qdThread> thread(CreateqdThread("UDPSendQueue"));
    EXPECT_STREQ(thread->Name(), "UDPSendQueue:TH");
    StepCounter parent;
    ASSERT_TRUE(thread->Start(&parent, 50));
    EXPECT_TRUE(thread->IsRunning());
    ASSERT_TRUE(EventuallyTrue([&] { return clock.Waited(); })) << "the thread never waited for its period";
    EXPECT_EQ(parent.steps.load(), 0) << "the first step waits for the period";
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return parent.steps.load() >= 3; }, 10, 5000, 1));
    EXPECT_GE(clock.SteadyMs(), 150u);

    thread->Stop();
    EXPECT_FALSE(thread->IsRunning());
    EXPECT_EQ(messages.Count("Stopped thread UDPSendQueue:TH.", kMsgInfo), 1);
    // The count is taken after Stop returns; ten further periods on the clock (500 / 50) and a
    // short real pause must not change it.
    const int steps = parent.steps.load();
    clock.Advance(500);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(parent.steps.load(), steps);
}

TEST(qdThread, StartingARunningThreadRestartsItWithTheNewParent) {
    // The parents outlive the thread, which steps the second one until it is destroyed.
    ManualClock clock;
    ScopedActiveClock active(clock);
    StepCounter first;
    StepCounter second;
    std::unique_ptr<qdThread> thread(CreateqdThread("UDPSendQueue"));
    ASSERT_TRUE(thread->Start(&first, 60000));  // a long period: the restart must not wait it out
    // The restart must meet a thread already in its 60000 ms wait, so that it interrupts that wait
    // rather than a thread still starting up.
    ASSERT_TRUE(EventuallyTrue([&] { return clock.Waited(); })) << "the thread never waited for its period";
    // The test clock stands still: a restart that waited out the period or the stop's time-out would
    // wait for good. After a wait that only a hang outlasts, the clock is moved, and that tells.
    std::atomic<bool> restarted{false};
    std::atomic<bool> returned{false};
    std::thread restart([&] {
        restarted = thread->Start(&second, 1);
        returned = true;
    });
    if (!EventuallyTrue([&] { return returned.load(); }, 20000))
        AdvanceUntil(
            clock, [&] { return returned.load(); }, 1000);
    restart.join();
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(clock.SteadyMs(), 0u) << "the restart waited on the clock";
    EXPECT_TRUE(AdvanceUntil(
        clock, [&] { return second.steps.load() > 0; }, 1));
    EXPECT_EQ(first.steps.load(), 0);
}

TEST(qdThread, StepReturningFalseEndsItAndStopThenSaysNothing) {
    RecordingMsgMgr messages;
    std::unique_ptr<qdThread> thread(CreateqdThread("MsgMgr"));
    StepCounter parent(2);
    ASSERT_TRUE(thread->Start(&parent, 1));
    ASSERT_TRUE(EventuallyTrue([&] { return !thread->IsRunning(); }));
    EXPECT_EQ(parent.steps.load(), 2);
    // The thread has already ended itself, so this Stop has nothing to stop and must log neither a
    // stopped nor a timed-out message.
    thread->Stop();
    for (const MsgRecord& r : messages.Records())
        EXPECT_EQ(std::string(r.text).find("thread"), std::string::npos);
}

// Holds the thread inside one step until the test sets released, so a stop request cannot be
// answered meanwhile. Both flags are atomic because the test and the worker touch them from
// different threads.
class BlockingStep : public qdThreadParent {
public:
    bool ThreadStep() override {
        entered = true;
        while (!released) std::this_thread::sleep_for(1ms);
        return true;
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};
};

TEST(qdThread, StopThatIsNotAnsweredWarnsAndTheThreadIsWaitedForOnDestruction) {
    RecordingMsgMgr messages;
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<qdThread> thread(CreateqdThread("TimerMonitor_TH"));
    BlockingStep parent;
    ASSERT_TRUE(thread->Start(&parent, 0));
    ASSERT_TRUE(EventuallyTrue([&] { return parent.entered.load(); }));
    // Stop waits on the clock for its answer, so it runs apart from this thread, which has to move
    // that clock until the time-out passes.
    auto stop = std::async(std::launch::async, [&] { thread->Stop(); });
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return stop.wait_for(0ms) == std::future_status::ready; }, 100, 5000, 1));
    EXPECT_EQ(messages.Count("Timed out waiting to stop thread TimerMonitor_TH:TH.", kMsgWarning), 1);

    auto destroy = std::async(std::launch::async, [&] { thread.reset(); });
    // Six seconds of the clock do not end the wait either: moved while a thread waits on the clock, for at
    // most a second of real time (the wait may be a join, which nothing on the clock ends).
    const uint64_t sixSecondsOn = clock.SteadyMs() + 6000;
    const auto realEnd = std::chrono::steady_clock::now() + 1s;
    AdvanceUntil(
        clock, [&] { return clock.SteadyMs() >= sixSecondsOn || std::chrono::steady_clock::now() > realEnd; },
        100, 5000, 1);
    EXPECT_EQ(destroy.wait_for(50ms), std::future_status::timeout);
    // Only the end of the step lets the destruction finish; parent must stay alive until then
    // because the worker is still using it.
    parent.released = true;
    EXPECT_EQ(destroy.wait_for(5s), std::future_status::ready);
}

TEST(qdEventFlagGroup, TwentyFourSlotsNamedBySlot) {
    RecordingMsgMgr messages;
    std::unique_ptr<qdEventFlagGroup> group(CreateqdEventFlagGroup("grp"));
    EXPECT_STREQ(group->Name(), "grp");
    std::vector<qdGrpEventFlag*> flags;
    for (int i = 0; i < 24; ++i) flags.push_back(group->CreateFlag(0, 0));
    EXPECT_STREQ(flags[7]->Name(), "grp:07");
    EXPECT_STREQ(flags[23]->Name(), "grp:23");
    // Slots 0 to 23 are taken, so the 25th request gets null and a warning.
    EXPECT_EQ(group->CreateFlag(0, 0), nullptr);
    EXPECT_EQ(messages.Count("No More Event Flags Group", kMsgWarning), 1);

    group->DeleteFlag(flags[7]);
    qdGrpEventFlag* again = group->CreateFlag(1, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->Name(), "grp:07");
    // A zero time-out with no Set call succeeds, so this flag was created already set.
    EXPECT_EQ(group->WaitOne(again, 0), 0);

    const std::string longName(70, 'g');
    std::unique_ptr<qdEventFlagGroup> longGroup(CreateqdEventFlagGroup(longName.c_str()));
    EXPECT_EQ(std::string(longGroup->Name()), std::string(63, 'g'));
    // The group name is cut to 63 characters, and name plus slot suffix is cut again to 31 for the
    // flag.
    EXPECT_EQ(std::string(longGroup->CreateFlag(0, 0)->Name()).size(), 31u);
}

TEST(qdEventFlagGroup, WaitsOnOneAnyOrAll) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::unique_ptr<qdEventFlagGroup> a(CreateqdEventFlagGroup("a"));
    std::unique_ptr<qdEventFlagGroup> b(CreateqdEventFlagGroup("b"));
    std::vector<qdGrpEventFlag*> flags;
    for (int i = 0; i < 24; ++i) flags.push_back(a->CreateFlag(0, 1));
    // Indexes 0 to 23 belong to group a and 24 to 29 to group b, so flags[26] is b's third flag
    // and lies beyond what a's waits look at.
    for (int i = 0; i < 6; ++i) flags.push_back(b->CreateFlag(0, 1));

    flags[26]->Set();
    EXPECT_EQ(a->WaitAny(flags.data(), 30, 0), kqdWaitFailed) << "only the first 24 count";
    flags[5]->Set();
    EXPECT_EQ(a->WaitAny(flags.data(), 30, 0), 5u);
    // Flag 5 is set but lies outside the count of 2, so flags 0 and 1 both have to be set first.
    EXPECT_EQ(a->WaitAll(flags.data(), 2, 0), kqdWaitFailed);
    flags[0]->Set();
    flags[1]->Set();
    EXPECT_EQ(a->WaitAll(flags.data(), 2, 0), 0u);

    EXPECT_EQ(a->WaitAny(flags.data(), 0, 0), kqdWaitFailed);
    EXPECT_EQ(a->WaitAny(nullptr, 3, 0), kqdWaitFailed);
    EXPECT_EQ(a->WaitOne(nullptr, 0), -1) << "a failed wait is not a set flag";

    const uint64_t before = clock.SteadyMs();
    auto timed = std::async(std::launch::async, [&] { return a->WaitOne(flags[10], 1000); });
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return timed.wait_for(0ms) == std::future_status::ready; }, 10, 5000, 1));
    EXPECT_EQ(timed.get(), -1);
    EXPECT_GE(clock.SteadyMs() - before, 1000u);

    auto woken = std::async(std::launch::async, [&] { return a->WaitOne(flags[10], kWaitForever); });
    // Set may run before or after the other thread begins to wait; either way the wait returns 0,
    // so the flag has to stay set until then.
    flags[10]->Set();
    EXPECT_EQ(woken.get(), 0);
}

}  // namespace
