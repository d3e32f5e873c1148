// Ending a fetch whose request still waits for the server: the owner is held at most 5000 ms, and
// the thread, which keeps what it uses, ends on its own once the server answers.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "cloud/CloudHistAsyncFetch.h"
#include "tests/support/cloudhist/CloudHistTestServer.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

TEST(CloudHistFetchStop, TheOwnerWaitsAtMostFiveSecondsForABusyThread) {
    rttest::Watchdog watchdog(90, "cloud history fetch stop");
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false, release = false, answered = false;
    CloudHistTestServer server([&](const CloudHistRequest&) {
        std::unique_lock<std::mutex> guard(lock);
        arrived = true;
        changed.notify_all();
        changed.wait(guard, [&] { return release; });
        answered = true;
        changed.notify_all();
        return CloudHistTestServer::StatusReply(101005, "late");
    });
    ASSERT_TRUE(server.Start());
    CloudHistTestSettings settings(server.Port());
    std::unique_ptr<CloudHistAsyncFetch> fetch(CreateCloudHistAsyncFetch("a", "n", "127.0.0.1"));
    EXPECT_FALSE(WaitForCloudHistFetchThreads(0));
    PointAddress device;
    device.Init("Plant", "Line1", 5, nullptr);
    fetch->InitiateHistDataFetch(device, 1, 2, 60, nullptr);
    {
        std::unique_lock<std::mutex> guard(lock);
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return arrived; }));
    }
    const auto start = std::chrono::steady_clock::now();
    fetch.reset();
    const auto held = std::chrono::steady_clock::now() - start;
    EXPECT_GE(held, std::chrono::milliseconds(4900));
    EXPECT_LT(held, std::chrono::milliseconds(9000));

    // The thread still owns its client and request: the late answer reaches it and it ends.
    std::unique_lock<std::mutex> guard(lock);
    release = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(guard, std::chrono::seconds(30), [&] { return answered; }));
    guard.unlock();
    EXPECT_TRUE(WaitForCloudHistFetchThreads(30000)) << "the thread ends once the server has answered";
}

}  // namespace
