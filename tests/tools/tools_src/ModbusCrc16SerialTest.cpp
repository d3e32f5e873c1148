/*
 * Checks the Modbus CRC against fixed values and then against frames built by libmodbus, so that a
 * mistake shared by Append and Check cannot pass unseen. The random generator has a fixed seed,
 * which makes a failing round repeatable.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/serial/PtyPair.h"
#include "transports/modbus/ModbusCrc16.h"

namespace {

TEST(ModbusCrc16, KnownValues) {
    const uint8_t request[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(ModbusCrc16::Of(request, 6), 0x0A84);
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(ModbusCrc16::Of(check, 9), 0x4B37);  // the standard check value of CRC-16/MODBUS
    EXPECT_EQ(ModbusCrc16().Value(), 0xFFFF);

    ModbusCrc16 inParts;
    inParts.Add(check, 4);
    inParts.Add(check + 4, 5);
    EXPECT_EQ(inParts.Value(), 0x4B37);
    // A null block leaves the running value alone even with a count of 3.
    inParts.Add(nullptr, 3);
    EXPECT_EQ(inParts.Value(), 0x4B37);
}

TEST(ModbusCrc16, AgreesWithLibmodbusOnRandomFrames) {
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        // Lengths run from 2 to 254, so with the two CRC bytes a frame reaches at most 256, the
        // limit of Modbus RTU.
        std::vector<uint8_t> raw(2 + random() % 253);
        for (uint8_t& byte : raw) byte = static_cast<uint8_t>(random());
        const std::vector<uint8_t> frame = LibmodbusRtuFrame(raw);
        ASSERT_EQ(frame.size(), raw.size() + 2) << "libmodbus refused a frame of " << raw.size();
        std::vector<uint8_t> ours = raw;
        // Append writes behind the given length, so the two bytes must exist first.
        ours.resize(raw.size() + 2);
        ModbusCrc16::Append(ours.data(), static_cast<int32_t>(raw.size()));
        ASSERT_EQ(ours, frame) << "frame of " << raw.size() << " bytes";
        EXPECT_TRUE(ModbusCrc16::Check(frame.data(), static_cast<int32_t>(frame.size())));

        std::vector<uint8_t> damaged = frame;
        // The shift gives exactly one set bit, so the frame really changes, perhaps in the CRC
        // itself; a CRC detects any single flipped bit.
        damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
        EXPECT_FALSE(ModbusCrc16::Check(damaged.data(), static_cast<int32_t>(damaged.size())));
    }
    // 0xFFFF is the CRC of no data at all, so these two bytes would match an empty message; Check
    // must refuse them by length.
    const uint8_t tooShort[] = {0xFF, 0xFF};
    EXPECT_FALSE(ModbusCrc16::Check(tooShort, 2));
}

}  // namespace
