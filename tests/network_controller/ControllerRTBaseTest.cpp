// The networked run-times' history request: which side answers for a recent and an older range, when
// the cloud-history names are asked again, the cloud's history from the loopback cloud history server
// joined with the controller's, and that the wait for the cloud holds up no controller request.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/CloudHistAsyncFetch.h"
#include "history/HistBlob.h"
#include "network_controller/ControllerRTBase.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/cloudhist/CloudHistTestServer.h"
#include "tests/support/history/HistTestData.h"
#include "tests/support/runtime/StubControllerRT.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

using histtest::At;

// Seconds of the controller's history range at "now", counted from histtest's origin.
constexpr double kNow = 100000;

// Times are seconds from histtest's origin, all for the one point "temp". The blob is a new object
// that the caller must delete or hand on.
Blob* HistoryBlob(const std::vector<double>& times) {
    auto points = histtest::Points({"temp"});
    auto ram = histtest::Ram(&points, {times});
    return WriteHistDataBlob(ram.get());
}

// Kept outside the fetch, because the controller makes the fetch itself and the test needs the
// counts and a way to feed it afterwards. `whileAsked` runs on the thread that asks for the
// cloud's history, inside that call, so a test can hold the wait open there.
struct FetchLog {
    int made = 0;
    int initiated = 0;
    int cancelled = 0;
    int asked = 0;
    Blob* cloud = nullptr;
    std::function<void()> whileAsked;
};

class FakeFetch : public CloudHistAsyncFetch {
public:
    explicit FakeFetch(FetchLog* log) : log_(log) {}
    void InitiateHistDataFetch(PointAddress, uint64_t, uint64_t, uint32_t, const NameList*) override {
        log_->initiated++;
    }
    Blob* GetHistData() override {
        log_->asked++;
        if (log_->whileAsked) log_->whileAsked();
        // Hands the blob over once. A second ask gets null, and a blob still in the log after the
        // request was not asked for.
        return std::exchange(log_->cloud, nullptr);
    }
    void CancelHistDataFetch() override { log_->cancelled++; }

private:
    FetchLog* log_;
};

// Runs the real GetHistData of ControllerRTBase against scripted answers: the name look-up, the
// controller's own history and the fetch object are replaced, and each replacement counts its
// calls.
class HistController : public rttest::StubControllerRTOn<ControllerRTBase> {
public:
    StatusText GetCloudHistDataName() override {
        nameAsks++;
        StatusText answer = RTDone();
        // With the queue empty the answer is success. A scripted refusal that was wrongly asked
        // again would therefore succeed and show up in both the ask count and the fetch count.
        if (!nameAnswers.empty()) {
            answer = nameAnswers.front();
            nameAnswers.pop_front();
        }
        // The names are set only on success, so after any other answer the base class has none to
        // make a fetch from.
        if (answer.code == kRTDone) {
            SetCloudHistNames("account", historyName);
            SetCloudHistServer("127.0.0.1");
        }
        return answer;
    }
    Blob* DevGetHistData(PointAddress, uint64_t, uint64_t, uint32_t, const NameList*) override {
        ownAsks++;
        // Gives the blob away once; later requests find no controller history.
        return std::exchange(own, nullptr);
    }
    CloudHistAsyncFetch* CreateCloudHistFetch(const std::string& account, const std::string& name,
                                              const std::string& server) override {
        // The base class's own fetch is not counted in `log`, so tests that set `realFetch` must
        // count at the server instead.
        if (realFetch) return ControllerRTBase::CreateCloudHistFetch(account, name, server);
        log.made++;
        return new FakeFetch(&log);
    }
    // Call this from a thread other than the one making the request: the mutex is recursive, so
    // its owner would get the lock again and the answer would be true regardless.
    bool BaseLockFree() {
        std::unique_lock<std::recursive_mutex> lock(BaseLock(), std::try_to_lock);
        return lock.owns_lock();
    }

    std::deque<StatusText> nameAnswers;
    std::string historyName = "site history";
    int nameAsks = 0;
    int ownAsks = 0;
    Blob* own = nullptr;
    bool realFetch = false;
    FetchLog log;
};

PointAddress Device() {
    PointAddress device;
    device.Init("Plant", "Line1", 3, nullptr);
    return device;
}

class ControllerRTBaseTest : public ::testing::Test {
protected:
    // The result of one request; the blob is the caller's.
    std::unique_ptr<Blob> Ask(double fromSeconds) {
        Blob* blob = reinterpret_cast<Blob*>(1);
        const StatusText result =
            controller.GetHistData(Device(), At(fromSeconds), At(kNow), 60, nullptr, &blob);
        EXPECT_EQ(result.code, kRTDone);
        EXPECT_STREQ(result.text, "");
        return std::unique_ptr<Blob>(blob);
    }

    // The order matters: the manual clock is put in use before the controller is built, and the
    // controller is destroyed before the clock goes.
    ManualClock clock{At(kNow)};
    ScopedActiveClock useClock{clock};
    HistController controller;
};

TEST_F(ControllerRTBaseTest, WhichSideAnswersForTheRange) {
    struct Case {
        const char* what;
        double from;              // seconds; older than kNow - 1800 counts as older
        std::vector<double> own;  // the controller's record times (empty: no blob)
        bool cloudHasBlob;
        bool ownReturnedUnchanged;  // else the cloud's, or a join
        int initiated, cancelled, asked;
    };
    // With the 1800 seconds named above, this is 98200. A request from exactly there is still
    // recent; one from 98199 is older.
    const double edge = kNow - kControllerHistSeconds;
    // The two middle cases sit on either side of the 60-second allowance. From 98199, a first
    // record at 98259 is exactly 60 seconds late and counts as covered, so the fetch is cancelled.
    // One at 98260 is 61 seconds late, so the cloud is awaited; it has nothing, and the
    // controller's blob comes back as it was.
    const Case cases[] = {
        {"recent: the controller's blob, the cloud never asked", edge, {edge + 500}, true, true, 0, 0, 0},
        {"recent and no controller history: null, not the cloud's", edge, {}, true, true, 0, 0, 0},
        {"older, covered at start + 60 s: fetch started and cancelled",
         edge - 1,
         {edge + 59},
         true,
         true,
         1,
         1,
         0},
        {"older, controller starts later: the cloud awaited, nothing to join",
         edge - 1,
         {edge + 60},
         false,
         true,
         1,
         0,
         1},
        {"older, no controller history: the cloud's blob alone", edge - 100, {}, true, false, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistController fresh;
        // The raw pointers stay here after ownership moves on, so that the result can be compared
        // by identity: the same blob, not an equal copy.
        Blob* own = c.own.empty() ? nullptr : HistoryBlob(c.own);
        Blob* cloud = c.cloudHasBlob ? HistoryBlob({c.from}) : nullptr;
        fresh.own = own;
        fresh.log.cloud = cloud;
        // A non-null start value shows that the request writes the result even when there is no
        // history; a null left from the start would prove nothing.
        Blob* out = reinterpret_cast<Blob*>(1);
        ASSERT_EQ(fresh.GetHistData(Device(), At(c.from), At(kNow), 60, nullptr, &out).code, kRTDone);
        std::unique_ptr<Blob> result(out);
        if (c.ownReturnedUnchanged)
            EXPECT_EQ(out, own);
        else
            EXPECT_EQ(out, cloud);
        // The fetch object is made even for a recent range; only starting it depends on how old
        // the range is.
        EXPECT_EQ(fresh.log.made, 1);
        EXPECT_EQ(fresh.log.initiated, c.initiated);
        EXPECT_EQ(fresh.log.cancelled, c.cancelled);
        EXPECT_EQ(fresh.log.asked, c.asked);
        EXPECT_EQ(fresh.ownAsks, 1);
        if (fresh.log.cloud) delete fresh.log.cloud;  // a cloud blob nobody asked for
    }
}

TEST_F(ControllerRTBaseTest, NamesAreAskedUntilTheyAreHadOrRefusedForGood) {
    struct Case {
        const char* what;
        std::vector<uint32_t> answers;
        std::string name;
        int asksAfterThree;
        int fetchesMade;
        int cloudAsks;
    };
    // In the second case the first two requests end without a fetch, and only the third gets the
    // name, makes the fetch and asks the cloud: 3 asks, 1 fetch, 1 cloud ask. In the first case
    // one fetch serves all three requests.
    const Case cases[] = {
        {"had at once", {kRTDone}, "site", 1, 1, 3},
        {"a failure that may pass is asked again", {kRTNotFound, kRTNoConnection, kRTDone}, "site", 3, 1, 1},
        {"none and never: no fetch, not asked again", {kRTBusy}, "site", 1, 0, 0},
        {"a blank name makes no fetch and is not asked again", {kRTDone}, " ,\t\r\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistController fresh;
        fresh.historyName = c.name;
        for (uint32_t code : c.answers) fresh.nameAnswers.push_back(StatusText(code, "why"));
        for (int i = 0; i < 3; ++i) {
            Blob* out = nullptr;
            // The range is older and the controller has no history, so each request that has a
            // fetch must ask the cloud. This makes `asked` count exactly those requests.
            fresh.GetHistData(Device(), At(0), At(kNow), 60, nullptr, &out);
            delete out;
        }
        EXPECT_EQ(fresh.nameAsks, c.asksAfterThree);
        EXPECT_EQ(fresh.log.made, c.fetchesMade);
        EXPECT_EQ(fresh.log.asked, c.cloudAsks);
    }
}

TEST_F(ControllerRTBaseTest, TheWaitForTheCloudHoldsUpNoControllerRequest) {
    rttest::Watchdog watchdog{60, "cloud wait outside the base lock"};
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false, release = false;
    // Runs on the history thread and keeps the cloud's answer back until `release` is set, so the
    // lock can be tested in the middle of the wait.
    controller.log.whileAsked = [&] {
        std::unique_lock<std::mutex> hold(lock);
        waiting = true;
        changed.notify_all();
        changed.wait(hold, [&] { return release; });
    };
    std::thread history([&] { Ask(0); });
    {
        std::unique_lock<std::mutex> hold(lock);
        // The predicate covers a history thread that got there first, whose notification would
        // otherwise be missed.
        changed.wait(hold, [&] { return waiting; });
    }
    // An EXPECT, so that a failure still goes on to release and join the thread, which is blocked
    // on locals of this test.
    EXPECT_TRUE(controller.BaseLockFree()) << "a controller request would wait for the cloud";
    {
        std::lock_guard<std::mutex> hold(lock);
        release = true;
        changed.notify_all();
    }
    history.join();
}

// The fetch thread downloads the older part from the cloud history server; the controller's recent
// part follows it in one history.
TEST(ControllerRTBaseCloud, OlderRangeJoinsTheCloudHistoryWithTheControllers) {
    rttest::Watchdog watchdog{90, "cloud history join"};
    std::unique_ptr<Blob> cloudPart(HistoryBlob(histtest::Times(5, 0, 10)));
    std::atomic<int> requests{0};
    // Declared after the blob and counter its handler uses, and before the controller, so the
    // controller and its fetch are gone before the server is.
    CloudHistTestServer server([&](const CloudHistRequest&) {
        requests++;
        return CloudHistTestServer::Reply(900002, CloudHistTestServer::Record(900002, 100, [&](pStreamW& w) {
                                              w.WriteBlob(cloudPart.get());
                                          }));
    });
    ASSERT_TRUE(server.Start());
    CloudHistTestSettings settings(server.Port());
    HistController controller;
    controller.realFetch = true;
    // The first own record is 100 seconds after the requested start, beyond the 60-second
    // allowance, so the cloud's part is needed.
    controller.own = HistoryBlob(histtest::Times(5, 100, 10));
    Blob* out = nullptr;
    // From the year 2000: far more than half an hour back on the real clock.
    ASSERT_EQ(controller.GetHistData(Device(), At(0), At(200), 60, nullptr, &out).code, kRTDone);
    std::unique_ptr<Blob> result(out);
    ASSERT_NE(out, nullptr);
    std::unique_ptr<HistData> joined(ReadHistDataBlob(out));
    std::vector<double> times;
    // The segments are flattened, so the check is on the times and their order, not on where the
    // join splits them.
    for (const auto& segment : histtest::SegmentTimes(joined.get()))
        times.insert(times.end(), segment.begin(), segment.end());
    EXPECT_EQ(times, (std::vector<double>{0, 10, 20, 30, 40, 100, 110, 120, 130, 140}));
    EXPECT_EQ(requests, 1);
}

}  // namespace
