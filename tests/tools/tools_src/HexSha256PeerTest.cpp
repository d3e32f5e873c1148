/*
 * Checks SHA-256 against published digests and against libcrypto, then the conversion between
 * bytes and hex text, including short buffers and bad digits. The libcrypto digest is turned into
 * text by BytesToHex, so that comparison relies on the hex code as well, while the fixed digests
 * test Sha256Hex without it as a reference.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/tools_src/HexText.h"

namespace {

std::string LibcryptoSha256Hex(const std::vector<uint8_t>& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
    // A 32-byte digest takes 64 hex digits and a terminator.
    char hex[65];
    BytesToHex(hex, sizeof hex, digest, static_cast<int32_t>(size));
    return hex;
}

std::string OurSha256Hex(const std::vector<uint8_t>& data) {
    char hex[65];
    Sha256Hex(hex, sizeof hex, data.data(), static_cast<int32_t>(data.size()));
    return hex;
}

std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

TEST(Sha256, Fips180Vectors) {
    EXPECT_EQ(OurSha256Hex(Bytes("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // An empty vector may give a null data pointer, so this also needs Sha256Hex to accept null
    // with a length of 0.
    EXPECT_EQ(OurSha256Hex(Bytes("")), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
    EXPECT_EQ(OurSha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1");
    EXPECT_EQ(OurSha256Hex(std::vector<uint8_t>(1000000, 'a')),
              "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0");
}

TEST(Sha256, MatchesLibcryptoOnRandomData) {
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 random(20240601);
    // Every length around the block and padding boundaries, then some longer ones.
    std::vector<size_t> lengths;
    // Blocks are 64 bytes and padding needs at least 9, so 55 bytes fit in one block and 56 need
    // two. Going up to 130 crosses that edge again at 119 and 120, and the block edge at 64 and
    // 128.
    for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
    for (size_t n : {255u, 256u, 1000u, 4095u, 65537u}) lengths.push_back(n);
    for (size_t n : lengths) {
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        EXPECT_EQ(OurSha256Hex(data), LibcryptoSha256Hex(data)) << n;
    }
}

TEST(Sha256Hex, ShortOutputIsCutButTerminated) {
    char out[10];
    // Filled with x so that a missing terminator would show in the comparison. Nine characters
    // would fit, but digits are written in whole pairs, so the text stops at eight.
    std::memset(out, 'x', sizeof out);
    const uint8_t abc[] = {'a', 'b', 'c'};
    Sha256Hex(out, sizeof out, abc, 3);
    EXPECT_STREQ(out, "BA7816BF");
}

TEST(HexText, RoundTripsAndEdgeCases) {
    char hex[5];
    const uint8_t three[] = {0x01, 0xAB, 0xFF};
    // Five bytes leave room for two pairs and the terminator, so the third byte is dropped.
    EXPECT_STREQ(BytesToHex(hex, sizeof hex, three, 3), "01AB");
    char empty[4] = "zz";
    EXPECT_STREQ(BytesToHex(empty, sizeof empty, three, 0), "");

    uint8_t out[8] = {};
    // An odd last digit is ignored: "abc" gives one byte and "a" none.
    EXPECT_EQ(HexToBytes(out, 8, "abc", 0), 1);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(HexToBytes(out, 8, "a", 0), 0);
    EXPECT_EQ(HexToBytes(out, 2, "0102030405", 0), 2);
    // A character that isn't a hex digit counts as 0 and doesn't stop the conversion: "zz" becomes
    // 0x00 and "1G" becomes 0x10.
    EXPECT_EQ(HexToBytes(out, 8, "zz1G", 4), 2);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x10);

    std::mt19937 random(7);
    std::vector<uint8_t> data(200);
    for (auto& b : data) b = static_cast<uint8_t>(random());
    // Exactly 400 digits and the terminator, so a size check that is off by one would lose the
    // last byte and fail the round trip.
    std::vector<char> text(2 * data.size() + 1);
    BytesToHex(text.data(), static_cast<uint32_t>(text.size()), data.data(),
               static_cast<int32_t>(data.size()));
    std::vector<uint8_t> back(data.size());
    EXPECT_EQ(HexToBytes(back.data(), static_cast<int32_t>(back.size()), text.data(), 0), 200);
    EXPECT_EQ(back, data);
}
