// The history data model: decimation levels, segments, trimming, sizes, spans and lookups, on
// FILETIMEs counted in seconds from the history's no-time origin.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "history/HistDataRAM.h"
#include "history/HistViews.h"
#include "tests/support/clock/ManualClock.h"

namespace {

// FILETIME ticks are 100 nanoseconds long, which makes ten million to the second.
constexpr uint64_t kSecond = 10000000ull;

// Counts from kHistNoTime, so At(0) is that origin itself and At(0.2) lies 2,000,000 ticks after
// it.
uint64_t At(double seconds) {
    return kHistNoTime + static_cast<uint64_t>(seconds * kSecond);
}

class HistDataRAMTest : public ::testing::Test {
protected:
    // Names the points P0, P1 and so on. The definitions must be complete before the history is
    // built on them.
    explicit HistDataRAMTest(int32_t points = 2) {
        for (int32_t p = 0; p < points; ++p)
            defs.Add(("P" + std::to_string(p)).c_str(), OVPointDef::Analog(p, "C", 1, 0, 100));
        std::strcpy(cord.controller, "Ctl");
        history = std::make_unique<HistDataRAM>(cord, &defs);
    }

    // Adds a record at `seconds` whose points all hold {v, v - 1, v + 1}.
    void Add(double seconds, float v) {
        std::vector<HistValue> values(static_cast<size_t>(history->PointCount()), HistValue{v, v - 1, v + 1});
        history->AddRecord(At(seconds), values.data());
    }
    void AddMany(int32_t n, double step = 1) {
        for (int32_t i = 0; i < n; ++i) Add(i * step, static_cast<float>(i));
    }

    // Stands before `history`, which is given its address, so it is destroyed later. Tests that
    // replace `history` build the new one on the same definitions and cord.
    MutableOVPointDefListImpl defs;
    DeviceCord cord;
    std::unique_ptr<HistDataRAM> history;
};

TEST_F(HistDataRAMTest, TenRecordsAverageIntoOneOfTheNextLevelAndAHundredIntoOneOfLevelTwo) {
    AddMany(10, 2);  // times 0..18 s, values 0..9
    ASSERT_EQ(history->LevelCount(0), 2);
    EXPECT_EQ(history->LevelRecordCount(0, 0), 10);
    ASSERT_EQ(history->LevelRecordCount(0, 1), 1);
    // The averaged record carries the mean time, (0 + 2 + ... + 18) / 10 = 9 seconds, and not the
    // time of its first or last record.
    EXPECT_EQ(history->LevelRecordTime(0, 1, 0), At(9));
    const HistValue v = history->LevelValue(0, 1, 0, 1);
    // The value is the mean of 0 to 9, but min and max are extremes and not means: the lowest min
    // is 0 - 1, the highest max 9 + 1.
    EXPECT_FLOAT_EQ(v.value, 4.5f);
    EXPECT_FLOAT_EQ(v.min, -1.0f);
    EXPECT_FLOAT_EQ(v.max, 10.0f);

    history = std::make_unique<HistDataRAM>(cord, &defs);
    AddMany(100);
    EXPECT_EQ(history->LevelCount(0), 3);
    EXPECT_EQ(history->LevelRecordCount(0, 1), 10);
    EXPECT_EQ(history->LevelRecordCount(0, 2), 1);
    // The single level-two record averages the ten level-one means 4.5, 14.5 up to 94.5, which
    // gives the mean of 0 to 99.
    EXPECT_FLOAT_EQ(history->LevelValue(0, 2, 0, 0).value, 49.5f);
    EXPECT_EQ(history->LevelRecordTime(0, 7, 0), history->LevelRecordTime(0, 2, 0)) << "past the last level";
}

// Times far from the no-time origin (any a history blob may hold) average exactly: their sum leaves
// 64 bits, their mean does not. The decimation level and the resampled view average the same way.
TEST_F(HistDataRAMTest, TimesFarFromTheOriginAverageWithoutOverflow) {
    // Ten ticks in a row average to the first plus 4.5. The offset from the origin is treated as
    // signed: in the first case it is positive and 4.5 is cut to 4; in the second it is the most
    // negative value, so cutting toward the origin moves up and gives 5.
    const struct {
        uint64_t first;  // ten records from here, one tick apart
        uint64_t mean;   // the mean, truncated toward the origin
    } cases[] = {
        {kHistNoTime + 0x7FFFFFFFFFFFFF00ull, kHistNoTime + 0x7FFFFFFFFFFFFF04ull},
        {kHistNoTime + 0x8000000000000000ull, kHistNoTime + 0x8000000000000005ull},
    };
    for (const auto& c : cases) {
        history = std::make_unique<HistDataRAM>(cord, &defs);
        std::vector<HistValue> values(2, HistValue{1, 1, 1});
        for (uint64_t k = 0; k < 10; ++k) history->AddRecord(c.first + k, values.data());
        ASSERT_EQ(history->LevelRecordCount(0, 1), 1);
        EXPECT_EQ(history->LevelRecordTime(0, 1, 0), c.mean);
        // The ten records span nine ticks and must fall into one resampled record, whose time is
        // then the same mean as the decimation level's.
        std::unique_ptr<HistData> resampled(MakeHistDataDT(history.get(), 60, {}));
        ASSERT_EQ(resampled->RecordCount(0), 1);
        EXPECT_EQ(resampled->RecordTime(0, 0), c.mean);
    }
}

// `levelOne` is the record count expected at level one after the flush, and `lastAverage` the
// value of its last record, which is not looked at when the count is 0.
struct FlushCase {
    int32_t records;
    int32_t levelOne;
    float lastAverage;
};

// With 15 records, level one has the mean of 0 to 9 and the flush adds that of 10 to 14, which is
// 12. With 21, the leftover record alone becomes an average of 20. With 10 nothing is left over,
// and with 9 there is no level one yet, so the flush adds nothing.
TEST_F(HistDataRAMTest, FlushingHandsPartialAveragesDownButMakesNoNewLevel) {
    for (const FlushCase& c :
         std::vector<FlushCase>{{9, 0, 0}, {15, 2, 12.0f}, {10, 1, 4.5f}, {21, 3, 20.0f}}) {
        SCOPED_TRACE(c.records);
        history = std::make_unique<HistDataRAM>(cord, &defs);
        AddMany(c.records);
        history->FlushLevels();
        // The count of a level that does not exist is 0; it does not fall back to the last level
        // as LevelRecordTime does.
        EXPECT_EQ(history->LevelRecordCount(0, 1), c.levelOne);
        // Never 3, even when level one holds a few averages: the flush must not open level two for
        // them.
        EXPECT_EQ(history->LevelCount(0), c.levelOne ? 2 : 1);
        if (c.levelOne) {
            EXPECT_FLOAT_EQ(history->LevelValue(0, 1, c.levelOne - 1, 0).value, c.lastAverage);
        }
    }
}

TEST_F(HistDataRAMTest, SegmentsBeginAfterCloseAndAfterEverythingWasTrimmed) {
    Add(0, 1);
    Add(1, 2);
    EXPECT_EQ(history->SegmentCount(), 1);
    history->CloseSegment();
    Add(5, 3);
    Add(6, 4);
    EXPECT_EQ(history->SegmentCount(), 2);
    EXPECT_EQ(history->GetSpan().start, At(0));
    EXPECT_EQ(history->GetSpan().end, At(6));
    EXPECT_EQ(history->SegmentSpan(1).start, At(5));
    // A segment index past the end gives the no-time value rather than failing.
    EXPECT_EQ(history->SegmentSpan(7).start, kHistNoTime);

    // Three 4-byte floats for each of the two points and 8 bytes for the time: 32 bytes a record,
    // 128 for the four.
    const uint32_t record = 12 * 2 + 8;
    EXPECT_EQ(history->MemorySize(), 4 * record);
    EXPECT_EQ(history->SizeBefore(At(-1)), history->MemorySize());
    // SizeBefore measures what lies at or after the given time, not what precedes it: from 5 on
    // there are the records at 5 and 6, so 64 bytes, and from 7 on there is nothing.
    EXPECT_EQ(history->SizeBefore(At(5)), 2 * record);
    EXPECT_EQ(history->SizeBefore(At(7)), 0u);

    // The limit itself is kept: the record at 0 goes, the one at 1 stays, and with it the first
    // segment.
    history->TrimBefore(At(1));
    EXPECT_EQ(history->SegmentCount(), 2);
    EXPECT_EQ(history->RecordCount(0), 1);
    history->TrimBefore(At(100));
    EXPECT_EQ(history->SegmentCount(), 0);
    EXPECT_EQ(history->GetSpan().start, kHistNoTime);
    // No CloseSegment is needed here, since after a full trim there is no segment left to add to
    // and the record opens a new one.
    Add(200, 1);
    EXPECT_EQ(history->SegmentCount(), 1);
}

struct IntervalCase {
    std::vector<double> times;
    int32_t level;
    int32_t interval;
};

TEST_F(HistDataRAMTest, IntervalsRoundHalfAwayFromZeroAndNeverFallBelowOne) {
    // The interval is the mean gap in whole seconds, at least 1, times ten for each level. For 0,
    // 10, 25 the mean 12.5 rounds to 13; a gap of 0 or 0.2 is raised to 1; a lone record at level
    // two gives 1 * 100. Level one need not hold records for this.
    const std::vector<IntervalCase> cases = {
        {{0, 10, 20}, 0, 10},  {{0, 10, 25}, 0, 13}, {{0}, 0, 1},      {{0}, 2, 100},
        {{0, 10, 20}, 1, 100}, {{5, 5, 5}, 0, 1},    {{0, 0.2}, 0, 1}, {{}, 0, 1},
    };
    for (const IntervalCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.times) + " level " + std::to_string(c.level));
        history = std::make_unique<HistDataRAM>(cord, &defs);
        for (double t : c.times) Add(t, 1);
        // Segment 0 is asked for even when no record was added; the case without times expects the
        // minimum of 1.
        EXPECT_EQ(history->LevelInterval(0, c.level), c.interval);
        if (c.level == 0) {
            EXPECT_EQ(history->SegmentInterval(0), c.interval);
        }
    }
}

TEST_F(HistDataRAMTest, MissingSamplesTakeNoPartInAveragesAndAllMissingStaysMissing) {
    for (int32_t i = 0; i < 10; ++i) {
        // Value, min and max go missing independently. Point 0 has a value of 4 and a max of 6 in
        // the five even records and never a min; point 1 has nothing at all.
        HistValue values[2] = {
            {i % 2 ? kHistMissingValue : 4.0f, kHistMissingValue, i % 2 ? kHistMissingValue : 6.0f},
            {kHistMissingValue, kHistMissingValue, kHistMissingValue}};
        history->AddRecord(At(i), values);
    }
    const HistValue some = history->LevelValue(0, 1, 0, 0);
    EXPECT_FLOAT_EQ(some.value, 4.0f) << "the five missing samples are left out, not averaged as -1e37";
    // A field without a single real sample stays missing although the same point has a value and a
    // max. The comparison is exact because the marker must come through as it is, not as the
    // result of a sum.
    EXPECT_EQ(some.min, kHistMissingValue);
    EXPECT_FLOAT_EQ(some.max, 6.0f);
    const HistValue none = history->LevelValue(0, 1, 0, 1);
    EXPECT_EQ(none.value, kHistMissingValue);
    EXPECT_EQ(none.min, kHistMissingValue);
    EXPECT_EQ(none.max, kHistMissingValue);
}

TEST_F(HistDataRAMTest, FindRecordFindsExactTimesOnly) {
    Add(0, 1);
    Add(10, 2);
    history->CloseSegment();
    Add(20, 3);
    Add(30, 4);
    // `found` is the segment and the record within it, counted anew in each segment, so the record
    // at 30 is {1, 1}. Times between two records, between two segments or outside the history all
    // give {-1, -1}.
    struct Case {
        double t;
        std::pair<int32_t, int32_t> found;
    };
    for (const Case& c : std::vector<Case>{{0, {0, 0}},
                                           {10, {0, 1}},
                                           {30, {1, 1}},
                                           {5, {-1, -1}},
                                           {15, {-1, -1}},
                                           {-1, {-1, -1}},
                                           {31, {-1, -1}}})
        EXPECT_EQ(history->FindRecord(At(c.t)), c.found) << c.t;
}

TEST(HistBlankRecord, AnswersMissingValuesAndTheTimeNowWithoutChangingItself) {
    ManualClock clock(At(1000));
    // Makes the manual clock the current one for this scope. It must be in place before Time is
    // called, since the blank record answers with the clock's time.
    ScopedActiveClock active(clock);
    HistDataRecord* blank = HistDataRecordBlank();
    const uint64_t* first = blank->Time();
    EXPECT_EQ(*first, At(1000));
    // The blank record has no points of its own, so any index, past the end or negative, gets the
    // missing value instead of a null pointer.
    EXPECT_EQ(blank->Value(5)->value, kHistMissingValue);
    EXPECT_EQ(blank->Value(-3)->max, kHistMissingValue);
    EmptyHistData empty;
    EXPECT_EQ(empty.SegmentCount(), 0);
    // An empty history still has an interval of 1 at a higher level, so code that divides by the
    // interval does not meet a zero.
    EXPECT_EQ(empty.LevelInterval(0, 3), 1);
    EXPECT_EQ(empty.GetSpan().end, kHistNoTime);
    EXPECT_EQ(empty.LevelValue(0, 0, 0, 0).value, kHistMissingValue);
    EXPECT_FALSE(empty.HasPoint(0, 0));
    EXPECT_EQ(empty.FindRecord(At(0)), std::make_pair(-1, -1));
}

TEST(HistTimeSpanCompare, TellsHowTheSecondSpanLiesAgainstTheFirst) {
    const HistTimeSpan a{100, 200};
    struct Case {
        HistTimeSpan b;
        int32_t answer;
    };
    // The answer is 3 when the second span lies within the first, shared ends included, and 4 when
    // it starts earlier and reaches at least the first's end, so {50, 200} is 4 but {100, 200} is
    // 3. It is 2 when it overlaps only the beginning, 1 when it overlaps only the end, and 0 when
    // the two do not touch.
    for (const Case& c : std::vector<Case>{{{100, 200}, 3},
                                           {{50, 200}, 4},
                                           {{50, 300}, 4},
                                           {{50, 150}, 2},
                                           {{150, 300}, 1},
                                           {{120, 180}, 3},
                                           {{10, 99}, 0},
                                           {{201, 300}, 0}})
        EXPECT_EQ(a.Compare(c.b), c.answer) << c.b.start << ".." << c.b.end;
}

TEST(HistDeviceCords, NamesSplitAtDotsIntoThreeCutFields) {
    std::unique_ptr<MutableNameList> names(CreateMutableNameList());
    // The first three parts become controller, comm and device; a fourth is dropped, which is why
    // Format gives back only "Ctl.COM1.7".
    names->Add("Ctl.COM1.7.extra");
    names->Add("Lonely");
    const std::string longName(60, 'x');
    names->Add((longName + ".c").c_str());
    std::unique_ptr<HistDeviceCordListImpl> list(MakeHistDeviceCordList(names.get()));
    ASSERT_EQ(list->Count(), 3);
    EXPECT_STREQ(list->At(0)->controller, "Ctl");
    EXPECT_STREQ(list->At(0)->comm, "COM1");
    EXPECT_STREQ(list->At(0)->device, "7");
    EXPECT_STREQ(list->At(1)->controller, "Lonely");
    // Parts that the name lacks are left as empty strings.
    EXPECT_STREQ(list->At(1)->comm, "");
    // A part too long for its field is cut to its first 47 characters; the name is still listed
    // and not rejected.
    EXPECT_EQ(std::string(list->At(2)->controller), longName.substr(0, 47));
    EXPECT_TRUE(list->At(0)->Equals(*list->At(0)));
    EXPECT_FALSE(list->At(0)->Equals(*list->At(1)));
    char text[160];
    EXPECT_STREQ(list->At(0)->Format(text, sizeof text), "Ctl.COM1.7");
}

}  // namespace
