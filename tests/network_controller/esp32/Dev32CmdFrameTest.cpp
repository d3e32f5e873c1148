/*
 * Holds the frame class to exact bytes in both directions: frames built and sealed here are
 * compared with golden datagrams, and datagrams are opened again to recover the command and
 * payload or an error text. A frame is a 32-byte header of words, low byte first, followed by the
 * payload. With a password, everything from byte 16 on is enciphered in 16-byte blocks, while the
 * first four words stay readable. Build has to run before Seal. The time word is fixed, so equal
 * input gives equal bytes.
 */
#include "network_controller/esp32/Dev32CmdFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Built independently: the CRC by a bit-wise CRC-16/MODBUS, the cipher text by the openssl command
// line (aes-128-cbc, key and IV "secretsecretsecr", no padding) over the zero-padded plain bytes.
const char* kPlainGolden = "01000000000000000500000034d9000019100000efcdab89b2a1d901000000000900414243";
// The last 16 header bytes and the 5 payload bytes make 21, padded to 32, so the datagram has 16 +
// 32 = 48 bytes. The CRC bytes 34d9 are the plain frame's, as the CRC is taken before enciphering.
const char* kSealedGolden =
    "01000000200000000500000034d900002fc8e2bdcdf4527328fcff27596d0e71c1496c60e9cab476d293d64878fbbbf0";
const uint8_t kPayload[] = {0x09, 0x00, 'A', 'B', 'C'};
const uint64_t kTime = 0x01d9a1b289abcdefULL;

Bytes Sealed(const Dev32CmdFrame& frame) {
    return Bytes(frame.Data(), frame.Data() + frame.TotalLength());
}

Bytes Seal(uint32_t command, const Bytes& payload, const char* password) {
    Dev32CmdFrame frame;
    frame.Build(command, payload.data(), static_cast<uint32_t>(payload.size()), kTime);
    frame.Seal(password);
    return Sealed(frame);
}

TEST(Dev32CmdFrame, SealsGoldenFramesPlainAndEnciphered) {
    Dev32CmdFrame frame;
    frame.Build(dev32::kBlocksDoMbTransaction, kPayload, sizeof kPayload, kTime);
    frame.Seal(nullptr);
    EXPECT_EQ(Sealed(frame), FromHex(kPlainGolden));

    frame.Build(dev32::kBlocksDoMbTransaction, kPayload, sizeof kPayload, kTime);
    frame.Seal("secret");
    EXPECT_EQ(Sealed(frame), FromHex(kSealedGolden));
}

TEST(Dev32CmdFrame, OpensGoldenFrames) {
    for (auto [hex, password] : {std::pair{kPlainGolden, ""}, std::pair{kSealedGolden, "secret"}}) {
        const Bytes wire = FromHex(hex);
        Dev32CmdFrame frame;
        const char* err = nullptr;
        ASSERT_TRUE(frame.Open(wire.data(), static_cast<uint32_t>(wire.size()), password, &err)) << err;
        EXPECT_EQ(frame.Command(), 0x1019u);
        // The enciphered datagram carries 32 in this word; Open leaves 0 there once the content is
        // plain.
        EXPECT_EQ(frame.Word(dev32::kCipher), 0u);
        EXPECT_EQ(Bytes(frame.Payload(), frame.Payload() + frame.PayloadLength()),
                  Bytes(kPayload, kPayload + 5));
    }
}

TEST(Dev32CmdFrame, SealedLengthsFollowTheCipherBlocks) {
    struct Case {
        size_t payload;
        const char* password;
        uint32_t length;
        uint32_t cipherFlag;
    };
    // With a password the length is 16 plus (16 + payload) rounded up to a multiple of 16: a
    // payload of 16 gives 16 + 32 = 48, one of 17 gives 16 + 48 = 64. Plain frames are 32 +
    // payload, without padding. A password of nothing but blanks, commas, tabs or line ends counts
    // as none.
    for (const Case& c : {Case{0, "", 32, 0}, Case{0, "pw", 32, 32}, Case{1, nullptr, 33, 0},
                          Case{1, "pw", 48, 32}, Case{16, "pw", 48, 32}, Case{17, "pw", 64, 32},
                          Case{3, "   ", 35, 0}, Case{3, " ,\t\r\n", 35, 0}}) {
        const Bytes wire = Seal(0x100, Bytes(c.payload, 0x5A), c.password);
        EXPECT_EQ(wire.size(), c.length) << c.payload << " " << (c.password ? c.password : "null");
        EXPECT_EQ(wire[4], c.cipherFlag);
        EXPECT_EQ(wire[14] | wire[15], 0) << "CRC high half";
    }
}

TEST(Dev32CmdFrame, EveryOpenFailureHasItsText) {
    Bytes corrupted = Seal(0x102, {1, 2, 3}, nullptr);
    // Byte 33 is the second payload byte, so the header stays whole and only the CRC can tell.
    corrupted[33] ^= 0xFF;
    Bytes tooLong = Seal(0x102, {1, 2, 3}, nullptr);
    tooLong[8] = 200;
    struct Case {
        Bytes wire;
        const char* password;
        std::string text;
    };
    const std::vector<Case> cases = {
        {Seal(0x102, {1, 2}, "pw"), "", "Device has no password"},
        {Seal(0x102, {1, 2}, nullptr), "pw", "Wrong Password"},
        {Seal(0x102, {1, 2}, "pw"), "other", "Password Error"},
        {corrupted, nullptr, "Cmd Frame CRC("},
        {tooLong, nullptr, "Cmd Frame length(200) exceeds the datagram(35)"},
    };
    for (const Case& c : cases) {
        Dev32CmdFrame frame;
        const char* err = nullptr;
        EXPECT_FALSE(frame.Open(c.wire.data(), static_cast<uint32_t>(c.wire.size()), c.password, &err));
        EXPECT_EQ(std::string(err).substr(0, c.text.size()), c.text);
    }
    // The CRC text gives the computed value first, then the header's, in decimal.
    Dev32CmdFrame frame;
    const char* err = nullptr;
    const Bytes plain = Seal(0x102, {1, 2, 3}, nullptr);
    // Both frames come from the same input, so this is also the CRC in the corrupted frame's
    // header.
    const int expected = plain[12] | plain[13] << 8;
    ASSERT_TRUE(frame.Open(plain.data(), static_cast<uint32_t>(plain.size()), nullptr, &err));
    EXPECT_FALSE(frame.Open(corrupted.data(), static_cast<uint32_t>(corrupted.size()), nullptr, &err));
    EXPECT_NE(std::string(err).find(", expected(" + std::to_string(expected) + ")"), std::string::npos)
        << err;

    // A short datagram fails and leaves the previous text.
    EXPECT_FALSE(frame.Open(plain.data(), 31, nullptr, &err));
    EXPECT_NE(std::string(err).find("missmatch"), std::string::npos);
}

TEST(Dev32CmdFrame, TwoCommandsPassPlainUnderAPassword) {
    // A plain frame of command 0x102 fails under a password with "Wrong Password"; these two codes
    // are exempt.
    for (uint32_t command : {0x400u, 0x1020u}) {
        const Bytes wire = Seal(command, {7}, nullptr);
        Dev32CmdFrame frame;
        const char* err = nullptr;
        EXPECT_TRUE(frame.Open(wire.data(), static_cast<uint32_t>(wire.size()), "pw", &err)) << err;
    }
}

TEST(Dev32CmdFrame, LargeDatagramGrowsTheBuffer) {
    const Bytes wire = Seal(0x1001, Bytes(3000, 0x11), "pw");
    Dev32CmdFrame frame;
    const char* err = nullptr;
    ASSERT_TRUE(frame.Open(wire.data(), static_cast<uint32_t>(wire.size()), "pw", &err)) << err;
    // 16 + 3000 rounds up to 3024, so the datagram has 3040 bytes and the buffer ends at just that
    // size; the 8 padding bytes are not counted as payload.
    EXPECT_EQ(frame.Capacity(), wire.size());
    EXPECT_EQ(frame.PayloadLength(), 3000u);
    EXPECT_EQ(frame.Payload()[2999], 0x11);
}

// Failure texts of the commands start with such names, so they are compared letter for letter; an
// unlisted code yields a fixed text, not null.
TEST(Dev32CmdFrame, CommandNames) {
    EXPECT_STREQ(Dev32CmdName(0x1020), "Modbus Proxy Transaction");
    EXPECT_STREQ(Dev32CmdName(0x204), "GET_APPLACTION_STATUS");
    EXPECT_STREQ(Dev32CmdName(0x100), "SET_WIFI");
    EXPECT_STREQ(Dev32CmdName(0x903), "OTA BOOT PIC APP");
    EXPECT_STREQ(Dev32CmdName(0x2100), "Unknown CMD");
}

}  // namespace
