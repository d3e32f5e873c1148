// Remote references resolved against real sibling devices on one comm channel: the scan reference of a
// block of another device, the controller device's blocks, register targets, and the SCAN block's list.

#include <gtest/gtest.h>

#include "image_builders/DravikProgImpl.h"
#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

template <typename T>
T* Remote(DeviceDef* d, T* block, const char* comm, int32_t address, const char* target) {
    Add(d, block);
    CopyText(block->remote.comm, comm);
    block->remote.device = address;
    CopyText(block->remote.block, target);
    return block;
}

// Device 1 reads blocks of device 2 and of the controller's IO device; device 2 reads one of device 1
// back (the look-up images do not follow it); device 3 writes a register of device 4.
class RemoteReferences : public ::testing::Test {
protected:
    void Make(int32_t hwType) {
        DeviceHandle one = MakeDevice(hwType, "One", 1);
        DeviceHandle two = MakeDevice(hwType, "Two", 2);
        DeviceHandle three = MakeDevice(hwType, "Three", 3);
        Remote(one.Get(), new RAVFncBlkDef("R1"), "Line1", 2, "t");
        auto* reg = Remote(one.Get(), new RAVFncBlkDef("R3"), "Line1", 5, "");
        reg->remote.sourceKind = 1;
        reg->remote.mbRegister = 10;
        Remote(one.Get(), new RAVFncBlkDef("R4"), "InternalComm", 247, "");
        Remote(one.Get(), new RDVFncBlkDef("R2"), "Line1", 2, "Q");
        auto* scan = Add(one.Get(), new SCANFncBlkDef("S"));
        scan->input1 = scan->input2 = scan->input3 = BlockInputRef("", 0, 0);

        Remote(two.Get(), new RAVFncBlkDef("Back"), "Line1", 1, "R1");
        Add(two.Get(), new AVFncBlkDef("X"));
        // Fifteen decimals put 0xF0 in the format byte, the mark of a digital block in the PIC18 table.
        Add(two.Get(), new AVFncBlkDef("T"))->valueFormat.formatIndex = 15;
        Add(two.Get(), new DVFncBlkDef("Q"));

        auto* write = Add(three.Get(), new WAVFncBlkDef("W"));
        write->remote.sourceKind = 1;
        write->remote.device = 4;
        write->remote.function = 6;
        write->remote.mbRegister = 100;

        controller = MakeController({one, two, three});
        device = one.Get();
        DeviceDef* io = device->GetInternalDevice();
        ASSERT_TRUE(io);
        BlockHandle first;
        io->BlockAt(&first, 0);
        ASSERT_TRUE(first);
        ioBlockId = first->blockId;
        CopyText(static_cast<RAVFncBlkDef*>(BlockAt(device, 2))->remote.block, first->GetName());
    }
    static FncBlkDef* BlockAt(DeviceDef* d, int32_t i) {
        BlockHandle b;
        d->BlockAt(&b, i);
        return b.Get();
    }

    std::unique_ptr<ControllerDef> controller;
    DeviceDef* device = nullptr;
    uint32_t ioBlockId = 0;
};

const std::vector<uint8_t> kTail = Hand().F32(10).U8(0).U8(0xFF).F32(0).U8(0).U8(0xFF).Bytes();

std::vector<uint8_t> RemoteRun(std::vector<uint8_t> reference, uint32_t dataOffset, bool pic) {
    std::vector<uint8_t> r = std::move(reference);
    r.insert(r.end(), kTail.begin(), kTail.end());
    r.push_back(static_cast<uint8_t>(dataOffset));
    if (pic) r.push_back(0);
    return r;
}

TEST_F(RemoteReferences, Pic18) {
    Make(20);
    auto image = Build(device, 28);
    ASSERT_TRUE(image);
    // Blocks in order (by type): R1, R3, R4 (RAV), R2 (RDV), S (SCAN). Device 2: X, T (AV), Q (DV), Back.
    // T: analog index 1 after 4 digital bytes: page 5, offset 8, taken as analog although its format
    // byte reads 0xF0.
    EXPECT_BYTES_EQ(RemoteRun({5, 2, 8, 0, 0}, 0, true), BlockRun(*image, 0));
    EXPECT_BYTES_EQ(RemoteRun({3, 5, 9, 0, 0}, 7, true), BlockRun(*image, 1));
    const uint16_t shortId = static_cast<uint16_t>((ioBlockId >> 16) + ioBlockId);
    EXPECT_BYTES_EQ(
        RemoteRun({6, 247, static_cast<uint8_t>(shortId), static_cast<uint8_t>(shortId >> 8), 0}, 14, true),
        BlockRun(*image, 2));
    // Q: digital index 0: page 5, offset 0, mask 1 in the high byte.
    EXPECT_BYTES_EQ(RemoteRun({5, 2, 0, 1, 0}, 21, true), BlockRun(*image, 3));
    // SCAN: the comm reads device 1 (for device 2's Back) and device 2 on page 5, once for both of its
    // blocks; device 3 writes register 100 of device 4.
    Hand scan;
    for (int i = 0; i < 3; ++i) scan.F32(0).U8(0).U8(0xFF);
    scan.U8(3).U16(28).U8(1).U8(5).U16(0).U8(2).U8(5).U16(0).U8(4).U8(6).U16(99);
    EXPECT_BYTES_EQ(scan.Bytes(), BlockRun(*image, 4));
}

// A register number keeps 32 bits in the project and a request 16: a number past the field, also at the
// ends of the 32 bits (a changed byte gives them), is refused by the build with the block and the value
// named, never cut, and no builder overflows a signed number on the way.
TEST_F(RemoteReferences, RegisterNumbersPastSixteenBitsAreRefusedNamed) {
    for (const int32_t hwType : {20, 29}) {
        for (const uint32_t number : {0x80000000u, 0xFFFFFFFFu, 65537u}) {
            SCOPED_TRACE(std::to_string(hwType) + " " + std::to_string(number));
            Make(hwType);
            CommDef* line = controller->CommAt(controller->IndexOfComm("Line1"));
            DeviceDef* three = line->DeviceAt(line->IndexOfDeviceByAddress(3));
            static_cast<WAVFncBlkDef*>(BlockAt(three, 0))->remote.mbRegister = number;
            const std::string says = "Block \"W\": its source names the register " + std::to_string(number) +
                                     ", which the image keeps in 16 bits (0 to 65536)";
            for (DeviceDef* d : {device, three}) {
                FixStamps(d);
                std::string error;
                std::unique_ptr<ovHwProg> image(
                    CreateHwProg("Plant.prj", d, hwType == 20 ? 28 : 27, nullptr, &error));
                EXPECT_FALSE(image);
                EXPECT_NE(error.find(says), std::string::npos) << error;
            }
        }
    }
}

TEST_F(RemoteReferences, DravikVersion14) {
    Make(3);
    auto image = Build(device, 14);
    ASSERT_TRUE(image);
    EXPECT_BYTES_EQ(RemoteRun({5, 2, 8, 0, 0}, 0, false), BlockRun(*image, 0));
    EXPECT_BYTES_EQ(RemoteRun({3, 5, 9, 0, 0}, 7, false), BlockRun(*image, 1));
    // Version 14 names the controller device by address 0 only.
    EXPECT_BYTES_EQ(RemoteRun({0, 247, 0, 0, 0}, 14, false), BlockRun(*image, 2));
    EXPECT_BYTES_EQ(RemoteRun({5, 2, 0, 1, 0}, 21, false), BlockRun(*image, 3));
}

TEST_F(RemoteReferences, DravikVersion13) {
    Make(3);
    auto image = Build(device, 13);
    ASSERT_TRUE(image);
    // Device address, u16 0, base (digital data bytes for an analog block), data index.
    EXPECT_BYTES_EQ(RemoteRun({2, 0, 0, 4, 1}, 0, false), BlockRun(*image, 0));
    EXPECT_BYTES_EQ(RemoteRun({5, 10, 0, 0, 3}, 7, false), BlockRun(*image, 1));
    EXPECT_BYTES_EQ(RemoteRun({0, 0, 0, 0, 0}, 14, false), BlockRun(*image, 2));
    EXPECT_BYTES_EQ(RemoteRun({2, 0, 0, 0, 0}, 21, false), BlockRun(*image, 3));
    // SCAN entries pair the address with page 0 before version 14.
    Hand scan;
    for (int i = 0; i < 3; ++i) scan.F32(0).U8(0).U8(0xFF);
    scan.U8(3).U8(28).U8(1).U8(0).U16(0).U8(2).U8(0).U16(0).U8(4).U8(6).U16(99);
    EXPECT_BYTES_EQ(scan.Bytes(), BlockRun(*image, 4));
}

TEST_F(RemoteReferences, LookUpImagesResolveNothing) {
    Make(3);
    DravikProgImpl_3 owner("p", device, 13, 1, 0);
    std::unique_ptr<ovHwProg> lookUp(owner.Clone(device));
    ASSERT_TRUE(lookUp);
    BlockInfo info;
    info.index = 77;
    ASSERT_TRUE(lookUp->GetBlockInfo(&info, 3));
    EXPECT_EQ(info.index, 0);
    EXPECT_EQ(info.isDigital, 1);
    EXPECT_EQ(info.analogBase, 0);
    // Outside the table the outputs stay as they were.
    BlockInfo untouched{9, 8, 7};
    EXPECT_FALSE(lookUp->GetBlockInfo(&untouched, 5));
    EXPECT_FALSE(lookUp->GetBlockInfo(&untouched, -1));
    EXPECT_EQ(untouched.index, 9);
    EXPECT_EQ(untouched.analogBase, 8);
    EXPECT_EQ(untouched.isDigital, 7);
    auto* nested = static_cast<DravikProgImpl_3*>(lookUp.get());
    EXPECT_BYTES_EQ(RemoteRun({2, 0, 0, 0, 0xFF}, 0, false), BlockRun(*nested, 0));
    Hand scan;
    for (int i = 0; i < 3; ++i) scan.F32(0).U8(0).U8(0xFF);
    scan.U8(0).U8(28);
    EXPECT_BYTES_EQ(scan.Bytes(), BlockRun(*nested, 4));
}

}  // namespace
