// The filter byte of an analog input in every family: the integer part of its constant, doubled in the
// PIC18 and DEV32 images and in six bits of the Dravik image; the no-value mark filters nothing, and a
// constant whose integer part the byte cannot hold is refused, never cut (the Dravik image keeps the
// constant of a connected input too).

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"

using namespace imagetest;

namespace {

struct Family {
    int32_t hwType, version;
};
const Family kPic18{20, 28}, kDravik{8, 14}, kDev32{29, 27};

// The filter byte of analog input "T" (nullopt when the build is refused, with `error` set).
std::optional<uint8_t> FilterByte(Family f, double constant, uint8_t connected, std::string* error) {
    DeviceHandle d = MakeDevice(f.hwType);
    Add(d.Get(), new AVFncBlkDef("S"));
    auto* ai = Add(d.Get(), new AIFncBlkDef("T", 3, 0));
    SetSource(ai->input, connected ? "S" : "", constant, connected);
    FixStamps(d.Get());
    std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", d.Get(), f.version, nullptr, error));
    if (!image) return std::nullopt;
    const size_t at = static_cast<size_t>(d->IndexOfBlockByName("T"));
    const std::vector<uint8_t> data =
        f.hwType == kDev32.hwType ? Dev32Record(Bytes(*image), at) : BlockRun(*image, at);
    return data.at(10);
}

TEST(AnalogInputFilter, IntegerPartOfTheConstantInEveryFamilyOrRefused) {
    constexpr int kRefused = -1;
    struct Case {
        double constant;
        int doubled;  // PIC18 and DEV32
        int dravik;
    };
    const Case cases[] = {
        {-1e37, 0, 0},
        {-1e36, 0, 0},
        // Not a number: a constant the PIC18 and DEV32 images also keep as a real, which refuses it.
        {std::nan(""), kRefused, 0},
        {-0.9, 0, 0},
        {3.9, 6, 3},
        {63.9, 126, 63},
        {64.0, 128, kRefused},
        {127.9, 254, kRefused},
        {128.0, kRefused, kRefused},
        {-1.0, kRefused, kRefused},
        {-125.0, kRefused, kRefused},
        {1500000001.0, kRefused, kRefused},
        {5e9, kRefused, kRefused},
        {-1e30, kRefused, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.constant);
        for (const Family f : {kPic18, kDravik, kDev32}) {
            std::string error;
            const std::optional<uint8_t> filter = FilterByte(f, c.constant, 0, &error);
            const int expected = f.hwType == kDravik.hwType ? c.dravik : c.doubled;
            if (expected == kRefused) {
                EXPECT_FALSE(filter) << "hardware type " << f.hwType;
                const char* what = std::isnan(c.constant) ? "Block \"T\": its input constant nan"
                                                          : "Block \"T\": its filter ";
                EXPECT_NE(error.find(what), std::string::npos) << error;
            } else {
                ASSERT_TRUE(filter) << "hardware type " << f.hwType << ": " << error;
                EXPECT_EQ(*filter, expected) << "hardware type " << f.hwType;
            }
        }
    }
}

TEST(AnalogInputFilter, AConnectedInputsConstantCountsOnlyWhereTheImageKeepsIt) {
    std::string error;
    EXPECT_EQ(FilterByte(kPic18, 500.0, 1, &error), std::optional<uint8_t>(2)) << error;
    EXPECT_EQ(FilterByte(kDev32, 500.0, 1, &error), std::optional<uint8_t>(2)) << error;
    EXPECT_EQ(FilterByte(kDravik, 5.0, 1, &error), std::optional<uint8_t>(5)) << error;
    EXPECT_FALSE(FilterByte(kDravik, 64.0, 1, &error));
    EXPECT_EQ(error,
              "Block \"T\": its filter 64, which the image keeps in 6 bits (0 to 63); correct the block in "
              "the project and build again");
}

}  // namespace
