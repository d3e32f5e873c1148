// A call that waits on a worker thread and hands its end back to the window's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "forms/forms_src/BackgroundCall.h"
#include "forms/window/WindowLayer.h"
#include "tests/support/formsdriver/FormsDriver.h"

namespace {

// Proves that the work runs off the window's thread, that its end runs on it, and that a call
// destroyed first loses its end. The thread id is taken while the fixture is built, on the thread
// that then runs the test body.
class BackgroundCallTest : public ::testing::Test {
protected:
    formsdriver::FormsDriver driver;
    const std::thread::id windowThread = std::this_thread::get_id();
};

TEST_F(BackgroundCallTest, TheWorkWaitsOffTheWindowThreadAndItsEndComesBackOnIt) {
    BackgroundCall call;
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::thread::id workedOn, endedOn;
    int ends = 0;
    // The work blocks on the shared future until set_value, so the checks in between can't race
    // with it.
    ASSERT_TRUE(call.Start(
        [&workedOn, answered] {
            workedOn = std::this_thread::get_id();
            answered.wait();
        },
        [&] {
            endedOn = std::this_thread::get_id();
            ++ends;
        }));
    EXPECT_TRUE(call.Busy());
    EXPECT_FALSE(call.Start([] {}, [] {})) << "one call at a time";
    // Handling events while the work is blocked would bring out an end that had been queued too
    // early.
    win::ProcessPendingEvents();
    EXPECT_EQ(ends, 0) << "ended before the work returned";
    answer.set_value();
    driver.WaitForBackgroundCalls();
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(call.Busy());
    EXPECT_NE(workedOn, windowThread);
    EXPECT_EQ(endedOn, windowThread);
    EXPECT_TRUE(call.Start([] {}, [&] { ++ends; })) << "the next call once the last one has ended";
    driver.WaitForBackgroundCalls();
    EXPECT_EQ(ends, 2);
}

TEST_F(BackgroundCallTest, AnEndThatComesAfterItsOwnerIsDropped) {
    int ends = 0;
    {
        BackgroundCall call;
        call.Start([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, [&] { ++ends; });
    }  // waits for the work, which may still use what the owner had
    driver.WaitForBackgroundCalls();
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(BackgroundCallsInFlight(), 0);

    // An end may delete its owner.
    auto* owner = new BackgroundCall;
    // The lambda holds the pointer by reference, so owner must stay in scope until the wait
    // returns. The count goes up before the delete, so nothing captured is read once the call is
    // gone.
    owner->Start([] {},
                 [&] {
                     ++ends;
                     delete owner;
                 });
    driver.WaitForBackgroundCalls();
    EXPECT_EQ(ends, 1);
}

}  // namespace
