// The views that answer a history request: level choice, point subsets, time windows, resampling.

#include <gtest/gtest.h>

#include "history/HistViews.h"
#include "tests/support/history/HistTestData.h"

namespace {

using namespace histtest;
using Segments = std::vector<std::vector<double>>;

// Takes over the raw pointer a Make function returns, so the view is deleted with the pointer, or
// at the end of the full expression when used inline.
std::unique_ptr<HistData> Own(HistData* view) {
    return std::unique_ptr<HistData>(view);
}

// Tests for the EmptyHistData type, not for a lack of records: a window in a gap gives a view with
// no segments that still reports its span. A null view gives false.
bool IsEmptyHistory(HistData* view) {
    return dynamic_cast<EmptyHistData*>(view) != nullptr;
}

TEST(HistDataLevel, ChoosesTheCoarsestLevelWithinTwiceTheInterval) {
    auto points = Points({"T"});
    auto ram = Ram(&points, {Times(100)});  // level intervals 10, 100, 1000 s
    ASSERT_EQ(ram->LevelCount(0), 3);
    // A level qualifies while its interval is at most twice the one asked. Asked 40 s, the limit
    // is 80, so the 100 s level is too coarse and the 10 s records show; asked 60 s, the limit of
    // 120 admits the 100 s level; asked 600 s, the limit of 1200 admits the 1000 s level.
    const struct {
        int32_t interval;
        int32_t records;
        int32_t recordInterval;
    } cases[] = {{40, 100, 10}, {60, 10, 100}, {600, 1, 1000}};
    for (const auto& c : cases) {
        // The empty holder means the view does not keep its source alive, so ram must outlive it.
        auto view = Own(MakeHistDataLevel(ram.get(), c.interval, {}));
        EXPECT_EQ(view->RecordCount(0), c.records) << c.interval;
        EXPECT_EQ(view->SegmentInterval(0), c.recordInterval) << c.interval;
    }
    auto coarse = Own(MakeHistDataLevel(ram.get(), 60, {}));
    EXPECT_EQ(Seconds(coarse->RecordTime(0, 0)), 45);  // mean of 0..90 s
    EXPECT_FLOAT_EQ(coarse->Value(0, 0, 0).value, 45);
}

TEST(HistDataPoints, ShowsTheChosenPointsInTheOrderAsked) {
    auto points = Points({"A", "B", "C"});
    auto ram = Ram(&points, {{0, 10}});
    auto view = Own(MakeHistDataPoints(ram.get(), {2, 0}, {}));
    EXPECT_EQ(PointNames(view.get()), (std::vector<std::string>{"C", "A"}));
    OVPointDef def;
    // The definition keeps the point's index in the source: C is first in the view but still has
    // index 2.
    EXPECT_EQ(view->GetPointDefs()->Def(&def, 0)->index, 2);
    // Record 1 is at 10 s, and the test values are the time plus the source's point index: 10 + 2
    // for C, 10 + 0 for A.
    EXPECT_FLOAT_EQ(view->Value(0, 1, 0).value, 12);
    EXPECT_FLOAT_EQ(view->Value(0, 1, 1).value, 10);
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataPoints(ram.get(), {}, {})).get()));
}

TEST(HistDataPoints, APointNamedTwiceOrUnknownKeepsNamesAndColumnsAligned) {
    auto points = Points({"A", "B", "C"});
    auto ram = Ram(&points, {{0}});
    // The second 1 is dropped as a repeat, 7 and -1 as out of range, which leaves columns 1 and 0.
    // Names and values must drop the same entries, or A's name would stand over another point's
    // values.
    auto view = Own(MakeHistDataPoints(ram.get(), {1, 1, 7, -1, 0}, {}));
    ASSERT_EQ(PointNames(view.get()), (std::vector<std::string>{"B", "A"}));
    EXPECT_FLOAT_EQ(view->Value(0, 0, 0).value, 1);
    EXPECT_FLOAT_EQ(view->Value(0, 0, 1).value, 0);
    // Five columns were asked for but two remain, so column 2 reads as missing instead of reaching
    // into the source.
    EXPECT_TRUE(IsHistMissing(view->Value(0, 0, 2).value));
    EXPECT_FALSE(view->HasPoint(0, 2));
}

class HistDataTimeTest : public ::testing::Test {
protected:
    // Four segments: 0..30 s, 100..130 s, 200..230 s, 300..330 s, records 10 s apart.
    MutableOVPointDefListImpl points = Points({"T"});
    // Must stay declared after points: members are initialised in declaration order, and this
    // initialiser hands the address of points to Ram.
    std::unique_ptr<HistDataRAM> ram =
        Ram(&points, {Times(4, 0), Times(4, 100), Times(4, 200), Times(4, 300)});

    // Returns the times by value, so the view may go when the call ends.
    Segments Window(double from, double to) {
        auto view = Own(MakeHistDataTime(ram.get(), {At(from), At(to)}, {}));
        return SegmentTimes(view.get());
    }
};

TEST_F(HistDataTimeTest, ShowsTheRecordsInsideTheWindow) {
    EXPECT_EQ(Window(-5, 400), SegmentTimes(ram.get()));
    // Both ends of a window count, and each segment is cut separately: 115 falls between 110 and
    // 120, so the first segment starts at 120, and 215 ends the second at 210. The segments stay
    // apart, never joined into one.
    EXPECT_EQ(Window(115, 215), (Segments{{120, 130}, {200, 210}}));
    EXPECT_EQ(Window(115, 315), (Segments{{120, 130}, {200, 210, 220, 230}, {300, 310}}));
    EXPECT_EQ(Window(-50, 105), (Segments{{0, 10, 20, 30}, {100}}));
    EXPECT_EQ(Window(120, 120), (Segments{{120}}));
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataTime(ram.get(), {At(400), At(500)}, {})).get()));
}

TEST_F(HistDataTimeTest, AWindowInAGapOrBetweenTwoRecordsShowsNothing) {
    // 40..90 s lies after the first segment and before the second. No segment matches, yet the
    // view keeps the asked window as its span, unlike the window past the last record, which gives
    // the empty history.
    auto gap = Own(MakeHistDataTime(ram.get(), {At(40), At(90)}, {}));
    EXPECT_EQ(gap->SegmentCount(), 0);
    EXPECT_EQ(gap->GetSpan().start, At(40));
    EXPECT_EQ(gap->GetSpan().end, At(90));

    // 112..118 s lies inside the segment 100..130 s but between its records at 110 and 120, so the
    // segment is kept with no records. Resampling must cope with that and answer the empty
    // history.
    auto between = Own(MakeHistDataTime(ram.get(), {At(112), At(118)}, {}));
    ASSERT_EQ(between->SegmentCount(), 1);
    EXPECT_EQ(between->RecordCount(0), 0);
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataDT(between.get(), 60, {})).get()));
}

// A clock set back starts a segment whose times come before the one it follows: each segment is
// matched against the window on its own.
TEST(HistDataTimeOutOfOrder, ASegmentRecordedAfterAClockSetBackIsShownByItsOwnTimes) {
    MutableOVPointDefListImpl points = Points({"T"});
    auto ram = Ram(&points, {Times(4, 300), Times(4, 0), Times(4, 100)});
    auto window = [&](double from, double to) {
        return SegmentTimes(Own(MakeHistDataTime(ram.get(), {At(from), At(to)}, {})).get());
    };
    EXPECT_EQ(window(-5, 135), (Segments{{0, 10, 20, 30}, {100, 110, 120, 130}}));
    // Segments come out in recorded order, not sorted by time: 300 from the first, 30 from the
    // second, then the whole third. A search that took the segments as sorted would miss some of
    // them.
    EXPECT_EQ(window(25, 305), (Segments{{300}, {30}, {100, 110, 120, 130}}));
    EXPECT_EQ(window(-5, 400), SegmentTimes(ram.get()));
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataTime(ram.get(), {At(500), At(600)}, {})).get()));
}

TEST(HistDataDT, AveragesGroupsOfRecordsToTheAskedInterval) {
    auto points = Points({"T", "U"});
    auto ram = Ram(&points, {Times(25)});
    // Records are 10 s apart, so 60 s takes groups of six: 25 records make four full groups and
    // one of a single record, five in all.
    auto view = Own(MakeHistDataDT(ram.get(), 60, {}));
    ASSERT_EQ(view->RecordCount(0), 5);
    EXPECT_EQ(view->SegmentInterval(0), 60);
    EXPECT_EQ(Seconds(view->RecordTime(0, 0)), 25);  // mean of 0..50 s
    const HistValue first = view->Value(0, 0, 1);
    // The mean time of 0..50 s is 25, plus 1 for point U. Minimum and maximum span the whole group
    // instead of being averaged.
    EXPECT_FLOAT_EQ(first.value, 26);
    EXPECT_FLOAT_EQ(first.min, 0);
    EXPECT_FLOAT_EQ(first.max, 52);
    EXPECT_EQ(Seconds(view->RecordTime(0, 4)), 240);  // the last group holds one record
    EXPECT_FLOAT_EQ(view->Value(0, 4, 0).value, 240);
    EXPECT_EQ(Seconds(view->GetSpan().end), 240);

    // An interval finer than the records' own cannot be met, so the records pass through unchanged
    // and the view reports 10 s, not 5.
    auto unchanged = Own(MakeHistDataDT(ram.get(), 5, {}));
    EXPECT_EQ(SegmentTimes(unchanged.get()), SegmentTimes(ram.get()));
    EXPECT_EQ(unchanged->SegmentInterval(0), 10);
}

TEST(HistDataDT, RecordsThatShareOneTimeStillResample) {
    auto points = Points({"T"});
    auto ram = Ram(&points, {{5, 5, 5}});
    // Equal times give a record interval of 0, which could not divide the asked 2 s. Counted as 1
    // s it gives groups of two, so three records become a pair and a single one.
    auto view = Own(MakeHistDataDT(ram.get(), 2, {}));
    EXPECT_EQ(view->RecordCount(0), 2);  // interval counted as 1 s: pairs
    EXPECT_EQ(Seconds(view->RecordTime(0, 1)), 5);
}

TEST(HistViews, EveryViewOfAnEmptyHistoryIsEmpty) {
    EmptyHistData empty;
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataLevel(&empty, 60, {})).get()));
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataPoints(&empty, {0}, {})).get()));
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataTime(&empty, {At(0), At(10)}, {})).get()));
    EXPECT_TRUE(IsEmptyHistory(Own(MakeHistDataDT(&empty, 60, {})).get()));
}

TEST(HistViews, AViewKeepsItsSourceAliveThroughAHolder) {
    auto points = Points({"T"});
    // The holder takes over the released pointer; from here on the history lives as long as some
    // holder refers to it.
    RefHolder<HistData> ram(Ram(&points, {{0, 10}}).release());
    std::unique_ptr<HistData> view(MakeHistDataDT(ram.Get(), 20, ram));
    // Drops the test's own reference, so the reads below work only because the view holds the
    // other one. The records at 0 and 10 s form one group with mean time 5 s.
    ram.Release();
    EXPECT_EQ(view->RecordCount(0), 1);
    EXPECT_EQ(Seconds(view->RecordTime(0, 0)), 5);
}

}  // namespace
