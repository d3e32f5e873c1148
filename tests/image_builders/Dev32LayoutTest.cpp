// The DEV32 image: directory, program-info block, block entries, the format switches and the length.

#include <gtest/gtest.h>

#include "project_model/DataBlocks.h"
#include "project_model/DeviceHistorySettings.h"
#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

// Builds small devices of hardware type 29 and compares the finished image with offsets and bytes
// worked out by hand. The empty device fixes the base layout: program info at 378, block entries
// from 457, then the block records, a 14-byte settings record and a 96-byte gateway header. The
// later tests add blocks, history points or a nested controller and check how the sections move
// from that base, mostly by reading offsets back from the directory. A section that changes size
// shows first in the empty device, then in the literal offsets of the others.
TEST(Dev32Layout, EmptyDeviceGolden) {
    DeviceHandle d = MakeDevice(29, "Boiler");
    auto image = Build(d.Get(), 27);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> b = Bytes(*image);
    // 457 + 14 + 96: with no entries and no records, the settings record starts at 457 and the
    // gateway header at 471 ends the image.
    ASSERT_EQ(b.size(), 567u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0);
    // Pairs of directory field and value. Fields 1, 3 and 4 meet at 457 because entries and
    // records are empty; the sections behind the settings record meet at 471. Fields 2, 6 and 9
    // are the sizes of one block entry, one history point and one input definition. Field 10 is
    // the length rounded up to a multiple of 128 (567 gives 640), while the bytes themselves still
    // end at 567.
    const std::pair<int, uint32_t> fields[] = {
        {0, 378},  {1, 457},  {2, 61},   {3, 457},  {4, 457},  {5, 471},  {6, 27},   {7, 0xFFFFFFFF},
        {8, 471},  {9, 3},    {10, 640}, {11, 0},   {12, 29},  {13, 27},  {14, 27},  {15, 471},
        {16, 0},   {17, 471}, {19, 0},   {20, 471}, {29, 471}, {41, 471}, {47, 471}, {50, 471},
        {53, 471}, {56, 471}, {62, 471}, {65, 567}, {68, 471}, {74, 471}, {77, 471}, {78, 96},
        {79, 567}, {82, 567}, {83, 0},   {84, 0},
    };
    for (const auto& [field, value] : fields) EXPECT_EQ(DirField(b, field), value) << "field " << field;
    // No nested controller: no server tables, and their fields stay 0.
    for (int f = 85; f <= 93; ++f) EXPECT_EQ(DirField(b, f), 0u) << "field " << f;
    EXPECT_EQ(static_cast<uint64_t>(image->ProgramId()), kStampWord);
    EXPECT_EQ(U32(b, 378), static_cast<uint32_t>(kStampWord));
    EXPECT_EQ(Slice(b, 386, 16), Hand().Fixed("Plant.prj", 16).Bytes());
    EXPECT_EQ(Slice(b, 402, 16), Hand().Fixed("Boiler", 16).Bytes());
    EXPECT_EQ(Slice(b, 418, 8), Hand().Fixed("V626", 8).Bytes());
    // Info counts, the reserved bytes and the device settings record of the default history options.
    EXPECT_EQ(Slice(b, 426, 31), std::vector<uint8_t>(31, 0));
    // The last number is 0xFFFF because the device has no LCDBRIGHTNESS block;
    // SettingsRecordAndHistoryPoints adds one and expects its index there.
    EXPECT_EQ(Slice(b, 457, 14),
              Hand().U16(0).U8(0).U16(10).U16(0).U16(7).U8(0).U16(0xFFFF).U16(0xFFFF).Bytes());
    // The gateway header without a nested controller, and everything after the settings record.
    EXPECT_EQ(Slice(b, 471, 96), std::vector<uint8_t>(96, 0));
    EXPECT_EQ(image->DeviceType(), 29);
    EXPECT_EQ(image->MaxFormatVersion(), 27);
}

// The edge of the rounding: 640 is 5 * 128 and must stay, where a rounding that adds a whole step
// regardless would give 768.
TEST(Dev32Layout, LengthAlreadyAMultipleOf128IsKept) {
    DeviceHandle d = MakeDevice(29);
    Add(d.Get(), new AOFncBlkDef("A"));  // 61-byte entry and a 12-byte record: 567 + 73 = 640
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    ASSERT_EQ(b.size(), 640u);
    EXPECT_EQ(DirField(b, 10), 640u);
}

// A full table record takes 2 + 1 + 128 * 8 = 1027 bytes, so the last of 70 starts at 69 * 1027 =
// 70863. Cut to 16 bits, that offset would read 5327 and point into another table.
TEST(Dev32Layout, ImageLongerThan65535KeepsFullOffsets) {
    DeviceHandle d = MakeDevice(29);
    for (int i = 0; i < 70; ++i) {
        auto* t = Add(d.Get(), new TBLFncBlkDef(("T" + std::to_string(i)).c_str()));
        t->points.resize(128);
    }
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // The records start behind the 70 entries, at 457 + 4270 = 4727. The record offset in an entry
    // (at +38) counts from here, while directory fields count from the start of the image.
    const size_t area = 457 + 61 * 70;
    EXPECT_EQ(DirField(b, 3), area);
    EXPECT_EQ(U32(b, EntryAt(69) + 38), 69u * 1027u);
    EXPECT_EQ(DirField(b, 4), area + 70u * 1027u);
    EXPECT_GT(DirField(b, 4), 65535u);
    // 4727 + 71890 = 76617 for the settings record, then 14 + 96 more give 76727 bytes, which
    // field 10 rounds up to 76800.
    EXPECT_EQ(b.size(), DirField(b, 4) + 14 + 96);
    EXPECT_EQ(DirField(b, 10), (b.size() + 127) / 128 * 128);
    EXPECT_LT(Usage(*image)[kUsageProgram], 100.0f);
}

TEST(Dev32Layout, BlockEntries) {
    DeviceHandle d = MakeDevice(29);
    auto* a = Add(d.Get(), new AVFncBlkDef("Alpha"));
    // The image counts registers from 0, so register 1 is written as 0. That is why 0 and
    // kNoRegister, both used below, need the separate mark 0xFFFF.
    a->reg = 1;
    a->flagA = 1;
    a->valueFormat.formatIndex = 3;
    a->blockId = 0xA1B2C3D4;
    auto* none = Add(d.Get(), new AVFncBlkDef("NoReg"));
    none->reg = 0;
    // These two flags work in reverse in the options byte at +60: with both set it is 0, while
    // Alpha, which leaves them alone, gets 3.
    none->flagD = 1;
    none->flagE = 1;
    auto* dig = Add(d.Get(), new DVFncBlkDef("Dig"));
    dig->flagC = 1;
    dig->reg = kNoRegister;
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // Alpha: name, format 0x31, type 5, index 0, register 0, offset 0, NV 0, no slot, no bit, id, options 3.
    EXPECT_EQ(Slice(b, EntryAt(0), 61), Hand()
                                            .Fixed("Alpha", 32)
                                            .U8(0x31)
                                            .U8(5)
                                            .U16(0)
                                            .U16(0)
                                            .U32(0)
                                            .U32(0)
                                            .U32(0xFFFF)
                                            .U32(0)
                                            .U8(0xFF)
                                            .U8(0)
                                            .U32(0xA1B2C3D4)
                                            .U8(3)
                                            .Bytes());
    // The index at +34 counts analog and digital blocks apart: NoReg is analog 1, and Dig starts
    // again at 0. Alpha's record takes 4 bytes, so NoReg's record offset is 4.
    EXPECT_EQ(U16(b, EntryAt(1) + 34), 1);
    EXPECT_EQ(U16(b, EntryAt(1) + 36), 0xFFFF);
    EXPECT_EQ(U32(b, EntryAt(1) + 38), 4u);
    EXPECT_EQ(b[EntryAt(1) + 60], 0);
    // Settable values number their NV slots apart for analog and digital blocks.
    EXPECT_EQ(U32(b, EntryAt(1) + 42), 1u);
    EXPECT_EQ(U32(b, EntryAt(2) + 42), 0u);
    // The info block totals the NV slots in the same split: two analog, one digital.
    EXPECT_EQ(U16(b, 378 + 50), 2);
    EXPECT_EQ(U16(b, 378 + 52), 1);
    EXPECT_EQ(b[EntryAt(2) + 32], 0xF0);
    EXPECT_EQ(U16(b, EntryAt(2) + 34), 0);
    EXPECT_EQ(U16(b, EntryAt(2) + 36), 0xFFFF);
    // Dig owns status bit 0; Alpha, which has no bit, carries 0xFF in this byte.
    EXPECT_EQ(b[EntryAt(2) + 54], 0);
    EXPECT_EQ(b[EntryAt(2) + 55], 1);
    // One status bit: 4 bytes of status area; the digital data area of one digital block.
    EXPECT_EQ(U16(b, 378 + 77), 4);
    EXPECT_EQ(U16(b, 378 + 56), 4);
    EXPECT_EQ(U16(b, 378 + 58), 2);
    BlockInfo info;
    ASSERT_TRUE(image->GetBlockInfo(&info, 1));
    EXPECT_EQ(info.index, 1);
    EXPECT_EQ(info.analogBase, 4);
    EXPECT_EQ(info.isDigital, 0);
    ASSERT_TRUE(image->GetBlockInfo(&info, 2));
    EXPECT_EQ(info.isDigital, 1);
    EXPECT_EQ(info.analogBase, 0);
    // Three blocks have the indexes 0 to 2, so 3 is the first one refused.
    EXPECT_FALSE(image->GetBlockInfo(&info, 3));
}

TEST(Dev32Layout, CountersPastOneByteAndTheScheduleSlots) {
    struct Case {
        int analog;
        // The number expected at +58 of the info block. It stops at 1000, while the count at +48
        // and AnalogBlockCount() go on to the full 1200.
        uint16_t infoAnalog;
    };
    for (const Case& c : {Case{300, 300}, Case{1200, 1000}}) {
        DeviceHandle d = MakeDevice(29);
        for (int i = 0; i < c.analog; ++i) Add(d.Get(), new AVFncBlkDef(("A" + std::to_string(i)).c_str()));
        auto image = Build(d.Get(), 27);
        const std::vector<uint8_t> b = Bytes(*image);
        // An index cut to one byte would read 43 here.
        EXPECT_EQ(U16(b, EntryAt(299) + 34), 299);
        EXPECT_EQ(U16(b, 378 + 58), c.infoAnalog);
        EXPECT_EQ(U16(b, 378 + 48), c.analog);
        EXPECT_EQ(image->AnalogBlockCount(), c.analog);
    }
    DeviceHandle d = MakeDevice(29);
    for (int i = 0; i < 10; ++i) Add(d.Get(), new SCHFncBlkDef(("S" + std::to_string(i)).c_str()));
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // Slots at +46 are handed out in block order and there are nine of them. The tenth schedule
    // still builds, but gets the mark for no slot, 0xFFFF, and a 0 at +50.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(U32(b, EntryAt(i) + 46), i);
        EXPECT_EQ(U32(b, EntryAt(i) + 50), 14u);
    }
    EXPECT_EQ(U32(b, EntryAt(9) + 46), 0xFFFFu);
    EXPECT_EQ(U32(b, EntryAt(9) + 50), 0u);
    EXPECT_EQ(U16(b, 378 + 54), 9);
}

TEST(Dev32Layout, SettingsRecordAndHistoryPoints) {
    DeviceHandle d = MakeDevice(29);
    auto* a = Add(d.Get(), new AVFncBlkDef("Temp"));
    CopyText(a->valueFormat.units, "degC");  // no "f" or "F": bit 2
    // A minimum this far down is written as -9999 in the history point; the maximum of 80 goes out
    // unchanged.
    a->valueFormat.min = -1e37f;
    a->valueFormat.max = 80.0f;
    auto* f = Add(d.Get(), new AVFncBlkDef("Out"));
    CopyText(f->valueFormat.units, "oF");  // units that contain an "F": bit 3
    Add(d.Get(), new LCDBRIGHTNESSFncBlkDef("Lbr"));
    DeviceHistorySettings& s = *d->GetHistorySettings();
    s.option1 = 1;
    s.value1 = 0x2345;  // one past 16 bits is refused (HistorySettingsFieldTest)
    s.option3 = 1;
    s.value3 = 0x80000002u;
    s.option9 = 7;
    // "TEMP" and "out" find their blocks although the case differs. "Nothing" has no block and
    // gets no record, so the section is 2 * 27 = 54 bytes long and "out" follows "TEMP" directly.
    const char* names[] = {"TEMP", "Nothing", "out"};
    for (const char* name : names) {
        auto item = MakeRef<DeviceHistoryPoint>();
        CopyText(item->blockName, name);
        CopyText(item->secondText, "Supply line");
        item->optionA = 1;
        item->optionD = 1;
        item->optionE = 1;
        s.points.push_back(item);
    }
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // Looked up by name, as the device's order need not be the order of the Add calls.
    const uint16_t temp = static_cast<uint16_t>(d->IndexOfBlockByName("Temp"));
    const uint16_t out = static_cast<uint16_t>(d->IndexOfBlockByName("Out"));
    const uint16_t lbr = static_cast<uint16_t>(d->IndexOfBlockByName("Lbr"));
    EXPECT_EQ(Slice(b, DirField(b, 4), 14),
              Hand().U16(0x2345).U8(2).U16(10).U16(0).U16(7).U8(7).U16(0xFFFF).U16(lbr).Bytes());
    EXPECT_EQ(DirField(b, 5), DirField(b, 4) + 14);
    const size_t points = DirField(b, 5);
    // The two option bytes differ only in the unit bit: the options set above give 0x11, to which
    // Celsius adds 0x04 (0x15) and Fahrenheit 0x08 (0x19). The label is cut to 10 characters, and
    // the units are filled up to 6 with spaces, not zeros.
    EXPECT_EQ(Slice(b, points, 27), Hand()
                                        .U16(temp)
                                        .Fixed("Supply lin", 10)
                                        .U8(0x15)
                                        .Fixed("degC  ", 6)
                                        .F32(-9999.0f)
                                        .F32(80.0f)
                                        .Bytes());
    EXPECT_EQ(Slice(b, points + 27, 13), Hand().U16(out).Fixed("Supply lin", 10).U8(0x19).Bytes());
    EXPECT_EQ(DirField(b, 8), points + 54);
}

// Format 25 leaves the three server sections empty at one offset; 26 and 27 differ in the point
// description size. The nested controller has one device on its port 1 with one block.
TEST(Dev32Layout, FormatSwitches) {
    // Lives outside the loop because the devices get only a raw pointer to it and all three builds
    // use it.
    std::unique_ptr<ControllerDef> nested = MakeNested("Inner", {"Bus"});
    CommDef* port1 = nested->CommAt(1);
    DeviceHandle child = MakeDevice(20, "Child", 4);
    Add(child.Get(), new AVFncBlkDef("V"));
    port1->InsertDevice(child, -1);
    for (int32_t version : {25, 26, 27}) {
        DeviceHandle d = MakeDevice(29);
        d->SetNestedController(nested.get());
        auto image = Build(d.Get(), version);
        const std::vector<uint8_t> b = Bytes(*image);
        SCOPED_TRACE(version);
        EXPECT_EQ(DirField(b, 47), DirField(b, 50));
        EXPECT_EQ(DirField(b, 50), DirField(b, 53));
        for (int f : {48, 49, 51, 52, 54, 55}) EXPECT_EQ(DirField(b, f), 0u) << f;
        EXPECT_EQ(DirField(b, 81), 1u);
        EXPECT_EQ(DirField(b, 84), 1u);
        const uint32_t record = version == 27 ? 93 : 91;
        EXPECT_EQ(DirField(b, 83), record);
        const size_t desc = DirField(b, 82);
        // The description of the one point is followed by the section of field 65 from format 26
        // on; in format 25 it ends the image.
        EXPECT_EQ(desc + record, version >= 26 ? DirField(b, 65) : b.size());
        EXPECT_EQ(Slice(b, desc, 17), Hand().U8(0).Fixed("V", 16).Bytes());
        if (version == 25) {
            for (int f = 85; f <= 93; ++f) EXPECT_EQ(DirField(b, f), 0u) << f;
        } else {
            // With a nested controller, formats 26 and 27 fill these fields, and field 85 equals
            // the image length. Format 25 leaves 85 to 93 at 0 even though the same controller is
            // set.
            EXPECT_EQ(DirField(b, 86), 196u);
            EXPECT_EQ(DirField(b, 87), 0u);
            EXPECT_EQ(DirField(b, 85), b.size());
        }
        // Gateway header: the nested controller's name and its port 1.
        EXPECT_EQ(Slice(b, DirField(b, 77), 96), Hand().Fixed("Inner", 48).Fixed("Bus", 48).Bytes());
    }
}

}  // namespace
