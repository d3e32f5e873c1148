// The scan request database: mode, requests and holds decide scanning; the listener hears each change.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ScanReqDB.h"
#include "tests/support/clock/ManualClock.h"

namespace {

class Listener : public ScanReqDBParent {
public:
    void ScanGoingOn() override { calls.push_back("on"); }
    void ScanGoingOff() override { calls.push_back("off"); }
    std::vector<std::string> calls;
};

class ScanReqDBTest : public ::testing::Test {
protected:
    void Build(int32_t mode) {
        db.SetListener(&listener);
        db.InitMode(mode);
        db.Enable();
    }
    void AdvanceMs(uint64_t ms) { clock.Advance(ms); }

    ManualClock clock;
    ScopedActiveClock active{clock};
    Listener listener;
    ScanReqDB db;
};

TEST_F(ScanReqDBTest, AHoldKeepsAnOnRequestDeviceScannedForTenSeconds) {
    Build(kScanOnRequest);
    EXPECT_TRUE(listener.calls.empty());
    db.Hold();
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"on"}));
    AdvanceMs(9000);
    EXPECT_TRUE(db.Evaluate());
    AdvanceMs(1500);
    EXPECT_FALSE(db.Evaluate());
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"on", "off"}));
}

// The ten seconds run on the steady count: a wall clock set back does not keep the device scanned
// for hours, nor does one set forward end the hold at once.
TEST_F(ScanReqDBTest, AHoldLastsTenSecondsWhicheverWayTheWallClockSteps) {
    Build(kScanOnRequest);
    for (const int64_t hours : {-2, 10}) {
        SCOPED_TRACE(hours);
        db.Hold();
        clock.StepWallClock(hours * 3600);
        AdvanceMs(9000);
        EXPECT_TRUE(db.Evaluate()) << "the hold ended early";
        AdvanceMs(1500);
        EXPECT_FALSE(db.Evaluate()) << "the hold outlasted its ten seconds";
    }
}

TEST_F(ScanReqDBTest, ALaterHoldRunsTenSecondsFromItself) {
    Build(kScanOnRequest);
    db.Hold();
    AdvanceMs(3000);
    db.Hold();
    AdvanceMs(9900);  // 12.9 s after the first
    EXPECT_TRUE(db.Evaluate());
    AdvanceMs(200);  // 13.1 s
    EXPECT_FALSE(db.Evaluate());

    db.Hold();
    AdvanceMs(25000);
    db.Hold();  // no evaluation in between: the expired hold gives no rest
    AdvanceMs(9500);
    EXPECT_TRUE(db.Evaluate());
    AdvanceMs(1000);
    EXPECT_FALSE(db.Evaluate());
}

TEST_F(ScanReqDBTest, RequestsModeAndReleaseDecide) {
    Build(kScanOnRequest);
    db.AddRequest(7);
    db.AddRequest(7);
    EXPECT_EQ(db.GetState().requests.size(), 1u);
    db.RemoveRequest(7);
    EXPECT_TRUE(db.GetState().requests.empty());
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"on", "off"}));

    db.SetMode(kScanOff);
    db.AddRequest(3);
    db.Hold();
    EXPECT_FALSE(db.Evaluate());
    db.SetMode(kScanAlways);
    EXPECT_EQ(listener.calls.back(), "on");

    db.SetMode(kScanOnRequest);
    db.RemoveRequest(3);
    db.Release();
    EXPECT_EQ(listener.calls.back(), "on");  // a release decides nothing by itself
    EXPECT_FALSE(db.Evaluate());
    EXPECT_EQ(listener.calls.back(), "off");
}

TEST_F(ScanReqDBTest, AlwaysModeReportsOnEnableAndOffOnShutdown) {
    db.SetListener(&listener);
    db.InitMode(kScanAlways);
    EXPECT_FALSE(db.Evaluate());  // not enabled yet: no, and nobody told
    EXPECT_TRUE(listener.calls.empty());
    db.Enable();
    db.Shutdown();
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"on", "off"}));
}

// A listener that changes its own database while it is being told: the change is reported after
// the call in progress, never inside it.
class ReenteringListener : public ScanReqDBParent {
public:
    void ScanGoingOn() override {
        calls.push_back("on");
        if (depth++ == 0) db->RemoveRequest(1);
        --depth;
    }
    void ScanGoingOff() override { calls.push_back("off"); }
    ScanReqDB* db = nullptr;
    int depth = 0;
    std::vector<std::string> calls;
};

TEST(ScanReqDBReentry, AChangeMadeByTheListenerIsReportedAfterItsCall) {
    ManualClock clock;
    ScopedActiveClock active(clock);
    ScanReqDB db;
    ReenteringListener listener;
    listener.db = &db;
    db.SetListener(&listener);
    db.Enable();
    db.AddRequest(1);
    EXPECT_EQ(listener.calls, (std::vector<std::string>{"on", "off"}));
    EXPECT_FALSE(db.GetState().scanning);
}

}  // namespace
