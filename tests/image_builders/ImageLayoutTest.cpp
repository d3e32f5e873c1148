// Image layouts written out by hand: the empty device of each family, the block entries with their format
// bytes and NV offsets by version, history items, the usage figures and the text dump.

#include <gtest/gtest.h>

#include <cstdio>

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

// Header bytes 0..28 and the info block up to its block count.
Hand HeaderStart(uint16_t table, uint8_t entry, uint16_t history, uint16_t items, uint8_t itemSize,
                 uint16_t inputs, uint16_t rounded, uint8_t type, uint8_t byte23, uint8_t byte24) {
    // Written in this order, the fields land where the tests below read them: block table at 4,
    // history at 9, its items at 11, item size at 13, input definitions at 15, rounded size at 18,
    // type at 22. The last byte written is 24; the caller adds bytes 25 to 28, which differ by
    // family.
    Hand h;
    h.U16(0).U16(29).U16(table).U8(entry).U16(table).U16(history).U16(items).U8(itemSize).U8(0xFF);
    h.U16(inputs).U8(2).U16(rounded).U16(0).U8(type).U8(byte23).U8(byte24);
    return h;
}

void InfoNames(Hand& h) {
    // 8 + 16 + 16 + 8 = 48 bytes, so the block count that follows is at info offset 48, image byte
    // 77.
    h.U64(kStampWord).Fixed("Plant.prj", 16).Fixed("Boiler", 16).Fixed("V626", 8);
}

TEST(Pic18Layout, EmptyDeviceIsHeaderInfoAndHistorySettings) {
    DeviceHandle d = MakeDevice(20, "Boiler");
    auto image = Build(d.Get(), 28);
    ASSERT_TRUE(image);
    // The info block is 48 + 17 = 65 bytes, so the table would begin at 29 + 65 = 94. With no
    // blocks the history starts there too; its 12 bytes end the image at 106, which rounds up to
    // 128.
    Hand h = HeaderStart(94, 16, 94, 106, 43, 106, 128, 20, 28, 28);
    h.U16(106).U16(0);  // curve section at the end, empty
    InfoNames(h);
    h.U8(0).U8(0).U8(0).U16(0).Raw(std::vector<uint8_t>(8, 0)).U8(0).U16(0).U8(0);
    // History: first setting off, no items, second 10, third off, fourth 7, last byte, widths 16 and 16.
    h.U16(0).U8(0).U16(10).U16(0).U16(7).U8(0).U8(16).U8(16);
    EXPECT_BYTES_EQ(h.Bytes(), Bytes(*image));
    EXPECT_EQ(image->DataSize(), 0);
    EXPECT_EQ(image->ProgramId(), static_cast<int64_t>(kStampWord));
}

TEST(DravikLayout, EmptyDeviceIsHeaderInfoAndHistorySettings) {
    DeviceHandle d = MakeDevice(3, "Boiler");
    auto image = Build(d.Get(), 14);
    ASSERT_TRUE(image);
    // Here the info block is 48 + 13 = 61 bytes, which gives 29 + 61 = 90. The history head has no
    // last byte and no widths, so it takes 9 bytes and ends at 99.
    Hand h = HeaderStart(90, 9, 90, 99, 22, 99, 128, 3, 14, 0);
    h.U32(0);  // bytes 25..28
    InfoNames(h);
    h.U8(0).U8(0).U8(0).U8(0).Raw(std::vector<uint8_t>(8, 0)).U8(0);
    h.U16(0).U8(0).U16(10).U16(0).U16(7);
    EXPECT_BYTES_EQ(h.Bytes(), Bytes(*image));
}

TEST(Pic18Layout, NamesAreCutAtSixteenWithoutTerminator) {
    DeviceHandle d = MakeDevice(20, "A-device-name-of-20");
    auto image = Build(d.Get(), 28, "ABC");
    const std::vector<uint8_t> b = Bytes(*image);
    EXPECT_EQ(std::string(b.begin() + 37, b.begin() + 53), std::string("ABC") + std::string(13, '\0'));
    // The sixteenth character is the "f", and no zero follows it inside the field, so a reader
    // must stop at the width. A shorter name such as "ABC" is filled up with zeros.
    EXPECT_EQ(std::string(b.begin() + 53, b.begin() + 69), "A-device-name-of");
}

FncBlkDef* Analog(DeviceDef* d, const char* name, int32_t decimals) {
    // The decimals are the block's format index, which ends up in the high nibble of its entry's
    // format byte.
    auto* av = Add(d, new AVFncBlkDef(name));
    av->valueFormat.formatIndex = decimals;
    return av;
}

TEST(Pic18Layout, EntriesByVersion) {
    // The device keeps its blocks ordered by type: I (AI), A, B (AV), D (DV).
    DeviceHandle d = MakeDevice(20);
    Analog(d.Get(), "A", 5);
    auto* dv = Add(d.Get(), new DVFncBlkDef("D"));
    dv->flagC = 1;
    dv->flagE = 1;
    dv->reg = 11;
    auto* second = Analog(d.Get(), "B", 1);
    second->flagC = 1;
    second->regMode = 1;
    second->blockId = 0xA1B2C3D4;
    Add(d.Get(), new AIFncBlkDef("I"));

    struct Row {
        int32_t version;
        uint8_t formats[3];  // A, B, D
    };
    // A's index 5 is held down to 2 in version 17 (0x20) and kept from 18 on (0x50). The digital
    // mark changes from 8 to 0xF at the same version, and B's low nibble gains its 2 there.
    const Row rows[] = {{17, {0x20, 0x10, 0x80}}, {18, {0x50, 0x12, 0xF0}}, {28, {0x50, 0x12, 0xF0}}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.version);
        const std::vector<uint8_t> b = Bytes(*Build(d.Get(), r.version));
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(b[110 + 16 * i], r.formats[i]) << i;
        // NV: A 0, B 8, the digital D after the analog total; the AI keeps nothing.
        EXPECT_EQ(U16(b, 94 + 7), 0xFFFF);
        EXPECT_EQ(U16(b, 110 + 7), 0);
        EXPECT_EQ(U16(b, 126 + 7), 8);
        // Each analog block takes 8 bytes, so D starts at 2 × 8 = 16.
        EXPECT_EQ(U16(b, 142 + 7), 16);
    }
    auto image = Build(d.Get(), 28);
    const std::vector<uint8_t> b = Bytes(*image);
    // Data indexes count analog and digital blocks apart.
    EXPECT_EQ(b[110 + 2], 1);
    // The AI has analog index 0, which makes A 1 and B 2, while D starts the digital count at 0.
    EXPECT_EQ(b[126 + 2], 2);
    EXPECT_EQ(b[142 + 2], 0);
    EXPECT_EQ(U16(b, 110 + 3), 0xFFFF);
    // Registers are written counting from zero: D's 11 becomes 10. A has none and is written as
    // 0xFFFF.
    EXPECT_EQ(U16(b, 142 + 3), 10);
    // Status bits: bit 0 for B, bit 1 for D; none for A.
    EXPECT_EQ(b[110 + 9], 0xFF);
    EXPECT_EQ(b[110 + 10], 0);
    // Byte 9 says which status byte and byte 10 is the mask in it: B has byte 0 with mask 1, D has
    // mask 2. A, without a status bit, has 0xFF and mask 0.
    EXPECT_EQ(b[126 + 9], 0);
    EXPECT_EQ(b[126 + 10], 1);
    EXPECT_EQ(b[142 + 10], 2);
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 126 + 11, b.begin() + 126 + 15),
              (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    // Entry options: bit 0 when the first is off, bit 1 when the second is off.
    EXPECT_EQ(b[110 + 15], 3);
    EXPECT_EQ(b[142 + 15], 1);
    // One bit area of 4 bytes after the (empty) FX temporary area.
    EXPECT_EQ(b[29 + 64], 4);
    // The word at info offset 62 is where the bit area begins, so adding the area's 4 bytes gives
    // the whole data size.
    EXPECT_EQ(image->DataSize(), U16(b, 29 + 62) + 4);
    float u[kUsageFigures] = {};
    image->GetUsage(u);
    // D begins at 16 and takes 5 bytes, so 21 of the 968 NV bytes are used, about 2.2 percent.
    EXPECT_FLOAT_EQ(u[kUsageNv], (16.0f + 5.0f) * 100.0f / 968.0f);
}

TEST(Pic18Layout, NvRuleChangesAtVersion21) {
    // A block whose type is settable but which is not (an FX block without its settable byte).
    DeviceHandle d = MakeDevice(20);
    auto* fx = Add(d.Get(), new FXFncBlkDef("F"));
    fx->SetFormula("1");
    EXPECT_EQ(U16(Bytes(*Build(d.Get(), 20)), 94 + 7), 0);
    // In version 20 the type alone earns the FX block an NV place. From 21 the block's own
    // settable byte decides, so the offset is 0xFFFF until that byte is set below.
    EXPECT_EQ(U16(Bytes(*Build(d.Get(), 21)), 94 + 7), 0xFFFF);
    fx->settable = 1;
    EXPECT_EQ(U16(Bytes(*Build(d.Get(), 21)), 94 + 7), 0);
}

TEST(DravikLayout, EntriesAndNvByTypeFlag) {
    // In block order: AI (no NV by type), AV, DV, FX: analog, digital, analog.
    DeviceHandle d = MakeDevice(3);
    Analog(d.Get(), "A", 3);
    auto* dv = Add(d.Get(), new DVFncBlkDef("D"));
    dv->flagA = 1;
    auto* fx = Add(d.Get(), new FXFncBlkDef("F"));
    fx->SetFormula("1");
    Add(d.Get(), new AIFncBlkDef("I"))->valueFormat.formatIndex = 0;
    const std::vector<uint8_t> b = Bytes(*Build(d.Get(), 14));
    // The AV's index 3 is held down to 2, hence 0x20. The DV has the digital mark 0x80 and flagA
    // in bit 0.
    const uint8_t formats[] = {0x00, 0x20, 0x81, 0x00};
    // Offsets run in block order here, with no separate digital part: the AV takes 4 bytes, the DV
    // 1, so the FX block gets 5. It has a place by its type, though it was never made settable.
    const uint16_t nv[] = {0xFFFF, 0, 4, 5};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b[90 + 9 * i], formats[i]);
        EXPECT_EQ(U16(b, 90 + 9 * i + 7), nv[i]);
    }
}

TEST(ImageUsage, AnalogBlocksPastTheCapacity) {
    for (int32_t hwType : {20, 16, 3}) {
        SCOPED_TRACE(hwType);
        DeviceHandle d = MakeDevice(hwType);
        for (int i = 0; i < 121; ++i) Analog(d.Get(), ("A" + std::to_string(i)).c_str(), 0);
        auto image = Build(d.Get(), hwType == 20 ? 28 : 13);
        const std::vector<uint8_t> b = Bytes(*image);
        // The count in the image stops at the capacity, 60 for type 3 and 120 for the others. The
        // true 121 is left only in AnalogBlockCount and the usage figure, 121 × 100 / 120 =
        // 100.83, which is how a user learns that the device does not fit.
        EXPECT_EQ(b[29 + 50], hwType == 3 ? 60 : 120);
        EXPECT_EQ(image->AnalogBlockCount(), 121);
        if (hwType != 3) {
            EXPECT_NEAR(Usage(*image)[kUsageAnalog], 100.83f, 0.005f);
        }
    }
}

TEST(ImageUsage, DravikCapacitiesByVersionAndType) {
    struct Row {
        int32_t hwType, version, digital, program;
    };
    // Type 3 appears with several versions to show the steps by version: digital room 32 in
    // version 6, 96 in 7 and 10, 128 in 12; program room 3584 in 6 and 7, 5632 in 10 and 12. Types
    // 8, 17 and 21 have a program room of their own.
    const Row rows[] = {{3, 10, 96, 5632},   {3, 6, 32, 3584},     {3, 12, 128, 5632},  {8, 13, 128, 5120},
                        {17, 14, 128, 4608}, {21, 14, 128, 16384}, {40, 14, 128, 5632}, {3, 7, 96, 3584}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.hwType << " v" << r.version);
        DeviceHandle d = MakeDevice(r.hwType);
        Add(d.Get(), new DVFncBlkDef("D"));
        auto image = Build(d.Get(), r.version);
        const std::vector<float> u = Usage(*image);
        EXPECT_FLOAT_EQ(u[kUsageDigital], 100.0f / static_cast<float>(r.digital));
        EXPECT_FLOAT_EQ(u[kUsageProgram],
                        static_cast<float>(image->Size()) * 100.0f / static_cast<float>(r.program));
        // The NV figure stays 0 in these images, even though a digital value block does get an NV
        // offset in this family.
        EXPECT_EQ(u[kUsageNv], 0.0f);
    }
}

TEST(ImageUsage, SnapshotSampleMemoryCountsWithTheRoundedImage) {
    DeviceHandle d = MakeDevice(20);
    // Enough value blocks for an image between 256 and 384 bytes.
    for (int i = 0; i < 8; ++i) Analog(d.Get(), ("A" + std::to_string(i)).c_str(), 0);
    auto image = Build(d.Get(), 28);
    ASSERT_GT(image->Size(), 256);
    ASSERT_LE(image->Size(), 384);
    EXPECT_EQ(U16(Bytes(*image), 18), 384);
    // Without a snapshot block the exact size counts, not the 384 it rounds up to.
    EXPECT_FLOAT_EQ(Usage(*image)[kUsageProgram], static_cast<float>(image->Size()) * 100.0f / 16384.0f);

    auto* snp = Add(d.Get(), new SNPFncBlkDef("S"));
    snp->count = 100;
    MutableNameList* names = CreateMutableNameList();
    for (const char* n : {"A0", "A1", "A2"}) names->Add(n);
    snp->points = RefHolder<NameList>(names);
    auto withSnp = Build(d.Get(), 28);
    const std::vector<uint8_t> b = Bytes(*withSnp);
    EXPECT_EQ(U16(b, 20), 1200);  // (3 names + 3) x 100 samples x 2
    EXPECT_EQ(U16(b, 18), 384);
    // With samples the rounded size counts, because the sample memory comes on top of it: 1584 of
    // 16384 bytes, about 9.7 percent.
    EXPECT_FLOAT_EQ(Usage(*withSnp)[kUsageProgram], (384.0f + 1200.0f) * 100.0f / 16384.0f);
}

TEST(Pic18Layout, HistoryItemsByVersion) {
    DeviceHandle d = MakeDevice(20);
    auto* a = Analog(d.Get(), "Temp", 1);
    CopyText(a->valueFormat.units, " F ");
    a->valueFormat.min = -1e37f;
    a->valueFormat.max = 80.0f;
    auto& points = d->GetHistorySettings()->points;
    auto item = MakeRef<DeviceHistoryPoint>();
    // The item finds the block "Temp" although the case differs.
    CopyText(item->blockName, "TEMP");
    CopyText(item->secondText, "Supply");
    item->optionA = 1;
    item->optionD = 1;
    item->optionE = 1;
    points.push_back(item);
    auto missing = MakeRef<DeviceHistoryPoint>();
    CopyText(missing->blockName, "Nothing");
    points.push_back(missing);

    const std::vector<uint8_t> v25 = Bytes(*Build(d.Get(), 25));
    const size_t s25 = U16(v25, 9);
    EXPECT_EQ(v25[s25 + 2], 1);  // the item without a block is skipped
    EXPECT_EQ(U16(v25, 11), s25 + 10);
    // 1 + 8 + 1 + 4 + 4 + 4 = 22: a byte, the label, the flags, the units and two limits. The
    // lower limit of -1e37 is written as -9999.
    EXPECT_EQ(v25[13], 22);
    Hand e25;
    // Flags: first (bit 0), third (bit 4), fourth with units "F" after trimming: bit 3 (the units
    // are " F ", not exactly "F").
    e25.U8(0).Fixed("Supply  ", 8).U8(0x01 | 0x10 | 0x04).Raw("   F", 4).F32(-9999.0f).F32(80.0f);
    EXPECT_BYTES_EQ(e25.Bytes(), std::vector<uint8_t>(v25.begin() + static_cast<long>(s25 + 10),
                                                      v25.begin() + static_cast<long>(s25 + 32)));

    CopyText(a->valueFormat.units, "F");
    const std::vector<uint8_t> v28 = Bytes(*Build(d.Get(), 28));
    const size_t s28 = U16(v28, 9);
    // Label and units are now 16 wide each; the other 11 bytes are two single bytes, the two
    // limits and a last byte.
    EXPECT_EQ(v28[13], 16 + 16 + 11);
    // The history head is 12 bytes here and was 10 in version 25.
    EXPECT_EQ(U16(v28, 11), s28 + 12);
    Hand e28;
    // The units are exactly "F" in this build and the flag is 0x08, where " F " in the version 25
    // build gave 0x04.
    e28.U8(0).U8(0x01 | 0x10 | 0x08).F32(-9999.0f).F32(80.0f);
    e28.Raw("Supply          ", 16).Raw("F               ", 16).U8(0);
    EXPECT_BYTES_EQ(e28.Bytes(), std::vector<uint8_t>(v28.begin() + static_cast<long>(s28 + 12),
                                                      v28.begin() + static_cast<long>(s28 + 12 + 43)));
}

TEST(DravikLayout, HistoryLabelsAndUnits) {
    struct Row {
        int32_t hwType;
        const char* units;
        std::vector<uint8_t> label;
        const char* unitsLabel;
    };
    const std::vector<uint8_t> sevenSegment = {0xC0, 0xC8, 0xFF, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> text = {'O', 'N', ' ', ' ', ' ', ' ', ' ', ' '};
    // Types 3 and 8 are both Dravik, so the form of the label goes by hardware type and not by
    // family. Units of four characters fill their field, a single "F" goes to its second place,
    // and empty units become four blanks.
    const Row rows[] = {
        {3, "degC", sevenSegment, "degC"}, {8, "F", text, " F  "}, {3, "", sevenSegment, "    "}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hwType);
        DeviceHandle d = MakeDevice(r.hwType);
        auto* a = Analog(d.Get(), "T", 0);
        CopyText(a->valueFormat.units, r.units);
        a->valueFormat.min = -1e37f;
        auto item = MakeRef<DeviceHistoryPoint>();
        CopyText(item->blockName, "T");
        CopyText(item->secondText, "ON");
        item->optionB = 1;
        d->GetHistorySettings()->points.push_back(item);
        const std::vector<uint8_t> b = Bytes(*Build(d.Get(), 14));
        const size_t items = U16(b, 11);
        Hand e;
        // The lower limit of -1e37 is written as 1 here, not as the -9999 of a PIC18 image. The
        // upper limit was never set and is written as 100.
        e.U8(0).Raw(r.label).U8(0x02).Raw(r.unitsLabel, 4).F32(1.0f).F32(100.0f);
        EXPECT_BYTES_EQ(e.Bytes(), std::vector<uint8_t>(b.begin() + static_cast<long>(items),
                                                        b.begin() + static_cast<long>(items + 22)));
    }
}

TEST(ImageDump, TwoBlockDeviceAsText) {
    DeviceHandle d = MakeDevice(20, "Boiler");
    auto* di = Add(d.Get(), new DIFncBlkDef("Pump", 3));
    di->reg = 5;
    Analog(d.Get(), "Set", 1);
    auto image = Build(d.Get(), 28);
    const std::string dump = DumpText(*image);
    // The dump shows image offset 0 as address E000, with the same address in decimal plus one:
    // the info block at 29 is E01D, or 57374. Zero bytes of a name appear as "~".
    const std::string expected =
        "Program V3\n"
        "E000(57345) [ 00 00 ] \n"
        "E01D(57374) [ 88 77 66 55 44 33 22 11 ] Program ID\n"
        "E025(57382) [ 50 6C 61 6E 74 2E 70 72 6A 00 00 00 00 00 00 00 ] Project Name:Plant.prj~~~~~~~ \n"
        "E035(57398) [ 42 6F 69 6C 65 72 00 00 00 00 00 00 00 00 00 00 ] Dev Name:Boiler~~~~~~~~~~ \n"
        "E045(57414) [ 56 36 32 36 00 00 00 00 ] Software Version:V626~~~~ \n"
        "E04D(57422) [ 02 ] Number of blocks:2\n"
        "E04E(57423) [ 04 ] Number of digital data bytes:4\n"
        "E04F(57424) [ 01 ] Number of analog data words:1\n"
        "\nblk info table & defs\n"
        "                                    fmt,type,dix,nvix,mbaddr,coffset,name,type\n"
        "E05E(57439) [ F0 03 00 04 00 00 00 FF FF FF 00 " +
        std::string() + "";
    // The block ids are drawn by the model: compare up to them, then the rest of each line.
    ASSERT_EQ(dump.substr(0, expected.size()), expected);
    const std::vector<uint8_t> b = Bytes(*image);
    char line1[160], line2[160];
    // The text gives the NV offset before the register, while the entry's bytes hold the register
    // at 3, the data offset at 5 and the NV offset at 7. So 65535,0004 in the text is 04 00 00 00
    // FF FF in the bytes.
    std::snprintf(line1, sizeof line1, "%02X %02X %02X %02X 03 ] F0,3,00,65535,0004,0000 (Pump):DI\n",
                  b[94 + 11], b[94 + 12], b[94 + 13], b[94 + 14]);
    std::snprintf(line2, sizeof line2,
                  "E06E(57455) [ 10 05 00 FF FF 04 00 00 00 FF 00 %02X %02X %02X %02X 03 ] "
                  "10,5,00,00,65535,0004 (Set):AV\n",
                  b[110 + 11], b[110 + 12], b[110 + 13], b[110 + 14]);
    const std::string rest = std::string(line1) + line2 + "\nInput Def table\nport, blk\n11, 0\n\n";
    // The ASSERT above also guards this substr, which throws if the dump is shorter than the start
    // position.
    EXPECT_EQ(dump.substr(expected.size()), rest);
}

}  // namespace

namespace {

TEST(ImageDump, DravikEntriesAreNineBytesAndItsInputCountIsAtInfo60) {
    DeviceHandle d = MakeDevice(3, "Boiler");
    Add(d.Get(), new DIFncBlkDef("Pump", -2));
    auto image = Build(d.Get(), 14);
    const std::string dump = DumpText(*image);
    // The entry ends with its NV offset, FF FF; the status bytes, block id and options of a PIC18
    // entry have no place in it.
    EXPECT_NE(dump.find("E05A(57435) [ 80 03 00 FF FF 00 00 FF FF ] 80,3,00,65535,65535,0000 (Pump):DI\n"),
              std::string::npos)
        << dump;
    // The dump lists the entry only if it takes the input count from info offset 60; a PIC18 image
    // has it at 61.
    EXPECT_NE(dump.find("port, blk\n2, 0\n\n"), std::string::npos) << dump;
}

}  // namespace
