/*
 * Checks the MD5 hash object against the RFC 1321 vectors and, on random texts, against libcrypto.
 * Each hash is built from a NUL-terminated text and then read as 16 raw bytes or as hex.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "tools/tools_src/Md5Hash.h"

namespace {

std::string Md5Hex(const std::string& text) {
    std::unique_ptr<Hash> hash(CreateMD5Hash(text.c_str()));
    return hash->DigestHex();
}

}  // namespace

TEST(Md5Hash, Rfc1321Vectors) {
    // The 62-character text leaves no room in its 64-byte block for the padding byte and the
    // 8-byte length, so padding spills into a second block. The 80-character text itself crosses
    // the boundary.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5Hash, DigestBytesMatchLibcryptoOnRandomTexts) {
    std::mt19937 random(20);
    for (int round = 0; round < 50; ++round) {
        std::string text(random() % 300, ' ');
        // Values run from 1 to 255 because a NUL would end the text for CreateMD5Hash, while
        // libcrypto hashes the full size.
        for (char& c : text) c = static_cast<char>(1 + random() % 255);
        std::unique_ptr<Hash> hash(CreateMD5Hash(text.c_str()));
        unsigned char expected[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(text.data(), text.size(), expected, &size, EVP_md5(), nullptr), 1);
        // Both sizes are asserted first because the comparison below reads 16 bytes from each
        // side.
        ASSERT_EQ(hash->DigestSize(), 16u);
        ASSERT_EQ(size, 16u);
        EXPECT_EQ(std::memcmp(hash->Digest(), expected, 16), 0) << "length " << text.size();
        const std::string hex = hash->DigestHex();
        EXPECT_EQ(hex.size(), 32u);
        for (char c : hex) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << hex;
    }
}
