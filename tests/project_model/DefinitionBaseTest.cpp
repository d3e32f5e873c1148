// The definition base, point addresses, point-address lists and attachments.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "project_model/AuxInfo.h"
#include "project_model/OVDef.h"
#include "project_model/PointAddress.h"
#include "tests/project_model/ModelTestSupport.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;

namespace {

// Checks the parts of the project model that other definitions build on: names and flags,
// addresses that lead from controller to comm, device and block, lists that group such addresses
// by device, and named attachments. Record tests build bytes by hand, then compare them with what
// a save writes or load them through a cursor. Some of those records are old, short or damaged,
// and show where reading must stop.
class TestDef : public OVDef {
public:
    int32_t GetDefKind() override { return kDefDevice; }
};

PointAddress BlockAddress(const char* controller, const char* comm, int32_t device, const char* block) {
    PointAddress a;
    a.Init(controller, comm, device, block);
    return a;
}

}  // namespace

TEST(OVDef, NameIsCutTo255AndNullIsEmpty) {
    TestDef d;
    d.SetName(std::string(300, 'n').c_str());
    EXPECT_EQ(std::string(d.GetName()), std::string(255, 'n'));
    d.SetName(nullptr);
    EXPECT_STREQ(d.GetName(), "");
}

TEST(OVDef, RecordBytesAndOldRawName) {
    TestDef d;
    d.SetName("Boiler");
    d.SetDefFlag(1);
    auto b = Container();
    b.Begin(3000, 101).TextRecord("Boiler").U8(1).End();
    EXPECT_BYTES_EQ(Done(b), Written([&](pStreamW* w) { d.SaveOVDef(w); }));

    auto old = Container();
    // Version 100 kept the name in a fixed field of 256 bytes, where 101 has a text record. The
    // loader must choose by version, or it would read the flag from the wrong offset.
    old.Begin(3000, 100).Fixed("Legacy", 256).U8(1).End();
    auto bytes = Done(old);
    Reader r(bytes);
    TestDef read;
    read.LoadOVDef(r.Cursor());
    EXPECT_STREQ(read.GetName(), "Legacy");
    EXPECT_EQ(read.GetDefFlag(), 1);
}

TEST(PointAddress, InitStopsAtFirstMissingPart) {
    // Device 0 counts as no device, so filling ends at the comm: the device address becomes -1 and
    // the block name "B" is ignored.
    PointAddress a = BlockAddress("C1", "K", 0, "B");
    EXPECT_EQ(a.level, kLevelComm);
    EXPECT_EQ(a.deviceAddress, -1);
    EXPECT_STREQ(a.blockName, "");
    a.Init(nullptr, nullptr, 3, "B");
    EXPECT_EQ(a.level, kLevelController);
    // The name field holds 48 bytes with its terminator, so 47 of the 60 letters remain. The block
    // number stays -1 because Init takes only a name.
    a.Init(std::string(60, 'c').c_str(), "K", 12, "B");
    EXPECT_EQ(a.level, kLevelBlock);
    EXPECT_EQ(std::strlen(a.controllerName), 47u);
    EXPECT_EQ(a.blockNumber, -1);
}

TEST(PointAddress, FormatPathTable) {
    PointAddress a = BlockAddress("C1", "K", 12, "B");
    // The level asked for decides how many parts are printed. At level 4 a positive block number
    // replaces the name, as in Blk(5), while 0 and -1 fall back to Blk(B).
    struct Case {
        int32_t level;
        int32_t blockNumber;
        const char* path;
    } cases[] = {
        {4, -1, "C1.K.DevAddr(12).Blk(B)"},
        {4, 0, "C1.K.DevAddr(12).Blk(B)"},
        {4, 5, "C1.K.DevAddr(12).Blk(5)"},
        {3, 5, "C1.K.DevAddr(12)"},
        {2, 5, "C1.K"},
        {1, 5, "C1"},
        {0, 5, ""},
    };
    for (const Case& c : cases) {
        a.blockNumber = c.blockNumber;
        EXPECT_STREQ(a.FormatPath(c.level), c.path) << c.level << "/" << c.blockNumber;
    }
    // 5 lies beyond the deepest level. FormatPath then returns its buffer as it was, so the marker
    // text must survive.
    std::strcpy(a.path, "unchanged");
    EXPECT_STREQ(a.FormatPath(5), "unchanged");

    PointAddress longNames = BlockAddress(std::string(47, 'a').c_str(), std::string(47, 'b').c_str(), 1234567,
                                          std::string(47, 'd').c_str());
    // The whole path would take 47+1+47+1+16+1+52 = 165 characters, so the result is cut to 123.
    EXPECT_EQ(std::strlen(longNames.FormatPath(4)), 123u);
}

TEST(PointAddress, EqualsComparesThePathOfItsLevel) {
    PointAddress a = BlockAddress("C", "K", 3, "B");
    PointAddress b = a;
    // FormatPath would print Blk(1) and Blk(7) here, so equality has to rest on the names and
    // ignore the block number.
    a.blockNumber = 1;
    b.blockNumber = 7;
    EXPECT_TRUE(a.Equals(b));
    b.stamps[0] = 99;
    EXPECT_TRUE(a.Equals(b));
    std::strcpy(b.blockName, "b");
    EXPECT_FALSE(a.Equals(b));  // case-sensitive
    b.level = kLevelDevice;
    EXPECT_FALSE(a.Equals(b));
    a.level = kLevelDevice;
    EXPECT_TRUE(a.Equals(b));
    a.deviceAddress = 4;
    EXPECT_FALSE(a.Equals(b));
    // At the level of a blank address no name is compared, so the stray "X" changes nothing. With
    // level 9, outside the known range, two addresses are unequal even though both carry it.
    PointAddress blank1, blank2;
    std::strcpy(blank2.controllerName, "X");
    EXPECT_TRUE(blank1.Equals(blank2));
    blank1.level = blank2.level = 9;
    EXPECT_FALSE(blank1.Equals(blank2));
}

TEST(PointAddress, RecordStoresStampBBeforeStampA) {
    PointAddress a = BlockAddress("Ctl", "Line1", 12, "T1");
    a.blockNumber = 3;
    for (int i = 0; i < 6; ++i) a.stamps[i] = 0x1000 + i;
    auto b = Container();
    b.Begin(3004, 102)
        .I32(4)
        .Fixed("T1", 48)
        .I32(3)
        .I32(12)
        .Fixed("Line1", 48)
        .Fixed("Ctl", 48)
        .I64(0x1000)
        .I64(0x1001)
        .I64(0x1002)
        .I64(0x1003)
        .I64(0x1005)
        .I64(0x1004)
        .End();
    auto expected = Done(b);
    EXPECT_BYTES_EQ(expected, Written([&](pStreamW* w) { a.Save(w); }));

    Reader r(expected);
    PointAddress read(r.Cursor());
    EXPECT_TRUE(read.Equals(a));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(read.stamps[i], 0x1000 + i);
    EXPECT_EQ(read.blockNumber, 3);
    EXPECT_STREQ(read.path, "");
}

TEST(PointAddress, Version101HasNoBlockName) {
    auto b = Container();
    b.Begin(3004, 101).I32(3).I32(-1).I32(7).Fixed("K", 48).Fixed("C", 48).I64(1).I64(2).End();
    auto bytes = Done(b);
    Reader r(bytes);
    PointAddress a(r.Cursor());
    EXPECT_EQ(a.level, 3);
    EXPECT_STREQ(a.blockName, "");
    EXPECT_EQ(a.deviceAddress, 7);
    EXPECT_STREQ(a.commName, "K");
    EXPECT_EQ(a.stamps[1], 2);
    EXPECT_EQ(a.stamps[2], 0);  // missing fields stay 0
}

TEST(PointAddress, NameFieldsWithoutTerminatorAreCut) {
    auto b = Container();
    b.Begin(3004, 102).I32(4).Fixed(std::string(48, 'x').c_str(), 48).I32(0).I32(1).End();
    auto bytes = Done(b);
    Reader r(bytes);
    PointAddress a(r.Cursor());
    EXPECT_EQ(std::strlen(a.blockName), 47u);
}

TEST(PointAddressList, GroupsByDeviceInOrderOfFirstAppearance) {
    PointAddressList list = {BlockAddress("C", "K", 1, "A"), BlockAddress("C", "K", 2, "B"),
                             BlockAddress("C", "K", 1, "C")};
    list[0].blockNumber = 4;
    auto bytes = Written([&](pStreamW* w) { WritePointAddressList(w, list); });
    EXPECT_EQ(list[0].level, kLevelBlock);  // the caller's list is not changed

    // The record: two devices, each its address (level 3) and its block names.
    auto b = Container();
    b.Begin(3022, 100).U32(2);
    // The group's address is a copy of its first member lowered to level 3. It still carries that
    // member's block name and number, "A" and 4, beside the list of names.
    b.Begin(3004, 102).I32(3).Fixed("A", 48).I32(4).I32(1).Fixed("K", 48).Fixed("C", 48);
    for (int i = 0; i < 6; ++i) b.I64(0);
    b.End().U32(2).String("A").String("C");
    b.Begin(3004, 102).I32(3).Fixed("B", 48).I32(-1).I32(2).Fixed("K", 48).Fixed("C", 48);
    for (int i = 0; i < 6; ++i) b.I64(0);
    b.End().U32(1).String("B").End();
    EXPECT_BYTES_EQ(Done(b), bytes);

    Reader r(bytes);
    PointAddressList read;
    ReadPointAddressList(&read, r.Cursor());
    ASSERT_EQ(read.size(), 3u);
    // Reading does not restore the original order: A, B, C comes back as A, C, B. C also returns
    // with number 4 although it went in with -1, because a group keeps one number.
    const char* expected[][2] = {{"1", "A"}, {"1", "C"}, {"2", "B"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(read[i].level, kLevelBlock);
        EXPECT_EQ(read[i].deviceAddress, std::atoi(expected[i][0]));
        EXPECT_STREQ(read[i].blockName, expected[i][1]);
    }
    EXPECT_EQ(read[1].blockNumber, 4);  // the number stored with the device
}

TEST(PointAddressList, LyingCountsStopAtTheEndOfTheRecord) {
    auto b = Container();
    // Both counts promise far more than the record holds. The reader has to notice the end of the
    // record while looping, not size its list by the count.
    b.Begin(3022, 100).U32(0xFFFFFFFF);
    b.Begin(3004, 102).I32(3).Fixed("", 48).I32(-1).I32(1).Fixed("K", 48).Fixed("C", 48).End();
    b.U32(0x7FFFFFFF).String("A").End();
    auto bytes = Done(b);
    Reader r(bytes);
    PointAddressList read;
    ReadPointAddressList(&read, r.Cursor());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_STREQ(read[0].blockName, "A");
}

TEST(AuxInfo, SetReplacesAndMovesToTheEnd) {
    AuxInfoImpl aux;
    const uint8_t one[] = {1}, two[] = {2, 2};
    aux.Set("a", one, 1);
    aux.Set("b", two, 2);
    aux.Set("a", two, 2);
    ASSERT_EQ(aux.Count(), 2u);
    EXPECT_STREQ(aux.At(0).name, "b");
    EXPECT_STREQ(aux.At(1).name, "a");
    AuxData got = aux.Get("a");
    ASSERT_EQ(got.length, 2u);
    EXPECT_EQ(got.data[1], 2);
    EXPECT_EQ(aux.Get("missing").data, nullptr);
    // A null pointer with length 0 is still stored. The data pointer, not the length, tells an
    // empty attachment from an absent one.
    aux.Set("empty", nullptr, 0);
    EXPECT_NE(aux.Get("empty").data, nullptr);  // found, with no bytes
    EXPECT_EQ(aux.Get("empty").length, 0u);
    std::string longName(300, 'x');
    aux.Set(longName.c_str(), one, 1);
    EXPECT_EQ(aux.Get(std::string(251, 'x').c_str()).length, 1u);

    // Replacing an entry with bytes taken from it (ASan sees a read of freed memory otherwise).
    const uint8_t text[] = {'a', 'b', 'c', 'd'};
    aux.Set("self", text, sizeof text);
    // own.data points into the stored entry, so Set must copy the bytes before it drops that
    // entry.
    AuxData own = aux.Get("self");
    aux.Set("self", own.data + 1, own.length - 1);
    AuxData tail = aux.Get("self");
    ASSERT_EQ(tail.length, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail.data), 3), "bcd");
}

TEST(AuxInfo, RecordBytesAndRoundTrip) {
    AuxInfoImpl aux;
    const uint8_t data[] = {'x', 0};
    aux.Set("Notes", data, 2);
    auto b = Container();
    b.Begin(4001, 101).U32(1).Begin(4002, 101).Fixed("Notes", 252).U32(2).U8('x').U8(0).End().End();
    auto expected = Done(b);
    EXPECT_BYTES_EQ(expected, Written([&](pStreamW* w) { aux.Save(w); }));
    Reader r(expected);
    AuxInfoImpl read(r.Cursor());
    ASSERT_EQ(read.Count(), 1u);
    EXPECT_EQ(read.Get("Notes").length, 2u);
}

TEST(AuxInfo, DamagedListsReadCleanly) {
    auto b = Container();
    // The list claims a billion entries and its entry claims 5000 bytes, with one byte present.
    // The entry survives under its name, but with length 0 rather than a partial value.
    b.Begin(4001, 101).U32(1000000000).Begin(4002, 101).Fixed("A", 252).U32(5000).U8(1).End().End();
    auto bytes = Done(b);
    Reader r(bytes);
    AuxInfoImpl read(r.Cursor());
    ASSERT_EQ(read.Count(), 1u);  // stops when no further entry record opens
    EXPECT_EQ(read.Get("A").length, 0u);
}
