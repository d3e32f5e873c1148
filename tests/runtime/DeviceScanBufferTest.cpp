// The data image of a scanned device: layout, value access, invalidation and the block cap.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "runtime/DeviceScanBuffer.h"
#include "tests/support/runtime/DevRTTestDefs.h"

namespace {

std::vector<ImageBlockKind> Kinds(const std::vector<std::pair<bool, bool>>& digitalNv) {
    std::vector<ImageBlockKind> kinds;
    for (auto [d, nv] : digitalNv) kinds.push_back({d, nv});
    return kinds;
}

TEST(DeviceScanBuffer, LayoutFollowsTheBlockKinds) {
    // 3 digital, 2 analog, 1 NV: 4 bit bytes, 8 float bytes, 4 auto/manual bytes.
    RtDeviceScanBuffer image(
        Kinds({{true, false}, {false, true}, {true, false}, {false, false}, {true, false}}), 9);
    EXPECT_EQ(image.size, 20);
    EXPECT_EQ(image.bitBytes, 4);
    EXPECT_EQ(image.FloatAreaOffset(), 8);
    EXPECT_EQ(image.autoManBytes, 4);
    EXPECT_EQ(image.stamp, 9u);
    EXPECT_EQ(image.slot[2], 1);  // the second digital block
    EXPECT_EQ(image.slot[3], 1);  // the second analog block

    RtDeviceScanBuffer analog(Kinds({{false, false}, {false, false}}), 0);
    EXPECT_EQ(analog.bitBytes, 0);
    EXPECT_EQ(analog.FloatAreaOffset(), 4);
    EXPECT_EQ(analog.size, 12);
}

TEST(DeviceScanBuffer, ValuesBitsAndInvalidation) {
    RtDeviceScanBuffer image(Kinds({{true, false}, {false, true}, {true, true}}), 0);
    uint8_t* d = image.Data();
    // Nothing read yet: invalid as after a failed scan, and no write makes a value of it.
    EXPECT_FALSE(image.StatusOk(d));
    EXPECT_EQ(d[0], kImageStatusInvalid);
    image.SetFloat(d, 1, 21.5f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(image.GetFloat(d, i), kMissingValue) << i;
    image.SetStatus(kImageStatusValid);
    EXPECT_EQ(image.GetFloat(d, 1), kMissingValue);
    image.SetFloat(d, 0, 1.0f);
    image.SetFloat(d, 1, 21.5f);
    image.SetFloat(d, 2, NAN);
    EXPECT_EQ(image.GetFloat(d, 0), 1.0f);
    EXPECT_EQ(image.GetFloat(d, 1), 21.5f);
    EXPECT_EQ(image.GetFloat(d, 2), 1.0f);  // NaN sets a digital block
    image.SetFloat(d, 0, -0.0f);
    EXPECT_EQ(image.GetFloat(d, 0), 0.0f);
    EXPECT_EQ(image.GetFloat(d, 3), kMissingValue);  // index == block count
    EXPECT_EQ(image.GetFloat(d, -1), kMissingValue);

    image.SetBit(d, image.size, 2, 1);
    image.SetBit(d, image.size, 0, 1);  // not an NV block: no bit
    uint8_t states[3] = {9, 9, 9};
    image.UnpackBits(d, image.size, states);
    EXPECT_EQ(states[0], 9);
    EXPECT_EQ(states[1], 0);
    EXPECT_EQ(states[2], 1);

    image.Invalidate(1234);
    EXPECT_FALSE(image.StatusOk(d));
    EXPECT_EQ(image.time, 1234u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(image.GetFloat(d, i), kMissingValue) << i;
    image.SetStatus(kImageStatusValid);
    EXPECT_EQ(image.GetFloat(d, 2), 0.0f);           // bits were cleared
    EXPECT_EQ(image.GetFloat(d, 1), kMissingValue);  // floats hold the missing value
    std::fill(states, states + 3, 0);
    image.UnpackBits(d, image.size, states);
    EXPECT_EQ(states[2], 1);  // the auto/manual area survives
}

TEST(DeviceScanBuffer, ADefinitionOfMoreBlocksThanTheImageHoldsIsRefused) {
    auto fits = rttest::MakeDeviceDef(4, std::vector<int32_t>(kMaxImageBlocks, 1));
    StatusText error;
    EXPECT_NE(CreateRtDeviceScanBuffer(fits.get(), 0, &error), nullptr);
    auto tooMany = rttest::MakeDeviceDef(4, std::vector<int32_t>(kMaxImageBlocks + 1, 1));
    EXPECT_EQ(CreateRtDeviceScanBuffer(tooMany.get(), 0, &error), nullptr);
    EXPECT_EQ(error.code, 101005u);
    EXPECT_NE(std::strstr(error.text, "257 blocks"), nullptr) << error.text;
}

}  // namespace
