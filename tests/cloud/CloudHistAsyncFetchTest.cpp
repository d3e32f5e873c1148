// The cloud history fetch thread against the loopback cloud history server: downloads while the
// caller goes on, a newer request replacing an older one, failures, and the cloud history joined
// with a controller's own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/CloudHistAsyncFetch.h"
#include "cloud/CloudHistDataClient.h"
#include "history/HistBlob.h"
#include "history/HistCombine.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/clock/WatchedSystemClock.h"
#include "tests/support/cloudhist/CloudHistTestServer.h"
#include "tests/support/history/HistTestData.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

PointAddress Device(int32_t address) {
    PointAddress point;
    point.Init("Plant", "Line1", address, nullptr);
    return point;
}

// The request's device text (fifth string of the record).
std::string DeviceText(const CloudHistRequest& request) {
    pStreamReader reader;
    reader.OpenBytes(request.record.data(), request.record.size());
    char text[64] = {};
    // Each read overwrites the one before, so text ends up holding the fifth string. The four
    // before it (account, history name, controller, comm) are read only to get past them.
    for (int i = 0; i < 5; ++i) reader.ReadString(text, sizeof text);
    return text;
}

CloudHistAnswer HistoryReply(const Bytes& history) {
    return CloudHistTestServer::Reply(900002, CloudHistTestServer::Record(900002, 100, [&](pStreamW& w) {
                                          BlobWrapper blob(history.data(),
                                                           static_cast<int32_t>(history.size()));
                                          w.WriteBlob(&blob);
                                      }));
}

// Puts a gate between the fetch thread and its reply. While the gate is closed, a request is
// counted on arrival and then held in the server, so a test can act at a known point of the
// download instead of sleeping.
class CloudHistFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<CloudHistTestServer>([this](const CloudHistRequest& r) {
            {
                // The count is raised before the wait, so WaitForRequests can see a request that
                // is still held. The inner block gives up the lock before handler_ runs, so a
                // handler does not hold up the gate.
                std::unique_lock<std::mutex> lock(gateLock_);
                arrived_++;
                gateChanged_.notify_all();
                gateChanged_.wait(lock, [&] { return !gateClosed_; });
            }
            return handler_(r);
        });
        // The settings are built from the server's port, and the fetch object comes last, so its
        // thread finds both in place.
        ASSERT_TRUE(server_->Start());
        settings_ = std::make_unique<CloudHistTestSettings>(server_->Port());
        fetch_.reset(CreateCloudHistAsyncFetch("account", "site hist", "127.0.0.1"));
    }
    void TearDown() override {
        // A test that failed early may leave the gate closed, and a request held there would wait
        // for ever. Opening it first lets the fetch object and then the server shut down.
        Open();
        fetch_.reset();
        server_.reset();
        settings_.reset();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(gateLock_);
        gateClosed_ = true;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(gateLock_);
        gateClosed_ = false;
        gateChanged_.notify_all();
    }
    void WaitForRequests(int n) {
        std::unique_lock<std::mutex> lock(gateLock_);
        // Counts arrivals since the start of the test, not new ones, and returns at once if n have
        // already come.
        ASSERT_TRUE(gateChanged_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= n; }));
    }

    rttest::Watchdog watchdog_{90, "cloud history fetch"};
    // Replies with 'd' and the first character of the device text, so Device(7) yields "d7" and a
    // blob shows which request it answers. Replace it before asking for a fetch: it is called
    // without gateLock_ held.
    std::function<CloudHistAnswer(const CloudHistRequest&)> handler_ = [](const CloudHistRequest& r) {
        return HistoryReply(Bytes{'d', static_cast<uint8_t>(DeviceText(r)[0])});
    };
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool gateClosed_ = false;
    int arrived_ = 0;
    std::unique_ptr<CloudHistTestServer> server_;
    std::unique_ptr<CloudHistTestSettings> settings_;
    std::unique_ptr<CloudHistAsyncFetch> fetch_;
};

TEST_F(CloudHistFetchTest, NothingAskedGivesNullAtOnce) {
    const auto start = Clock::now();
    EXPECT_EQ(fetch_->GetHistData(), nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(CloudHistFetchTest, TheDownloadRunsOnTheFetchThreadAndIsHandedOutOnce) {
    Close();
    const auto start = Clock::now();
    fetch_->InitiateHistDataFetch(Device(7), 100, 200, 60, nullptr);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)) << "the caller does not wait for the server";
    WaitForRequests(1);  // the server holds the request while the caller goes on
    Open();
    std::unique_ptr<Blob> blob(fetch_->GetHistData());
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(Bytes(blob->Data(), blob->Data() + blob->Size()), (Bytes{'d', '7'}));
    EXPECT_EQ(fetch_->GetHistData(), nullptr) << "handed out already";
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(DeviceText(server_->Requests()[0]), "7");
}

TEST_F(CloudHistFetchTest, ANewerRequestReplacesTheOneBeingFetched) {
    Close();
    fetch_->InitiateHistDataFetch(Device(1), 100, 200, 60, nullptr);
    // Device(1) must have reached the server before it is replaced. Otherwise the second request
    // could displace it before it was sent, and the server would see one request instead of two.
    WaitForRequests(1);
    fetch_->InitiateHistDataFetch(Device(2), 100, 200, 60, nullptr);
    Open();
    std::unique_ptr<Blob> blob(fetch_->GetHistData());
    ASSERT_NE(blob, nullptr);
    // Both downloads run, but only the newer result is handed out; "d1" here would mean the
    // replaced request's reply got through.
    EXPECT_EQ(Bytes(blob->Data(), blob->Data() + blob->Size()), (Bytes{'d', '2'}));
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u) << "one request to the server per request the thread took";
    EXPECT_EQ(DeviceText(requests[0]), "1");
    EXPECT_EQ(DeviceText(requests[1]), "2");
}

TEST_F(CloudHistFetchTest, AResultNotThereWithinAMinuteGivesNull) {
    Close();
    WatchedSystemClock& real = WatchedSystemClock::Instance();
    ScopedActiveClock onRealTime(real);
    fetch_->InitiateHistDataFetch(Device(4), 100, 200, 60, nullptr);
    WaitForRequests(1);  // the server holds the request: no result comes
    // The fetch thread's own wait for the reply (30 s) stays on the real clock once this one goes in.
    ASSERT_TRUE(EventuallyTrue([&] {
        return real.WaitsBetween(kCloudHistWaitMs - 5000, kCloudHistWaitMs) == 1;
    })) << "the fetch thread never waited for the reply";
    // Goes in only after the fetch thread has begun its wait on the real clock. Were that wait on
    // this clock too, advancing it would end the fetch after 30 s, and the null could come from a
    // failed fetch rather than from the caller's own limit.
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::atomic<bool> returned{false};
    std::unique_ptr<Blob> result;
    // GetHistData blocks until the clock has moved on, so it needs a thread of its own while this
    // one advances the time. The result is read only after the join.
    std::thread caller([&] {
        result.reset(fetch_->GetHistData());
        returned = true;
    });
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return returned.load(); }, 1000, 200));
    caller.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_GE(clock.SteadyMs(), 60000u) << "the caller waits a whole minute";
}

TEST_F(CloudHistFetchTest, AFailedFetchGivesNull) {
    handler_ = [](const CloudHistRequest&) { return CloudHistTestServer::StatusReply(101005, "no history"); };
    fetch_->InitiateHistDataFetch(Device(3), 100, 200, 60, nullptr);
    EXPECT_EQ(fetch_->GetHistData(), nullptr);
    // The caller sees a plain null, just as when nothing was asked, and the single request shows
    // that the failed fetch is not tried again.
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(CloudHistFetchTest, TheCloudHistoryJoinsTheControllersOwn) {
    using namespace histtest;
    auto points = Points({"Temp", "Flow"});
    // Ten samples from 0 in steps of 10 run to 90; the controller's ten from 90 run to 180. Both
    // hold the sample at 90, so they meet without a gap.
    auto cloud = Ram(&points, {Times(10, 0, 10)}, Cord("Plant", "Line1", "4"));
    std::unique_ptr<Blob> cloudBlob(WriteHistDataBlob(cloud.get()));
    const Bytes cloudBytes(cloudBlob->Data(), cloudBlob->Data() + cloudBlob->Size());
    handler_ = [&](const CloudHistRequest&) { return HistoryReply(cloudBytes); };

    std::unique_ptr<MutableNameList> asked(CreateMutableNameList());
    asked->Add("Temp");
    asked->Add("Flow");
    fetch_->InitiateHistDataFetch(Device(4), At(0), At(200), 10, asked.get());
    auto controller = Ram(&points, {Times(10, 90, 10)}, Cord("Plant", "Line1", "4"));
    Blob* fromCloud = fetch_->GetHistData();
    ASSERT_NE(fromCloud, nullptr);
    HistJoin join = HistJoin::kNothing;
    std::unique_ptr<Blob> joined(CombineHistDataBlobs(fromCloud, WriteHistDataBlob(controller.get()), &join));
    EXPECT_EQ(join, HistJoin::kJoined) << HistJoinText(join);
    std::unique_ptr<HistData> history(ReadHistDataBlob(joined.get()));
    const auto segments = SegmentTimes(history.get());
    ASSERT_FALSE(segments.empty());
    // 0 occurs only in the cloud's samples and 180 only in the controller's, so the two ends show
    // that both parts went in.
    EXPECT_EQ(segments.front().front(), 0);
    EXPECT_EQ(segments.back().back(), 180);
    EXPECT_EQ(PointNames(history.get()), (std::vector<std::string>{"Temp", "Flow"}));
}

}  // namespace
