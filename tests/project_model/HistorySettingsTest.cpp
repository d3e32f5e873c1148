// Device history-point settings: defaults, record versions and the order of the point options.

#include <gtest/gtest.h>

#include "project_model/DeviceHistorySettings.h"
#include "tests/project_model/ModelTestSupport.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;

TEST(HistorySettings, GoldenRecordAndRoundTrip) {
    DeviceHistorySettings s;
    s.option1 = 1;
    s.value1 = 60;
    for (const char* name : {"T1", "T2"}) {
        auto p = MakeRef<DeviceHistoryPoint>();
        std::snprintf(p->blockName, sizeof p->blockName, "%s", name);
        std::snprintf(p->secondText, sizeof p->secondText, "lbl");
        // Five different values, so that two options swapped in the record cannot go unnoticed.
        p->optionA = 1;
        p->optionB = 2;
        p->optionC = 3;
        p->optionD = 4;
        p->optionE = 5;
        s.points.push_back(p);
    }
    s.option9 = 1;
    auto b = Container();
    b.Begin(2003, 109).U8(1).U32(60).U32(2);
    for (const char* name : {"T1", "T2"})
        b.Begin(2002, 108).Name16(name).Fixed("lbl", 16).U8(1).U8(2).U8(4).U8(5).U8(3).End();
    // Apart from option9, the final 1, these are the defaults of a new object: 10, 5 and 7 are
    // value2, value3 and value4.
    b.U8(1).U32(10).U8(0).U32(5).U8(0).U8(1).U32(7).U8(0).U8(0).U8(0).U8(1).End();
    auto expected = Done(b);
    EXPECT_BYTES_EQ(expected, Written([&](pStreamW* w) { s.Save(w); }));

    Reader r(expected);
    DeviceHistorySettings read;
    read.Load(r.Cursor());
    ASSERT_EQ(read.points.size(), 2u);
    EXPECT_STREQ(read.points[1]->blockName, "T2");
    EXPECT_EQ(read.points[0]->optionC, 3);
    EXPECT_EQ(read.points[0]->optionD, 4);
    EXPECT_EQ(read.points[0]->optionE, 5);
    EXPECT_EQ(read.option9, 1);
    EXPECT_BYTES_EQ(expected, Written([&](pStreamW* w) { read.Save(w); }));
}

TEST(HistorySettings, Version101KeepsTheDefaults) {
    auto b = Container();
    b.Begin(2003, 101).U8(1).U32(120).U32(1);
    // A version 100 point has only 4 bytes for its second text and ends after optionB. "abcd"
    // fills those bytes with no terminator, so the loader has to supply one.
    b.Begin(2002, 100).Name16("AI1").Fixed("abcd", 4).U8(7).U8(8).End();
    b.End();
    auto bytes = Done(b);
    Reader r(bytes);
    DeviceHistorySettings s;
    s.Load(r.Cursor());
    EXPECT_EQ(s.option1, 1);
    EXPECT_EQ(s.value1, 120u);
    EXPECT_EQ(s.option2, 1);
    EXPECT_EQ(s.value2, 10u);
    EXPECT_EQ(s.value3, 5u);
    EXPECT_EQ(s.option5, 1);
    EXPECT_EQ(s.value4, 7u);
    EXPECT_EQ(s.option3 + s.option4 + s.option6 + s.option7 + s.option8 + s.option9, 0);
    ASSERT_EQ(s.points.size(), 1u);
    const DeviceHistoryPoint& p = *s.points[0];
    EXPECT_STREQ(p.secondText, "abcd");
    EXPECT_EQ(p.optionA, 7);
    EXPECT_EQ(p.optionB, 8);
    // The record does not hold this option, so its default of 1 stays, while optionD and optionE
    // stay 0.
    EXPECT_EQ(p.optionC, 1);
    EXPECT_EQ(p.optionD, 0);
    EXPECT_EQ(p.optionE, 0);
}

TEST(HistorySettings, LyingPointCountStops) {
    auto b = Container();
    // The count claims 0x7FFFFFFF points but one follows. Loading has to stop where the records
    // end, and the count must not decide how much memory is taken.
    b.Begin(2003, 109).U8(0).U32(1).U32(0x7FFFFFFF);
    b.Begin(2002, 108).Name16("A").Fixed("", 16).U8(0).U8(0).U8(0).U8(0).U8(1).End();
    b.End();
    auto bytes = Done(b);
    Reader r(bytes);
    DeviceHistorySettings s;
    s.Load(r.Cursor());
    EXPECT_EQ(s.points.size(), 1u);
    auto negative = Container();
    negative.Begin(2003, 109).U8(0).U32(1).I32(-4).End();
    auto bytes2 = Done(negative);
    Reader r2(bytes2);
    // This loads into the object that still holds a point: the earlier points are replaced, and a
    // count of -4 gives none.
    s.Load(r2.Cursor());
    EXPECT_TRUE(s.points.empty());
}
