// The filter byte of an analog input in every family: the integer part of its constant, doubled in the
// PIC18 and DEV32 images and cut to 6 bits in the Dravik image, exact over the whole range of a stored
// number; the no-value mark filters nothing.

#include <gtest/gtest.h>

#include <cmath>

#include "project_model/IOBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"

using namespace imagetest;

namespace {

TEST(AnalogInputFilter, IntegerPartOfTheConstantInEveryFamily) {
    struct Case {
        double constant;
        uint8_t doubled;  // PIC18 and DEV32
        uint8_t dravik;
    };
    const Case cases[] = {
        {-1e37, 0, 0},        {-1e36, 0, 0},        {3.9, 6, 3},
        {-3.9, 0xFA, 0x3D},   {1500000001.0, 2, 1}, {-1500000001.0, 0xFE, 0x3F},
        {3000000001.0, 2, 1}, {5e9, 0, 0},          {1e20, 0, 0},
        {-1e30, 0, 0},        {std::nan(""), 0, 0},
    };
    struct Family {
        int32_t hwType, version;
        size_t at;  // of the filter byte in the block's data
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constant);
        for (const Family f : {Family{20, 28, 10}, Family{8, 14, 10}, Family{29, 27, 10}}) {
            DeviceHandle d = MakeDevice(f.hwType);
            auto* ai = Add(d.Get(), new AIFncBlkDef("T", 3, 0));
            SetSource(ai->input, "", c.constant, 0);
            auto image = Build(d.Get(), f.version);
            ASSERT_TRUE(image);
            const std::vector<uint8_t> data =
                f.hwType == 29 ? Dev32Record(Bytes(*image), 0) : BlockRun(*image, 0);
            EXPECT_EQ(data.at(f.at), f.hwType == 8 ? c.dravik : c.doubled) << "hardware type " << f.hwType;
        }
    }
}

}  // namespace
