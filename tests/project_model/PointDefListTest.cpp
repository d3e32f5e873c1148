// Point definition lists, their packed form, the device point list and name paths.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/PointDefList.h"
#include "project_model/ValueBlocks.h"
#include "tests/support/records/RecordBuilder.h"

namespace {

// Checks lists of named point definitions through merging, subsetting, packing into one block of
// bytes and reading back, then the list drawn from a device's blocks, and last the name paths.
// List builds small named lists whose maximum tells equal names apart. The packed tests go from a
// mutable list through OVPointDefListCopy to the wrapper that reads raw bytes.
std::unique_ptr<MutableOVPointDefListImpl> List(
    std::initializer_list<std::pair<const char*, float>> entries) {
    auto l = std::make_unique<MutableOVPointDefListImpl>();
    int i = 0;
    for (auto [name, max] : entries) l->Add(name, OVPointDef::Analog(i++, "u", 1, 0, max));
    return l;
}

}  // namespace

TEST(PointDefLists, MergeKeepsTheFirstDefinitionOfAName) {
    auto a = List({{"T1", 1}, {"T2", 2}});
    auto b = List({{"T2", 20}, {"T3", 30}, {"t1", 10}});
    std::unique_ptr<MutableOVPointDefListImpl> m(MakeMutablePointDefList(a.get(), b.get()));
    // T1, T2, T3 and t1 remain: the second T2 is dropped, and its maximum of 20 with it.
    ASSERT_EQ(m->Count(), 4);
    EXPECT_STREQ(m->Name(1), "T2");
    OVPointDef d;
    EXPECT_EQ(m->Def(&d, 1)->Max(), 2.0f);
    EXPECT_STREQ(m->Name(3), "t1");  // names compare with their case

    // The subset follows the order of the indexes asked for. Here -1 and 9 are out of range and
    // skipped, and the repeated 0 counts once, which leaves t1 and T1.
    std::unique_ptr<MutableOVPointDefListImpl> sub(MakeMutablePointDefListSubset(m.get(), {3, -1, 0, 9, 0}));
    ASSERT_EQ(sub->Count(), 2);
    EXPECT_STREQ(sub->Name(0), "t1");
    EXPECT_STREQ(sub->Name(1), "T1");
}

TEST(PointDefLists, PackedForm) {
    EmptyOVPointDefList empty;
    // The caller supplies the buffer, so it must be sized by PointDefListBlobSize before the
    // write.
    std::vector<uint8_t> packedEmpty(PointDefListBlobSize(&empty));
    WritePointDefListBlob(&empty, packedEmpty.data());
    EXPECT_BYTES_EQ((std::vector<uint8_t>{100, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}), packedEmpty);

    MutableOVPointDefListImpl one;
    one.Add("A", OVPointDef::Digital(0, "On", "Off"));
    OVPointDefListCopy copy(&one);
    testrec::RecordBuilder expected;
    expected.U32(100).U32(1).U32(22).U32(1).U32(8).U8('A').U8(0);
    expected.I32(2).I32(0).Fixed("On", 32).Fixed("Off", 32);
    EXPECT_BYTES_EQ(expected.Bytes(), copy.Packed());
    // Five numbers take 20 bytes and the name with its terminator 2, which makes 22. The
    // definition adds two numbers and two labels of 32 bytes, 72 in all, so the total is 94.
    EXPECT_EQ(copy.Packed().size(), 94u);
    one.Add("B", OVPointDef::Digital(1, "x", "y"));  // the copy does not follow its source
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_STREQ(copy.Name(0), "A");
    OVPointDef d;
    EXPECT_STREQ(copy.Def(&d, 0)->OffLabel(), "Off");
}

TEST(PointDefLists, DamagedPackedListsReadEmpty) {
    MutableOVPointDefListImpl two;
    two.Add("A", OVPointDef::MultiState(0, "x"));
    two.Add("BB", OVPointDef::MultiState(1, "y"));
    OVPointDefListCopy copy(&two);
    std::vector<uint8_t> packed = copy.Packed();
    OVPointDefListWraper whole(packed.data(), static_cast<uint32_t>(packed.size()));
    EXPECT_EQ(whole.Count(), 2);
    // One missing byte empties the whole list; the entries that are still complete are not
    // offered.
    OVPointDefListWraper cut(packed.data(), static_cast<uint32_t>(packed.size() - 1));
    EXPECT_EQ(cut.Count(), 0);
    testrec::ForEachByteChange(packed, {0x00, 0x7F, 0xFF}, [](std::vector<uint8_t>& bytes) {
        OVPointDefListWraper w(bytes.data(), static_cast<uint32_t>(bytes.size()));
        OVPointDef d;
        // A changed byte may leave a list that still counts entries. Each name and definition is
        // then fetched, so that a bad offset would be caught as a read outside the bytes.
        for (int32_t i = 0; i < w.Count(); ++i) {
            EXPECT_NE(w.Name(i), nullptr);
            w.Def(&d, i);
        }
    });
}

TEST(PointDefLists, DevicePointList) {
    // The id source is global and outlives this test, so it has to be reset once the blocks are
    // made.
    SetBlockIdSource([] { return 1u; });
    DeviceDefImpl device(3, "Dev", 1, 0);
    auto* ai = new AIFncBlkDef("AI1", 1, 1u);
    std::strcpy(ai->valueFormat.units, "C");
    ai->valueFormat.formatIndex = 1;
    device.AddBlock(BlockHandle(ai));
    device.AddBlock(BlockHandle(new DIFncBlkDef("DI1")));
    auto* av = new AVFncBlkDef("AV1");
    av->valueFormat.ParseStates("0,Off\n1,On");
    device.AddBlock(BlockHandle(av));
    SetBlockIdSource(nullptr);

    // The first three indexes name the blocks in the order they were added. Index 7 has no block
    // but still takes a place, with an empty name, kind kNone and index 0.
    DevOVPointDefList list(&device, {0, 1, 2, 7});
    ASSERT_EQ(list.Count(), 4);
    OVPointDef d;
    list.Def(&d, 0);
    EXPECT_EQ(d.kind, OVPointDef::kAnalog);
    EXPECT_EQ(d.index, 0);
    EXPECT_STREQ(d.Units(), "C");
    EXPECT_EQ(d.FormatIndex(), 1);
    EXPECT_EQ(d.Max(), 100.0f);
    list.Def(&d, 1);
    EXPECT_EQ(d.kind, OVPointDef::kDigital);
    EXPECT_EQ(d.index, 1);
    EXPECT_STREQ(d.OnLabel(), "On");
    list.Def(&d, 2);
    EXPECT_EQ(d.kind, OVPointDef::kMultiState);
    EXPECT_EQ(d.index, 2);
    EXPECT_EQ(d.body[0], 0);
    list.Def(&d, 3);
    EXPECT_EQ(d.kind, OVPointDef::kNone);
    EXPECT_EQ(d.index, 0);
    EXPECT_STREQ(list.Name(3), "");
    EXPECT_STREQ(list.Name(2), "AV1");
    DevOVPointDefList none(&device, {});
    EXPECT_EQ(none.Count(), 0);
}

TEST(PointNamePaths, SetEqualsAndHash) {
    PointNamePath p;
    p.Set("C1", "Line1", "  ", "B");
    // The path ends at the first blank part, so "B" behind it is dropped as well.
    EXPECT_EQ(p.depth, 2);
    EXPECT_STREQ(p.part[3], "");
    PointNamePath q;
    q.Set("C1", "Line1", nullptr, nullptr);
    EXPECT_TRUE(PointNamePath::Equals(p, q));
    PointNamePath spaced, plain;
    spaced.Set("C", " Dev", nullptr, nullptr);
    plain.Set("C", "Dev", nullptr, nullptr);
    // Spaces are ignored only when a part holds nothing else; a leading space still makes a
    // different name.
    EXPECT_FALSE(PointNamePath::Equals(spaced, plain));
    PointNamePath ab;
    ab.Set("AB", "", "x", "y");
    EXPECT_EQ(ab.depth, 1);
    // The hash adds up the characters: 65 for A and 66 for B.
    EXPECT_EQ(ab.Hash(), 131);
    PointNamePath accent;
    accent.Set("\xe9", nullptr, nullptr, nullptr);
    // Characters are added as signed values, so the byte 233 counts as 233 - 256 = -23.
    EXPECT_EQ(accent.Hash(), -23);
    PointNamePath blank1, blank2;
    blank1.Set(nullptr, "a", "b", "c");
    EXPECT_EQ(blank1.depth, 0);
    // With no first part the rest is ignored, and the path equals one that was never set.
    EXPECT_TRUE(PointNamePath::Equals(blank1, blank2));
    EXPECT_EQ(blank1.Hash(), 0);
    PointNamePath full;
    full.Set(std::string(60, 'a').c_str(), "b", "c", "d");
    EXPECT_EQ(full.depth, 4);
    // A part holds at most 47 characters, so the 60 given are cut off and the path keeps its full
    // depth.
    EXPECT_EQ(std::strlen(full.part[0]), 47u);
}
