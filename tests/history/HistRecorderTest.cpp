// The history recorder on the injectable clock, without its thread: period records, segments,
// trimming by span and by memory, scan requests and history requests.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "history/HistBlob.h"
#include "history/HistRecorderRTImpl.h"
#include "tests/history/HistRecorderTestSupport.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/history/HistTestData.h"
#include "tools/tools_src/LockRank.h"

namespace {

using namespace histtest;

class HistRecorderTest : public ::testing::Test {
protected:
    HistRecorderTest() { recorder.AddDevice(&source, &boiler, &points, 3); }

    void Sample(const DeviceCord& cord, float a, float b) {
        const float values[] = {a, b};
        recorder.AddSample(&cord, values, 2);
    }
    // Advances the clock by `seconds` and runs the thread's step once.
    void Tick(double seconds) {
        clock.Advance(static_cast<uint64_t>(seconds * 1000));
        recorder.PeriodStep();
    }
    // The device's whole history, as a request at the records' own interval reads it.
    std::unique_ptr<HistData> History(const DeviceCord& cord, std::unique_ptr<Blob>& keep) {
        uint64_t window[2] = {0, UINT64_MAX / 2};
        keep.reset(recorder.GetHistDataSpan(&cord, window, 1, nullptr));
        return std::unique_ptr<HistData>(ReadHistDataBlob(keep.get()));
    }

    // A device of 16,666 points: 200,000 bytes a record, so 50 records are exactly the cap.
    void AddWideDevice() {
        for (int32_t p = 0; p < kWidePoints; ++p) wideNames.push_back("P" + std::to_string(p));
        WideList list(wideNames);
        recorder.AddDevice(nullptr, &big, &list, 9);
    }
    struct WideList : OVPointDefList {
        explicit WideList(const std::vector<std::string>& names) : names(names) {}
        int32_t Count() override { return static_cast<int32_t>(names.size()); }
        const char* Name(int32_t i) override { return names[static_cast<size_t>(i)].c_str(); }
        OVPointDef* Def(OVPointDef* out, int32_t) override { return &(*out = OVPointDef()); }
        const std::vector<std::string>& names;
    };
    static constexpr int32_t kWidePoints = 16666;
    std::vector<std::string> wideNames;
    const DeviceCord big = Cord("Plant", "Line2", "9");
    std::vector<float> values = std::vector<float>(kWidePoints, 1.0f);

    ManualClock clock{At(0)};
    ScopedActiveClock useClock{clock};
    MutableOVPointDefListImpl points = Points({"T", "U"});
    DeviceCord boiler = Cord("Plant", "Line1", "3");
    DeviceCord pump = Cord("Plant", "Line1", "4");
    FakeScanSource source;
    RecordingMsgMgr messages;
    HistRecorderRTImpl recorder{false};
};

TEST_F(HistRecorderTest, ARecordOncePerPeriodAveragesTheSamples) {
    recorder.AddDevice(nullptr, &pump, &points, 4);
    recorder.Start(60, 1);
    Sample(boiler, 1, 10);
    Sample(boiler, 2, 10);  // equal to the maximum: changes nothing
    Sample(boiler, 6, -4);
    Tick(59);
    std::unique_ptr<Blob> blob;
    EXPECT_EQ(History(boiler, blob)->SegmentCount(), 0);
    Tick(0.5);  // 59.5 s rounds to the period
    auto history = History(boiler, blob);
    ASSERT_EQ(SegmentTimes(history.get()), (std::vector<std::vector<double>>{{59.5}}));
    const HistValue t = history->Value(0, 0, 0);
    EXPECT_FLOAT_EQ(t.value, 3);
    EXPECT_FLOAT_EQ(t.min, 1);
    EXPECT_FLOAT_EQ(t.max, 6);
    EXPECT_FLOAT_EQ(history->Value(0, 0, 1).min, -4);
    EXPECT_EQ(History(pump, blob)->SegmentCount(), 0);  // no sample, no record
}

// A scanner whose cycle equals the period now and then delivers just after the step: that sample
// still makes the period's record, so a device scanned all along has a record every period. A sample
// later than half a period belongs to the next one.
TEST_F(HistRecorderTest, ASampleThatSlipsJustPastTheStepStillMakesThatPeriodsRecord) {
    recorder.Start(1, 1);
    Sample(boiler, 1, 1);
    Tick(1);
    Tick(1);  // the scan is late
    clock.Advance(45);
    Sample(boiler, 2, 2);
    clock.Advance(900);
    Sample(boiler, 3, 3);
    Tick(0.055);
    Tick(1);  // late again, by more than half a period
    clock.Advance(600);
    Sample(boiler, 5, 5);
    Tick(0.4);
    std::unique_ptr<Blob> blob;
    auto history = History(boiler, blob);
    ASSERT_EQ(SegmentTimes(history.get()), (std::vector<std::vector<double>>{{1, 2, 3, 5}}));
    EXPECT_FLOAT_EQ(history->Value(0, 1, 0).value, 2);
    EXPECT_FLOAT_EQ(history->Value(0, 2, 0).value, 3);
    EXPECT_FLOAT_EQ(history->Value(0, 3, 0).value, 5);
}

TEST_F(HistRecorderTest, ASampleOfAnotherPointCountIsDropped) {
    // Another device of the same cord with more blocks: its samples would be read past their end.
    recorder.Start(1, 1);
    const float three[] = {7, 8, 9};
    recorder.AddSample(&boiler, three, 3);
    recorder.AddSample(&boiler, three, 1);
    Tick(1);
    std::unique_ptr<Blob> blob;
    EXPECT_EQ(History(boiler, blob)->SegmentCount(), 0);
    Sample(boiler, 4, 5);
    Tick(1);
    EXPECT_EQ(History(boiler, blob)->Value(0, 0, 1).value, 5);
}

TEST_F(HistRecorderTest, StopRecordsThePartialPeriodAndTheNextSampleOpensASegment) {
    recorder.Start(60, 1);
    Sample(boiler, 1, 1);
    Tick(60);
    Sample(boiler, 2, 2);
    clock.Advance(10000);
    recorder.Stop();
    EXPECT_FALSE(recorder.IsRecording());
    Tick(120);  // stopped: no record
    Sample(boiler, 3, 3);
    recorder.Start(60, 1);
    Tick(60);
    std::unique_ptr<Blob> blob;
    EXPECT_EQ(SegmentTimes(History(boiler, blob).get()), (std::vector<std::vector<double>>{{60, 70}, {250}}));
}

TEST_F(HistRecorderTest, AFirstSampleAfterACloseDropsAnUnrecordedPeriod) {
    recorder.Start(60, 1);
    Sample(boiler, 1, 1);
    Tick(60);
    Sample(boiler, 50, 50);
    recorder.CloseDataFile(&boiler);
    Sample(boiler, 7, 7);
    Tick(60);
    std::unique_ptr<Blob> blob;
    auto history = History(boiler, blob);
    ASSERT_EQ(SegmentTimes(history.get()), (std::vector<std::vector<double>>{{60}, {120}}));
    EXPECT_FLOAT_EQ(history->Value(1, 0, 0).value, 7);
}

TEST_F(HistRecorderTest, ANineHourSpanIsTrimmedToTheLastEight) {
    recorder.Start(3600, 1);
    for (int hour = 1; hour <= 9; ++hour) {
        Sample(boiler, static_cast<float>(hour), 0);
        Tick(3600);
    }
    std::unique_ptr<Blob> blob;
    EXPECT_EQ(History(boiler, blob)->RecordCount(0), 9);  // 8 hours: kept whole
    Sample(boiler, 10, 0);
    Tick(3600);  // exactly 9 hours from the first record
    auto history = History(boiler, blob);
    ASSERT_EQ(history->RecordCount(0), 9);
    EXPECT_EQ(Seconds(history->RecordTime(0, 0)), 2 * 3600);
}

TEST_F(HistRecorderTest, TheMemoryCapTrimsTheOldestTenthAtExactlyTenMillionBytes) {
    AddWideDevice();
    recorder.Start(1, 1);
    uint64_t bytes = 0;
    for (int i = 0; i < 49; ++i) {
        recorder.AddSample(&big, values.data(), static_cast<int32_t>(values.size()));
        Tick(1);
    }
    recorder.GetSpan(&bytes);
    EXPECT_EQ(bytes, 9800000u);
    recorder.AddSample(&big, values.data(), static_cast<int32_t>(values.size()));
    Tick(1);
    recorder.GetSpan(&bytes);
    EXPECT_EQ(bytes, 9000000u);  // 50 records were the cap: the oldest 5 went
    EXPECT_TRUE(recorder.IsRecording());
}

// The memory cap trims by the order of the records: records that all carry one time (a clock that
// stands) still lose their oldest tenth, and recording goes on.
TEST_F(HistRecorderTest, RecordsOfOneTimeStillLoseTheirOldestTenthAndRecordingGoesOn) {
    AddWideDevice();
    recorder.Start(1, 1);
    for (int i = 0; i < 50; ++i) {
        recorder.AddSample(&big, values.data(), static_cast<int32_t>(values.size()));
        clock.Advance(1000);
        clock.SetFileTime(At(0));
        recorder.PeriodStep();
    }
    EXPECT_TRUE(recorder.IsRecording());
    uint64_t bytes = 0;
    recorder.GetSpan(&bytes);
    EXPECT_EQ(bytes, 9000000u);
    EXPECT_EQ(messages.Count("Failed to trim History Recording, Stopping Recording.\n", 12), 0);
}

// The clock set back an hour: the history goes on in a new segment, nothing recorded is lost, and
// at the memory cap the oldest records go, so recording never stops.
TEST_F(HistRecorderTest, AClockSetBackStartsANewSegmentAndRecordingGoesOnThroughTheCap) {
    AddWideDevice();
    recorder.Start(1, 1);
    auto record = [&] {
        recorder.AddSample(&big, values.data(), static_cast<int32_t>(values.size()));
        Tick(1);
    };
    for (int i = 0; i < 30; ++i) record();
    clock.StepWallClock(-3600);
    for (int i = 0; i < 19; ++i) record();
    EXPECT_EQ(messages.Count("The clock was set back by 3600 s: the history goes on in a new segment", 10),
              1);
    record();  // the 50th record reaches the cap
    EXPECT_TRUE(recorder.IsRecording());
    uint64_t bytes = 0;
    recorder.GetSpan(&bytes);
    EXPECT_EQ(bytes, 9000000u) << "the oldest tenth went";
    for (int i = 0; i < 4; ++i) record();
    EXPECT_TRUE(recorder.IsRecording());
    // The oldest five went from the segment before the step; every later record is kept.
    recorder.RemoveDevice(&big);
    EXPECT_EQ(messages.Count("Removing Dev File(Plant.Line2.9) Segments=2 Records=49\n\n", 9), 1);
}

// The clock set back an hour: a request up to now shows what was recorded since the step (the
// segment before it lies in the future now), and one open to the largest time shows both segments.
TEST_F(HistRecorderTest, AfterAClockSetBackAWindowUpToNowShowsTheRecordsSinceTheStep) {
    recorder.Start(60, 1);
    auto record = [&](float value) {
        Sample(boiler, value, 0);
        Tick(60);
    };
    for (int i = 0; i < 5; ++i) record(static_cast<float>(i));
    clock.StepWallClock(-3600);
    for (int i = 5; i < 8; ++i) record(static_cast<float>(i));

    uint64_t upToNow[2] = {0, clock.NowFileTime()};
    std::unique_ptr<Blob> recent(recorder.GetHistDataSpan(&boiler, upToNow, 1, nullptr));
    std::unique_ptr<HistData> since(ReadHistDataBlob(recent.get()));
    ASSERT_EQ(since->SegmentCount(), 1);
    ASSERT_EQ(since->RecordCount(0), 3);
    EXPECT_FLOAT_EQ(since->Value(0, 0, 0).value, 5);
    EXPECT_FLOAT_EQ(since->Value(0, 2, 0).value, 7);

    std::unique_ptr<Blob> blob;
    auto history = History(boiler, blob);
    ASSERT_EQ(history->SegmentCount(), 2);
    EXPECT_EQ(history->RecordCount(0), 5);
    EXPECT_EQ(history->RecordCount(1), 3);
}

// The clock set forward ten hours: the jump is a gap between two segments, not nine hours recorded,
// so nothing is trimmed.
TEST_F(HistRecorderTest, AClockSetForwardDropsNothing) {
    recorder.Start(60, 1);
    for (int i = 0; i < 5; ++i) {
        Sample(boiler, static_cast<float>(i), 0);
        Tick(60);
    }
    clock.StepWallClock(36000);
    Sample(boiler, 5, 0);
    Tick(60);
    std::unique_ptr<Blob> blob;
    auto history = History(boiler, blob);
    ASSERT_EQ(history->SegmentCount(), 2);
    EXPECT_EQ(history->RecordCount(0), 5);
    EXPECT_EQ(history->RecordCount(1), 1);
    EXPECT_EQ(
        messages.Count("The clock was set forward by 36000 s: the history goes on in a new segment", 10), 1);
}

// Times are unsigned: a window that ends at the largest time (or starts at 0) holds every record.
TEST_F(HistRecorderTest, AWindowOpenToTheLargestTimeHoldsEveryRecord) {
    recorder.Start(60, 1);
    for (int i = 0; i < 3; ++i) {
        Sample(boiler, static_cast<float>(i), 0);
        Tick(60);
    }
    for (const uint64_t start : {uint64_t{0}, At(0)}) {
        uint64_t window[2] = {start, UINT64_MAX};
        std::unique_ptr<Blob> blob(recorder.GetHistDataSpan(&boiler, window, 1, nullptr));
        std::unique_ptr<HistData> history(ReadHistDataBlob(blob.get()));
        EXPECT_EQ(SegmentTimes(history.get()), (std::vector<std::vector<double>>{{60, 120, 180}})) << start;
    }
}

// Once the blob of a request is written, another thread reads the recorder's figures: it gets them
// at once, because the blob was written from a copy without the recorder's lock.
class ProbeAfterBlob : public ApplicationMsgMgr {
public:
    explicit ProbeAfterBlob(HistRecorderRTImpl& recorder) : recorder_(recorder) {}
    bool IsEnabled(uint32_t, const char*) override { return true; }
    void Post(const MsgRecord* record) override {
        if (std::strncmp(record->text, "GetHistData Device(", 19) != 0) return;
        HistRecorderRTImpl* recorder = &recorder_;
        std::shared_ptr<std::atomic<bool>> done = readerDone;
        // Detached: where the lock is still held the reader can only end after this call returns.
        std::thread([recorder, done] {
            recorder->GetTotalSize(0);
            *done = true;
        }).detach();
        answeredWhileRequestRan = EventuallyTrue([&] { return done->load(); }, 2000);
    }
    std::atomic<bool> answeredWhileRequestRan{false};
    std::shared_ptr<std::atomic<bool>> readerDone = std::make_shared<std::atomic<bool>>(false);

private:
    HistRecorderRTImpl& recorder_;
};

TEST_F(HistRecorderTest, ARequestWritesItsBlobWithoutTheRecordersLock) {
    recorder.Start(60, 1);
    Sample(boiler, 1, 2);
    Tick(60);
    ProbeAfterBlob probe(recorder);
    ApplicationMsgMgr* previous = SetApplicationMsgMgr(&probe);
    std::unique_ptr<Blob> blob;
    History(boiler, blob);
    SetApplicationMsgMgr(previous);
    EXPECT_TRUE(probe.answeredWhileRequestRan);
    EXPECT_TRUE(EventuallyTrue([&] { return probe.readerDone->load(); }, 5000));
}

// A scan source that takes a port lock when asked: what a recorder calling out under its lock into
// anything but a leaf would do.
class PortLockingSource : public HistScanSource {
public:
    void AddScanRequest(const void*) override { RankedHold hold(kRankPort, lock_, "comm lock"); }
    void RemoveScanRequest(const void*) override {}

private:
    std::mutex lock_;
};

// The recorder's lock is in the checked lock order, last: taking a port lock under it aborts in the
// checked builds, naming the recorder's lock.
#if TRELVO_LOCK_RANKS_CHECKED
TEST(HistRecorderLockOrder, APortLockTakenUnderTheRecordersLockAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            HistRecorderRTImpl recorder(false);
            PortLockingSource source;
            MutableOVPointDefListImpl points = Points({"T"});
            const DeviceCord cord = Cord("Plant", "Line1", "3");
            recorder.AddDevice(&source, &cord, &points, 3);
            recorder.Start(60, 0);
        },
        "taking comm lock \\(rank 2.*while holding:\n  history recorder");
}
#endif

TEST_F(HistRecorderTest, ScanRequestsFollowRecordingWhicheverStartMadeThem) {
    recorder.Start(60, 1);
    EXPECT_EQ(source.Calls(), 0);  // passive: the device run-times are left alone
    recorder.Stop();
    EXPECT_EQ(source.Calls(), 0);

    recorder.Start(60, 0);
    EXPECT_EQ(source.Requesters(), 1u);
    const DeviceCord other = Cord("Plant", "Line1", "5");
    recorder.AddDevice(&source, &other, &points, 5);
    EXPECT_EQ(source.Requesters(), 2u);
    recorder.Start(30, 1);  // a passive restart must not strand the requests
    recorder.Stop();
    EXPECT_EQ(source.Requesters(), 0u);

    recorder.Start(60, 0);
    recorder.RemoveDevice(&other);
    EXPECT_EQ(source.Requesters(), 1u);
    recorder.AddDevice(&source, &boiler, &points, 3);  // replaced: the old file's request goes too
    EXPECT_EQ(source.Requesters(), 1u);
}

TEST_F(HistRecorderTest, HistoryRequestsAnswerTheSpanOrTheEmptyBlob) {
    recorder.Start(10, 1);
    for (int i = 0; i < 6; ++i) {
        Sample(boiler, static_cast<float>(i), 0);
        Tick(10);
    }
    const DeviceCord unknown = Cord("Plant", "Line9", "1");
    uint64_t window[2] = {At(0), At(1000)};
    std::unique_ptr<Blob> none(recorder.GetHistDataSpan(&unknown, window, 10, nullptr));
    EXPECT_EQ(none->Size(), 176);
    EXPECT_EQ(window[1], At(1000));
    EXPECT_EQ(messages.Count("Requested History Device(Plant.Line9.1) not found\n", 12), 1);

    auto names = std::unique_ptr<MutableNameList>(CreateMutableNameList());
    names->Add("U");
    names->Add("Nope");
    window[0] = At(25);
    std::unique_ptr<Blob> blob(recorder.GetHistDataSpan(&boiler, window, 20, names.get()));
    std::unique_ptr<HistData> history(ReadHistDataBlob(blob.get()));
    EXPECT_EQ(PointNames(history.get()), (std::vector<std::string>{"U"}));
    EXPECT_EQ(SegmentTimes(history.get()), (std::vector<std::vector<double>>{{35, 55}}));
    EXPECT_EQ(window[0], At(35));
    EXPECT_EQ(window[1], At(55));

    // Adding the cord again starts its history anew.
    recorder.AddDevice(&source, &boiler, &points, 3);
    EXPECT_EQ(recorder.GetDeviceAddress(&boiler), 3u);
    std::unique_ptr<Blob> fresh(recorder.GetHistDataSpan(&boiler, window, 20, nullptr));
    EXPECT_EQ(fresh->Size(), 176);
}

}  // namespace
