// The device definition and its block list.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "project_model/ControlBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/BlockFixtures.h"

using modeltest::Container;
using modeltest::Done;
using modeltest::Reader;
using modeltest::Written;

namespace {

// Tests the device definition: how adding blocks orders and numbers them, how names and registers
// are found or made up, when stamps move, and how a device record is loaded in its versions and
// saved again. The Devices fixture supplies a clock the tests can set forward, so stamps can be
// checked exactly. Block tests build a device through AddBlock and read it back by index, name or
// register. Record tests assemble bytes with DeviceRecord or by hand, load them through a cursor
// and compare the result or the bytes saved again.
constexpr uint64_t kFileTime2000 = 125911584000000000ull;

class Devices : public modeltest::FixedIdsAndClock {
protected:
    Devices() : FixedIdsAndClock(500, kFileTime2000 + 1000ull * 10000000ull) {}
    // now_ counts ticks of 100 ns, ten million to the second. The fixture starts 1000 seconds
    // after the base, so NowSeconds gives 1000, and 1005 after Advance(5).
    void Advance(uint64_t seconds) { now_ += seconds * 10000000ull; }
    uint32_t NowSeconds() const { return static_cast<uint32_t>((now_ - kFileTime2000) / 10000000ull); }
};

// Records the changes a device reports to its channel.
struct ReportingParent : DeviceDefParent {
    void DeviceModified(uint32_t flags, int32_t, const char*) override { reported.push_back(flags); }
    PointAddress MakePointAddress(DeviceDef*, int64_t, int64_t) override { return PointAddress(); }
    void CollectRemoteTargets(RemoteDeviceMap*) override {}
    void CollectDirectTargets(RemoteDirectMap*) override {}
    DeviceDef* DeviceByAddress(int32_t) override { return nullptr; }
    NameList* GetCommNames() override { return nullptr; }
    DeviceDef* GetInternalDevice() override { return nullptr; }
    void DeviceAddressChanged(int32_t, int32_t) override {}
    std::vector<uint32_t> reported;
};

BlockHandle AI(const char* name, int32_t channel) {
    return BlockHandle(new AIFncBlkDef(name, channel, 1u));
}

// Joins the block names in list order, so one string comparison checks the whole sequence. The
// mask 63 takes in each block type used here, which keeps the loop in step with BlockAt.
std::string Order(DeviceDef* d) {
    std::string out;
    for (int32_t i = 0; i < d->CountBlocks(63); ++i) {
        BlockHandle b;
        d->BlockAt(&b, i);
        out += (out.empty() ? "" : " ") + std::string(b->GetName());
    }
    return out;
}

}  // namespace

TEST_F(Devices, BlockOrderAndIONumbering) {
    DeviceDefImpl d(3, "Dev", 1, 0);
    auto* dout = new DOFncBlkDef("DO1");
    d.AddBlock(BlockHandle(dout));
    BlockHandle ai5 = AI("AI5", 5), ai2 = AI("AI2", 2);
    d.AddBlock(ai5);
    d.AddBlock(ai2);
    auto* din = new DIFncBlkDef("DI1");
    d.AddBlock(BlockHandle(din));
    EXPECT_EQ(Order(&d), "AI2 AI5 DI1 DO1");
    // word2 follows the order of adding, not the place in the list. AI5, AI2 and DI1 were added as
    // inputs one to three, and DO1 starts a separate count for outputs.
    EXPECT_EQ(ai5->word2, 1u);
    EXPECT_EQ(ai2->word2, 2u);
    EXPECT_EQ(din->word2, 3u);
    EXPECT_EQ(dout->word2, 1u);

    EXPECT_EQ(d.AddBlock(AI("AI5b", 5)), 2);  // after the block with the same channel
    d.AddBlock(BlockHandle(new FXFncBlkDef("FX2")));
    d.AddBlock(BlockHandle(new FXFncBlkDef("FX1")));
    // FX blocks keep the order in which they were added; a sort by name would put FX1 first.
    EXPECT_EQ(Order(&d), "AI2 AI5 AI5b DI1 DO1 FX2 FX1");
    EXPECT_EQ(d.CountBlocks(63), 7);
    EXPECT_EQ(d.CountBlocks(4), 2);  // DI and DO
}

TEST_F(Devices, LookupsNamesAndRegisters) {
    DeviceDefImpl d(3, "Dev", 1, 0);
    d.AddBlock(BlockHandle(new AVFncBlkDef("AV1")));
    d.AddBlock(BlockHandle(new AVFncBlkDef("AV2")));
    d.AddBlock(BlockHandle(new AVFncBlkDef("Tint")));
    d.AddBlock(BlockHandle(new DIFncBlkDef("DI1")));
    d.AddBlock(BlockHandle(new DOFncBlkDef("DO1")));
    d.AddBlock(BlockHandle(new DVFncBlkDef("DV1")));
    EXPECT_EQ(d.IndexOfBlockByName("TINT"), d.IndexOfBlockByName("Tint"));
    EXPECT_GE(d.IndexOfBlockByName("Tint"), 0);
    EXPECT_EQ(d.IndexOfBlockByName("Nope"), -1);
    d.AddBlock(BlockHandle(new AVFncBlkDef("abcdefghijklmno")));
    EXPECT_GE(d.IndexOfBlockByName("abcdefghijklmnoXYZZY"), 0);  // compared by its first 15
    BlockHandle found;
    EXPECT_FALSE(*d.FindBlockByName(&found, "missing"));
    EXPECT_TRUE(*d.FindBlockByName(&found, "dv1"));
    EXPECT_EQ(d.IndexOfBlock(found.Get()), d.IndexOfBlockByName("DV1"));

    std::vector<const char*> names;
    // 4 selects digital blocks, and the final 1 leaves out the input DI1, so only DO1 and DV1
    // remain.
    d.CollectBlockNames(&names, 4, 1);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0], "DO1");
    EXPECT_STREQ(names[1], "DV1");

    EXPECT_STREQ(d.MakeUniqueBlockName("AV"), "AV3");
    // A block name is compared by 15 characters. The 20 letters are cut to 14 so that the digit
    // still fits.
    EXPECT_STREQ(d.MakeUniqueBlockName("ABCDEFGHIJKLMNOPQRST"), "ABCDEFGHIJKLMN1");
    // With 14 letters, each number from 1 to 9 fills the name and is taken here. 10 would make 16
    // characters, and its first 15 equal the name ending in 1, so longer numbers clash as well.
    // The search gives up at 100000.
    for (int i = 1; i <= 9; ++i)
        d.AddBlock(BlockHandle(new AVFncBlkDef(("PPPPPPPPPPPPPP" + std::to_string(i)).c_str())));
    // Every candidate that fits is taken: the maker stops instead of looping forever.
    EXPECT_STREQ(d.MakeUniqueBlockName("PPPPPPPPPPPPPP"), "PPPPPPPPPPPPPP100000");

    BlockHandle none;
    EXPECT_FALSE(*d.BlockAt(&none, 100));
    EXPECT_FALSE(*d.BlockAt(&none, -1));
    EXPECT_EQ(d.IndexOfBlockByRegister(-5), -1);
}

TEST_F(Devices, DefaultIOBlockNames) {
    DeviceDefImpl d(3, "Dev", 1, 0);
    // The number is the label of the channel, not the channel plus one: on hardware type 3,
    // channel 2 is AI3 and channel 3 is AI1. A last argument of 1 or 0 changes the prefix to ON or
    // OFF, and -1 keeps the usual one.
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 2, -1), "AI3");
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 2, 1), "ON3");
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 2, 0), "OFF3");
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 3, -1), "AI1");
    EXPECT_STREQ(d.DefaultIOBlockName(8, kBlockAI, 0, -1), "AI9");
    EXPECT_STREQ(d.DefaultIOBlockName(20, kBlockDI, 26, -1), "DIK8");
    EXPECT_STREQ(d.DefaultIOBlockName(13, kBlockDO, 3, -1), "DO0");
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockCI, 0, -1), "CI1");
    EXPECT_STREQ(d.DefaultIOBlockName(17, kBlockAI, 28, -1), "CO2");
    // An empty string means there is no default name: an AV block gets none, nor does an AI on
    // hardware type 2.
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAV, 0, -1), "");
    EXPECT_STREQ(d.DefaultIOBlockName(2, kBlockAI, 0, -1), "");
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 99, -1), "AI");  // no label for that channel
    // An AV block takes the name AI3, which shows that names are shared across block types. The
    // next suggestions add -1, then -2.
    d.AddBlock(BlockHandle(new AVFncBlkDef("AI3")));
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 2, -1), "AI3-1");
    d.AddBlock(BlockHandle(new AVFncBlkDef("AI3-1")));
    EXPECT_STREQ(d.DefaultIOBlockName(3, kBlockAI, 2, -1), "AI3-2");
}

TEST_F(Devices, RegistersDefaultsAndConflicts) {
    DeviceDefImpl d(3, "Dev", 1, 0);
    auto* ao = new AOFncBlkDef("AO1");
    // The channel has to be set before AddBlock, which derives the default register from it:
    // channel 8 gives 102, channel 2 gives none, and the DO on channel -8 gets 121.
    ao->channel = 8;
    d.AddBlock(BlockHandle(ao));
    EXPECT_EQ(ao->reg, 102);
    auto* ao2 = new AOFncBlkDef("AO2");
    ao2->channel = 2;
    d.AddBlock(BlockHandle(ao2));
    EXPECT_EQ(ao2->reg, kNoRegister);
    auto* dout = new DOFncBlkDef("DO1");
    dout->channel = -8;
    d.AddBlock(BlockHandle(dout));
    EXPECT_EQ(dout->reg, 121);
    auto* pid = new PIDFncBlkDef("PID");
    pid->input8.value = 1.0;
    d.AddBlock(BlockHandle(pid));
    EXPECT_EQ(pid->reg, 104);

    BlockHandle conflict;
    EXPECT_FALSE(*d.FindRegisterConflict(&conflict));
    auto* wide = new AVFncBlkDef("Wide");
    wide->reg = 101;
    wide->regMode = 1;  // 101 and 102
    d.AddBlock(BlockHandle(wide));
    auto* far = new AVFncBlkDef("Far");
    far->reg = 5000;
    d.AddBlock(BlockHandle(far));
    // Wide covers 101 and 102, so it meets AO1 at 102. The later of the two in the list is
    // reported as the conflict, while the search by register returns the earlier, AO1.
    ASSERT_TRUE(*d.FindRegisterConflict(&conflict));
    EXPECT_STREQ(conflict->GetName(), "Wide");  // AO1 (102) comes first in the list
    BlockHandle user;
    EXPECT_STREQ(d.FindBlockUsingRegister(&user, 102)->Get()->GetName(), "AO1");
    EXPECT_EQ(d.IndexOfBlockByRegister(121), d.IndexOfBlockByName("DO1"));
}

TEST_F(Devices, StampsAndTouches) {
    DeviceDefImpl d(3, "Boiler", 7, 0);
    DeviceStamps s;
    EXPECT_EQ(d.GetStamps(&s)->changeTime, 0u);
    d.AddBlock(BlockHandle(new AVFncBlkDef("T1")));
    EXPECT_EQ(d.GetStamps(&s)->changeTime, NowSeconds());
    EXPECT_EQ(s.structureTime, NowSeconds());
    EXPECT_EQ(s.touchTime, 0);
    Advance(5);
    // The name is the one the device already has, yet the call still moves touchTime, which holds
    // raw clock ticks. changeTime stays 5 seconds behind.
    d.SetName("Boiler");
    EXPECT_EQ(d.GetStamps(&s)->touchTime, static_cast<int64_t>(now_));
    EXPECT_EQ(s.changeTime, NowSeconds() - 5);

    PointAddress a;
    EXPECT_STREQ(d.DisplayName(*d.MakePointAddress(&a)), "Boiler(07)");
    EXPECT_EQ(a.level, kLevelDevice);
    EXPECT_STREQ(a.controllerName, "");
    EXPECT_EQ(a.stamps[0], s.touchTime);
    EXPECT_EQ(a.stamps[1], s.SecondWord());
    EXPECT_EQ(a.stamps[2], 0);
    EXPECT_STREQ(d.DisplayName(*d.MakeBlockPointAddress(&a, 0)), "Boiler(07).T1");
    // The device has one block, so index 3 finds none and the address stops at the device.
    EXPECT_EQ(d.MakeBlockPointAddress(&a, 3)->level, kLevelDevice);

    uint32_t length = 77;
    EXPECT_EQ(d.GetAttachment("Notes", &length), nullptr);
    // A failed lookup leaves the length untouched, so callers must check the pointer before they
    // use the length.
    EXPECT_EQ(length, 77u);

    // The extra values report a change (flags 0, no new stamps) when they change, and only then.
    ReportingParent parent;
    d.SetParent(&parent);
    using Setter = void (DeviceDef::*)(uint32_t);
    using Getter = uint32_t (DeviceDef::*)();
    const std::pair<Setter, Getter> extras[] = {{&DeviceDef::SetExtraValueA, &DeviceDef::GetExtraValueA},
                                                {&DeviceDef::SetExtraValueB, &DeviceDef::GetExtraValueB}};
    for (const auto& [set, get] : extras) {
        parent.reported.clear();
        const DeviceStamps before = *d.GetStamps(&s);
        const uint32_t value = (d.*get)();
        // The clock moves before the setters run; otherwise a wrongly renewed stamp could equal
        // the old one and pass unnoticed.
        Advance(3);
        (d.*set)(value);
        EXPECT_TRUE(parent.reported.empty()) << "the same value is no change";
        (d.*set)(value + 1);
        EXPECT_EQ((d.*get)(), value + 1);
        EXPECT_EQ(parent.reported, std::vector<uint32_t>{0u});
        EXPECT_EQ(*d.GetStamps(&s), before);
    }
    // parent was declared after d and is destroyed first, so d must let go of it here.
    d.SetParent(nullptr);
}

TEST_F(Devices, DefaultDevicesByHardwareType) {
    struct Case {
        int32_t hw;
        const char* blocks;
    } cases[] = {
        {3, "Tint ADD"},
        {11, "Tint ADD PIR"},
        {19, "Tint PCL MPB ADD"},
        {23, "POT2 POT1 MPB ADD"},
        {999, "TC ADD"},
        {50, "ADD"},
        {21, ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<DeviceDef> d(CreateDefaultIODevice(c.hw, "IO", 247, 1));
        EXPECT_EQ(Order(d.get()), c.blocks) << c.hw;
    }
    std::unique_ptr<DeviceDef> d(CreateDefaultIODevice(19, "IO", 1, 1));
    BlockHandle add, tint;
    d->FindBlockByName(&add, "ADD");
    // word1 is compared as unsigned, so -100000 appears as 4294967296 - 100000 = 4294867296.
    EXPECT_EQ(add->word1, static_cast<uint32_t>(-100000));
    EXPECT_EQ(add->valueFormat.max, 254.0f);
    d->FindBlockByName(&tint, "Tint");
    EXPECT_EQ(tint->reg, 101);
    EXPECT_EQ(tint->word2, 1u);
    std::unique_ptr<DeviceDef> off(CreateDefaultIODevice(21, "X", 1, 0));
    EXPECT_EQ(off->GetMode(), 2);
    EXPECT_EQ(DefaultDevice()->GetHwType(), 19);
    EXPECT_STREQ(DefaultDevice()->GetName(), "unknown");
}

namespace {

// A device record of the given version: two blocks in the order given, history, attachments, addresses.
std::vector<uint8_t> DeviceRecord(uint32_t version, int32_t hwType, int32_t mode, const char* notes,
                                  std::initializer_list<std::pair<int32_t, int32_t>> blocks) {
    // The version decides the layout. From 107 on, a text record replaces the raw 8192 bytes of
    // notes, so the notes argument matters only for older versions. 109 adds the first stored
    // address and 110 the second.
    auto b = Container();
    b.Begin(3000, 101).TextRecord("Dev").U8(0).End();
    b.Begin(3001, version).I64(11).U32(22).U32(33).I32(hwType).I32(5);
    b.Fixed("", 40).Fixed("", 40);
    if (version >= 107)
        b.TextRecord("");
    else
        b.Fixed(notes, 8192);
    b.Fixed("reserved", 16).U32(100000).U32(0).I32(mode).U8(0);
    b.U32(static_cast<uint32_t>(blocks.size()));
    int i = 0;
    for (auto [type, channel] : blocks) {
        // Names follow the position in the argument, B0, B1 and so on, so a later call to Order
        // shows which blocks were moved. n has to outlive the call to Base, because f.name points
        // into it.
        blockfix::BaseFields f;
        std::string n = "B" + std::to_string(i++);
        f.name = n.c_str();
        b.Begin(1100 + type, 126);
        blockfix::Base(b, f);
        // Only type 1 gets the AI layout; every other type is written with the body of record
        // 1103, so pass only 1 or 3.
        if (type == 1) {
            b.Begin(1008, 126).I32(channel).End();
            b.Begin(1101, 126).I32(0).U32(1).F64(0).F64(100);
            blockfix::Input(b, "--none--", 0, 0);
            b.End();
        } else {
            b.Begin(1008, 126).I32(channel).End().Begin(1103, 126).U32(1).End();
        }
        b.End();
    }
    modeltest::DefaultHistoryAndNoAttachments(b);
    if (version >= 109) {
        b.Begin(3004, 102).I32(3).Fixed("", 48).I32(-1).I32(9).Fixed("K", 48).Fixed("C", 48);
        for (int s = 0; s < 6; ++s) b.I64(s);
        b.End();
    }
    if (version >= 110) {
        b.Begin(3004, 102).I32(1).Fixed("", 48).I32(-1).I32(-1).Fixed("", 48).Fixed("C2", 48);
        for (int s = 0; s < 6; ++s) b.I64(0);
        b.End();
    }
    b.End();
    return Done(b);
}

// Record 3004 of a cleared address: level 0, block number and device address -1, no names, no stamps.
std::vector<uint8_t> ClearedAddressRecord() {
    // A bare builder, not Container(), so the bytes hold this record alone and can be matched
    // against the end of a saved device.
    testrec::RecordBuilder b;
    b.Begin(3004, 102).I32(0).Fixed("", 48).I32(-1).I32(-1).Fixed("", 48).Fixed("", 48);
    for (int s = 0; s < 6; ++s) b.I64(0);
    b.End();
    return b.Bytes();
}

// The last `n` bytes: where a saved device record keeps its stored addresses A and B.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& bytes, size_t n) {
    return std::vector<uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end());
}

}  // namespace

TEST_F(Devices, RecordRoundTripIsByteExact) {
    // The blocks are already in list order, both AIs by channel and then the DI. Loading therefore
    // leaves the stamps alone, and saving gives back the same bytes.
    auto bytes = DeviceRecord(110, 3, 1, "", {{1, 1}, {1, 2}, {3, 0}});
    Reader r(bytes);
    DeviceDefImpl d(r.Cursor(), nullptr);
    EXPECT_STREQ(d.GetName(), "Dev");
    EXPECT_EQ(d.GetAddress(), 5);
    EXPECT_EQ(d.GetMode(), 1);
    EXPECT_EQ(Order(&d), "B0 B1 B2");
    DeviceStamps s;
    EXPECT_EQ(d.GetStamps(&s)->touchTime, 11);
    EXPECT_EQ(s.structureTime, 22u);  // stored in order: the stamps stay
    EXPECT_BYTES_EQ(bytes, Written([&](pStreamW* w) { d.Save(w); }));
}

TEST_F(Devices, OldRecordVersions) {
    {
        // Notes that hold only spaces, a comma and a line end count as empty and create no
        // attachment.
        auto bytes = DeviceRecord(106, 3, 0, "  ,\r\n", {});
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        EXPECT_EQ(d.GetAttachment("Notes", nullptr), nullptr);
    }
    {
        auto bytes = DeviceRecord(106, 3, 0, "x", {});
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        uint32_t length = 0;
        const uint8_t* notes = d.GetAttachment("Notes", &length);
        ASSERT_NE(notes, nullptr);
        // The length includes the terminator: 'x' and a zero byte.
        EXPECT_EQ(length, 2u);
        EXPECT_EQ(notes[0], 'x');
    }
    {
        auto bytes = DeviceRecord(108, 21, 0, "", {});
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        // The record stores mode 0, but hardware type 21 comes out with mode 2.
        EXPECT_EQ(d.GetMode(), 2);
        // No stored addresses before 109: both stay cleared, and are written back cleared.
        auto saved = Written([&](pStreamW* w) { d.Save(w); });
        std::vector<uint8_t> cleared = ClearedAddressRecord();
        std::vector<uint8_t> both = cleared;
        both.insert(both.end(), cleared.begin(), cleared.end());
        EXPECT_BYTES_EQ(both, Tail(saved, both.size()));
    }
    {
        // 109 holds stored address A only.
        auto bytes = DeviceRecord(109, 3, 0, "", {});
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        auto saved = Written([&](pStreamW* w) { d.Save(w); });
        // Address A as it was read, then a cleared address B.
        const std::vector<uint8_t> cleared = ClearedAddressRecord();
        // Address records of this version have the same size whatever they contain, as their
        // fields are fixed, so the length of a cleared one cuts out address A at the end of the
        // old record.
        std::vector<uint8_t> expected = Tail(bytes, cleared.size());
        expected.insert(expected.end(), cleared.begin(), cleared.end());
        EXPECT_BYTES_EQ(expected, Tail(saved, expected.size()));
        EXPECT_EQ(d.GetAddress(), 5);
    }
    {
        // 107 keeps no internal references: a device that reads the internal device is touched on load.
        auto b = Container();
        b.Begin(3000, 101).TextRecord("Old").U8(0).End();
        b.Begin(3001, 107).I64(1).U32(2).U32(3).I32(3).I32(5).Fixed("", 40).Fixed("", 40).TextRecord("");
        b.Fixed("", 16).U32(100000).U32(0).I32(0).U8(0).U32(1);
        b.Begin(1114, 126);
        blockfix::Base(b);
        b.Begin(1114, 126)
            .Begin(1004, 126)
            .Fixed("InternalComm", 32)
            .U32(0)
            .U32(0)
            .U32(0)
            .Name16("ADD")
            .U32(0);
        b.U8(0).String("").U32(5002).String("").String("").String("").String("").String("").String("");
        b.U32(1883).U32(0).U8(0).End();
        blockfix::Input(b, "--none--", 10, 0);
        blockfix::Kind(b, 2);
        blockfix::Input(b, "--none--", 0, 0);
        b.End().End();
        b.Begin(2003, 109).U8(0).U32(300).U32(0).End().Begin(4001, 101).U32(0).End();
        b.End();
        auto bytes = Done(b);
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        DeviceStamps s;
        // The record stores 2 here, so the current time proves that loading renewed it.
        EXPECT_EQ(d.GetStamps(&s)->structureTime, NowSeconds());
        EXPECT_EQ(d.CountBlocks(63), 1);
    }
    {
        // B0 is an AI on channel 5, B1 a DI and B2 an AI on channel 2. Sorting on load puts B2
        // first, then B0, then B1, and since that differs from the stored order the device is
        // touched.
        auto bytes = DeviceRecord(110, 3, 0, "", {{1, 5}, {3, 0}, {1, 2}});
        Reader r(bytes);
        DeviceDefImpl d(r.Cursor(), nullptr);
        EXPECT_EQ(Order(&d), "B2 B0 B1");
        DeviceStamps s;
        EXPECT_EQ(d.GetStamps(&s)->structureTime, NowSeconds());  // stored out of order: touched on load
        EXPECT_EQ(s.changeTime, NowSeconds());
    }
}

TEST_F(Devices, LyingBlockCountStops) {
    auto bytes = DeviceRecord(110, 3, 0, "", {{3, 0}});
    // The block count sits right before the first block record: find it by the record's layout.
    size_t countAt =
        12 + (12 + 12 + 4 + 4 + 1) + 12 + 8 + 4 + 4 + 4 + 4 + 80 + 12 + 4 + 1 + 16 + 4 + 4 + 4 + 1;
    ASSERT_EQ(bytes[countAt], 1);
    // The count is little-endian, so changing its fourth byte turns 1 into 0x7F000001, or
    // 2130706433.
    bytes[countAt + 3] = 0x7F;
    Reader r(bytes);
    DeviceDefImpl d(r.Cursor(), nullptr);
    // The records after the block (history, attachments, two addresses) are taken as blocks of unknown
    // types; reading stops at the end of the record instead of making 2 billion blocks.
    EXPECT_EQ(d.CountBlocks(63), 5);
}
