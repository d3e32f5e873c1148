// DEV32 usage figures against their capacities, the over-capacity cases that must never overrun the
// image, and the dump text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"
#include "tools/tools_src/NameList.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

// Fills the list with equal names, since the tests here depend on how many there are and not on
// their text. The storage expected for the block is (2 * names + 6) * count bytes.
SNPFncBlkDef* Snapshot(DeviceDef* d, const char* name, int names, uint32_t count) {
    auto* s = Add(d, new SNPFncBlkDef(name));
    MutableNameList* list = CreateMutableNameList();
    for (int i = 0; i < names; ++i) list->Add("X");
    s->points = RefHolder<NameList>(list);
    s->count = count;
    return s;
}

TEST(Dev32Usage, FiguresAgainstBothCapacities) {
    DeviceHandle d = MakeDevice(29);
    for (int i = 0; i < 130; ++i) Add(d.Get(), new AVFncBlkDef(("A" + std::to_string(i)).c_str()));
    FixStamps(d.Get());
    // Constructed directly, the image is measured against 128 analog values, so 130 give 130 / 128
    // = 101.5625 percent. The image from Build is measured against 1000, and the same device gives
    // 13 percent.
    DEV32ProgImpl small("p", d.Get(), 27, 0, nullptr, "", 0);
    std::vector<float> u(kUsageFigures, 0.0f);
    small.GetUsage(u.data());
    EXPECT_FLOAT_EQ(u[kUsageAnalog], 101.5625f);
    auto large = Build(d.Get(), 27);
    u = Usage(*large);
    EXPECT_FLOAT_EQ(u[kUsageAnalog], 13.0f);
    EXPECT_FLOAT_EQ(u[kUsageProgram], static_cast<float>(large->Size()) * 100.0f / 262144.0f);
    // 130 analog NV values: p(4 * 130) = 9 pages twice, plus 3: W = 21 * 16.
    EXPECT_FLOAT_EQ(u[kUsageNv], 4.0f * 21 * 16 * 100.0f / 32768.0f);
    EXPECT_EQ(u[kUsageData], 0.0f);

    DeviceHandle empty = MakeDevice(29);
    u = Usage(*Build(empty.Get(), 27));
    // Without blocks the formula above keeps only its constant part: W = 3 * 16 = 48, and 4 * 48 =
    // 192 of 32768 bytes.
    EXPECT_FLOAT_EQ(u[kUsageNv], 0.5859375f);
    EXPECT_EQ(u[kUsageDev32], 0.0f);
}

TEST(Dev32Usage, SnapshotStorageCountsWithTheRoundedImage) {
    DeviceHandle d = MakeDevice(29);
    Snapshot(d.Get(), "S", 2, 10);  // (2 * 2 + 6) * 10 = 100 bytes
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    EXPECT_EQ(DirField(b, 11), 100u);
    // The integer division rounds the image up to a multiple of 128 before the storage is added:
    // 1000 bytes would count as 1024 + 100 = 1124.
    const float program = static_cast<float>((b.size() + 127) / 128 * 128 + 100);
    EXPECT_FLOAT_EQ(Usage(*image)[kUsageProgram], program * 100.0f / 262144.0f);
}

TEST(Dev32Usage, NetworkResources) {
    DeviceHandle d = MakeDevice(29);
    auto* wv = Add(d.Get(), new WVFncBlkDef("W"));
    CopyText(wv->location, "Oslo");
    auto* wv2 = Add(d.Get(), new WFVFncBlkDef("W2"));
    CopyText(wv2->location, "Oslo");
    Add(d.Get(), new EMFncBlkDef("M"));
    auto image = Build(d.Get(), 27);
    // Both weather blocks name the same place and share one 64-byte entry, so with the mail block
    // the figure is 2, not 3.
    EXPECT_EQ(Usage(*image)[kUsageDev32], 2.0f);
    const std::vector<uint8_t> b = Bytes(*image);
    EXPECT_EQ(DirField(b, 42), 1u);
    EXPECT_EQ(DirField(b, 43), 64u);
    EXPECT_EQ(Slice(b, DirField(b, 41), 64), Hand().Fixed("Oslo", 64).Bytes());
    EXPECT_EQ(DirField(b, 45), 1u);
}

// Figures before kUsageDev32 are percentages, while kUsageDev32 itself is a plain count with a
// limit of 5. Both comparisons are strict: exactly 100 percent or exactly 5 resources still fits.
bool OverCapacity(ovHwProg& image) {
    const std::vector<float> u = Usage(image);
    for (int i = 0; i < kUsageDev32; ++i)
        if (u[static_cast<size_t>(i)] > 100.0f) return true;
    return u[kUsageDev32] > 5.0f;
}

TEST(Dev32Usage, DevicesThatDoNotFitAreOverCapacityWithoutAnOverrun) {
    {
        // Storage past the 16-bit field.
        DeviceHandle d = MakeDevice(29);
        Snapshot(d.Get(), "S", 3, 6000);  // 12 * 6000 = 72000
        auto image = Build(d.Get(), 27);
        EXPECT_TRUE(OverCapacity(*image));
        // The directory field keeps only the low 16 bits, 72000 - 65536 = 6464, which looks like a
        // small amount. The excess therefore has to show in the usage figures.
        EXPECT_EQ(DirField(Bytes(*image), 11), 72000u & 0xFFFF);
    }
    {
        // Thousands of value segments in mails: far past the 262144-byte image.
        DeviceHandle d = MakeDevice(29);
        // The loop stops at 3998 characters, which is 1999 value segments for each message.
        std::string message;
        while (message.size() + 2 < 4000) message += "%a";
        for (int i = 0; i < 3; ++i) {
            auto* em = Add(d.Get(), new EMFncBlkDef(("M" + std::to_string(i)).c_str()));
            CopyText(em->message, message.c_str());
        }
        auto image = Build(d.Get(), 27);
        EXPECT_TRUE(OverCapacity(*image));
        // The size ends exactly at the capacity, so the excess can be seen only in the usage
        // figures, not in Size().
        EXPECT_EQ(image->Size(), 262144);
    }
    {
        // A huge snapshot name list fills the image and stops at its end.
        DeviceHandle d = MakeDevice(29);
        // By the storage formula this takes 2 * 140000 + 6 = 280006 bytes, more than the
        // 262144-byte capacity even before the names are written.
        Snapshot(d.Get(), "S", 140000, 1);
        auto image = Build(d.Get(), 27);
        EXPECT_TRUE(OverCapacity(*image));
        EXPECT_LE(image->Size(), 262144);
    }
}

TEST(Dev32Dump, TwoBlockDeviceAsText) {
    DeviceHandle d = MakeDevice(29, "Boiler");
    auto* di = Add(d.Get(), new DIFncBlkDef("Pump", 3));
    // The dump shows the register less 1: 5 appears as mbaddr 0004, and register 1 of "Set" as
    // 0000.
    di->reg = 5;
    di->blockId = 0x11;
    auto* av = Add(d.Get(), new AVFncBlkDef("Set"));
    av->reg = 1;
    av->blockId = 0x22;
    // The expected text lists the blocks in index order, and the input table refers to "Pump" by
    // index 0, so a different order would invalidate the whole text.
    ASSERT_EQ(d->IndexOfBlockByName("Pump"), 0);
    auto image = Build(d.Get(), 27);
    const std::string dump = DumpText(*image);
    // Pads a four-byte name start to the 32-byte name field. With the 29 bytes after it an entry
    // takes 61 bytes, the distance from E1C9 to E206.
    const std::string zeros28 =
        " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
    // Each address is printed in hex and then in decimal plus one: E000 is 57344 and appears as
    // 57345. Zero bytes in the header texts are printed as "~". The coffset of "Set" is 0006
    // because the data of "Pump" takes the first 6 bytes.
    const std::string expected =
        "Program V3\n"
        "E000(57345) [ 00 00 ] \n"
        "E17A(57723) [ 88 77 66 55 44 33 22 11 ] Program ID\n"
        "E182(57731) [ 50 6C 61 6E 74 2E 70 72 6A 00 00 00 00 00 00 00 ] Project Name:Plant.prj~~~~~~~ \n"
        "E192(57747) [ 42 6F 69 6C 65 72 00 00 00 00 00 00 00 00 00 00 ] Dev Name:Boiler~~~~~~~~~~ \n"
        "E1A2(57763) [ 56 36 32 36 00 00 00 00 ] Software Version:V626~~~~ \n"
        "E1AA(57771) [ 02 00 ] Number of blocks:2\n"
        "E1B2(57779) [ 04 00 ] Number of digital data bytes:4\n"
        "E1B4(57781) [ 01 00 ] Number of analog data words:1\n"
        "\nblk info table & defs\n"
        "                                    fmt,type,dix,nvix,mbaddr,coffset,name,type\n"
        "E1C9(57802) [ 50 75 6D 70" +
        zeros28 +
        " F0 03 00 00 04 00 00 00 00 00 FF FF 00 00 FF FF 00 00 00 00 00 00 FF 00 11 00 00 00 03 ] "
        "F0,3,00,65535,0004,0000 (Pump):DI\n"
        "E206(57863) [ 53 65 74 00" +
        zeros28 +
        " 00 05 00 00 00 00 06 00 00 00 00 00 00 00 FF FF 00 00 00 00 00 00 FF 00 22 00 00 00 03 ] "
        "00,5,00,00,0000,0006 (Set):AV\n"
        "\nInput Def table\nport, blk\n11, 0\n\n";
    EXPECT_EQ(dump, expected);
}

}  // namespace
