/*
 * Checks the scrambled packet byte by byte, the way back through UnscramblePacket, and the device
 * id text. A packet is a 16-byte header, the payload and non-zero filler up to a multiple of 256
 * bytes. Marker and payload are XORed with a non-zero byte that the header itself carries, while
 * length and checksum are stored as they are.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/tools/tools_src/codecs/SecretsFixture.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/net_transactions/PacketScrambler.h"
#include "transports/sockets/DeviceIdText.h"

namespace {

std::unique_ptr<uint8_t[]> Scramble(const std::vector<uint8_t>& payload, uint32_t* size) {
    return std::unique_ptr<uint8_t[]>(
        ScramblePacket(payload.data(), static_cast<int32_t>(payload.size()), size));
}

}  // namespace

TEST(PacketScrambler, LayoutSizesAndFiller) {
    SecretsStore store("PacketMarker=A1B2C3D4E5F60718\n");
    const uint8_t marker[8] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x07, 0x18};
    // The size is 16 + len rounded up to 256: a payload of 240 fills one unit exactly, and 241
    // needs a second.
    const struct {
        int32_t len;
        uint32_t size;
    } cases[] = {{0, 256}, {1, 256}, {240, 256}, {241, 512}, {496, 512}, {497, 768}};
    for (const auto& c : cases) {
        std::vector<uint8_t> payload(c.len);
        for (int32_t i = 0; i < c.len; ++i) payload[i] = static_cast<uint8_t>(i * 7);
        uint32_t size = 0;
        std::unique_ptr<uint8_t[]> packet = Scramble(payload, &size);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(size, c.size) << c.len;
        // This byte undoes the XOR; zero would leave marker and payload readable as they are.
        const uint8_t r = packet[12];
        EXPECT_NE(r, 0);
        EXPECT_NE(packet[13], 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(packet[i] ^ r, marker[i]);
        EXPECT_EQ(packet[8] | packet[9] << 8 | packet[10] << 16 | packet[11] << 24, c.len);
        // The CRC covers the payload bytes as they stand in the packet, after the XOR, so
        // comparing it with the plain payload would fail.
        EXPECT_EQ(packet[14] | packet[15] << 8, ModbusCrc16::Of(packet.get() + 16, c.len)) << c.len;
        for (int32_t i = 0; i < c.len; ++i) ASSERT_EQ(packet[16 + i] ^ r, payload[i]) << c.len;
        for (uint32_t i = 16 + c.len; i < size; ++i) ASSERT_NE(packet[i], 0) << c.len << " at " << i;
        if (c.len == 0) {
            // Over no bytes, the Modbus CRC keeps its start value.
            EXPECT_EQ(packet[14] | packet[15] << 8, 0xFFFF);
        }
    }
}

TEST(PacketScrambler, UnscrambleRestoresThePayloadAndRefusesDamage) {
    const std::vector<uint8_t> payload = {1, 2, 3, 0, 255, 42};
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> packet = Scramble(payload, &size);
    std::vector<uint8_t> good(packet.get(), packet.get() + size);

    std::vector<uint8_t> copy = good;
    uint8_t* out = nullptr;
    uint32_t outLen = 0;
    const char* err = nullptr;
    ASSERT_TRUE(UnscramblePacket(copy.data(), size, &out, &outLen, &err)) << err;
    EXPECT_EQ(std::vector<uint8_t>(out, out + outLen), payload);

    // Each offset hits one field: 3 the marker, 10 the length, 17 the payload. Flipping 0x40 at
    // offset 10 turns length 6 into 4194310, far beyond the packet.
    const struct {
        size_t offset;
        const char* text;
    } damage[] = {{3, "Scrambled packet marker wrong"},
                  {10, "Scrambled packet length wrong"},
                  {17, "Scrambled packet check wrong"}};
    for (const auto& d : damage) {
        // Starts again from the intact packet, so only one field is damaged at a time.
        copy = good;
        copy[d.offset] ^= 0x40;
        EXPECT_FALSE(UnscramblePacket(copy.data(), size, &out, &outLen, &err));
        EXPECT_STREQ(err, d.text);
    }
    // One byte less than the header.
    EXPECT_FALSE(UnscramblePacket(good.data(), 15, &out, &outLen, &err));
    EXPECT_STREQ(err, "Scrambled packet too short");
}

TEST(DeviceIdText, FormatsPrefixMacAndProcessIdLowByteFirst) {
    // Only the low 16 bits of the process id are used, low byte first: 0x1234 gives 3412 and
    // 0xABCDEF gives EFCD. A longer prefix is cut to three characters.
    EXPECT_EQ(DeviceIdText("Upl", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0x1234), "Upl_001A2B3C4D5E_3412 ");
    EXPECT_EQ(DeviceIdText("Uploader", {0xFF, 0, 0, 0, 0, 1}, 0xABCDEF), "Upl_FF0000000001_EFCD ");
    const std::string own = DeviceIdText("Upl");
    // 3 for the prefix, 12 for the address, 4 for the process id, two underscores and the closing
    // blank make 22.
    EXPECT_EQ(own.size(), 22u);
    const uint64_t mac = FirstEthernetMac();
    char expected[16];
    // The lowest byte of the integer is the first byte of the address in the text.
    std::snprintf(expected, sizeof expected, "%02X%02X%02X", static_cast<unsigned>(mac & 0xFF),
                  static_cast<unsigned>(mac >> 8 & 0xFF), static_cast<unsigned>(mac >> 16 & 0xFF));
    EXPECT_EQ(own.substr(4, 6), expected);
}
