/*
 * Checks the blob cipher functions against a published AES-128 example and against libcrypto's own
 * AES-128-CBC as an independent reference. Tests that need stored keys hold a SecretsStore for as
 * long as they encrypt, pass plain byte vectors through Apply or ApplyWithPassword, and compare
 * the bytes that come back. The cipher output carries no record of the true length: input is
 * filled with zeros to whole 16-byte blocks and decryption returns those zeros too. The last test
 * reads the secrets directly and checks which values fall back to defaults.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/tools/tools_src/codecs/SecretsFixture.h"
#include "tools/tools_src/BlobCipher.h"
#include "tools/tools_src/HexText.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A null blob is recorded as a failure but still returned as empty bytes, so the calling test goes
// on to its own comparison instead of dereferencing null.
Bytes ToBytes(const Blob* blob) {
    EXPECT_NE(blob, nullptr);
    if (!blob || blob->Size() == 0) return {};
    return Bytes(blob->Data(), blob->Data() + blob->Size());
}

Bytes Apply(Blob* (*operation)(const Blob*), const Bytes& in) {
    BlobWrapper input(in.data(), static_cast<int32_t>(in.size()));
    // The operation hands over ownership of its result, so the blob is freed on return and its
    // bytes must be copied out before that.
    std::unique_ptr<Blob> out(operation(&input));
    return ToBytes(out.get());
}

Bytes ApplyWithPassword(Blob* (*operation)(const Blob*, const char*), const Bytes& in, const char* password) {
    BlobWrapper input(in.data(), static_cast<int32_t>(in.size()));
    std::unique_ptr<Blob> out(operation(&input, password));
    return ToBytes(out.get());
}

// libcrypto's own CBC over the input zero-padded to whole blocks.
Bytes LibcryptoCbc(const Bytes& in, const uint8_t key[16], const uint8_t iv[16], bool encrypt) {
    Bytes padded(in);
    // Rounds up to the next multiple of 16: 17 bytes give (17 + 15) / 16 * 16 = 32, while 16 stay
    // 16 and 0 stays 0.
    padded.resize((in.size() + 15) / 16 * 16, 0);
    Bytes out(padded.size() + 16);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int n = 0;
    int last = 0;
    EXPECT_EQ(EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, key, iv, encrypt), 1);
    // With padding left on, libcrypto would append a block of its own when encrypting and demand
    // one when decrypting, and neither fits the zero fill done above.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(EVP_CipherUpdate(context, out.data(), &n, padded.data(), static_cast<int>(padded.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(context, out.data() + n, &last), 1);
    EVP_CIPHER_CTX_free(context);
    out.resize(n + last);
    return out;
}

Bytes Hex(const char* text) {
    Bytes out(std::strlen(text) / 2);
    HexToBytes(out.data(), static_cast<int32_t>(out.size()), text, 0);
    return out;
}

}  // namespace

TEST(BlobCipher, TransactionKeyFromTheStoreGivesTheFips197Example) {
    // With an all-zero IV, CBC over a single block equals the bare block cipher, which is why the
    // FIPS 197 block example can be checked through the blob functions.
    SecretsStore store(
        "TransactionKey=000102030405060708090a0b0c0d0e0f\n"
        "TransactionIV=00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n");
    EXPECT_EQ(Apply(EncryptBlob, Hex("00112233445566778899aabbccddeeff")),
              Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(Apply(DecryptBlob, Hex("69c4e0d86a7b0430d8cdb78070b4c55a")),
              Hex("00112233445566778899aabbccddeeff"));
}

TEST(BlobCipher, MatchesLibcryptoOnRandomDataAndLengthsAndKeepsThePadding) {
    SecretsStore store(
        "TransactionKey=2b7e151628aed2a6abf7158809cf4f3c\nTransactionIV=000102030405060708090a0b0c0d0e0f\n");
    const Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = Hex("000102030405060708090a0b0c0d0e0f");
    // A fixed seed gives the same data on each run, so a failure can be repeated.
    std::mt19937 random(109);
    // The short lengths sit on and beside block boundaries; 1000 and 4099 leave 8 and 3 bytes in a
    // last partial block after many whole ones.
    for (size_t length : {size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{31}, size_t{32}, size_t{33},
                          size_t{1000}, size_t{4099}}) {
        Bytes plain(length);
        for (uint8_t& b : plain) b = static_cast<uint8_t>(random());
        const Bytes cipher = Apply(EncryptBlob, plain);
        EXPECT_EQ(cipher.size(), (length + 15) / 16 * 16) << length;
        EXPECT_EQ(cipher, LibcryptoCbc(plain, key.data(), iv.data(), true)) << length;
        Bytes padded(plain);
        // Decryption returns the padded size, so a 17-byte text comes back as 32 bytes with 15
        // zeros at the end. A caller that needs the exact length must keep it elsewhere.
        padded.resize(cipher.size(), 0);
        EXPECT_EQ(Apply(DecryptBlob, cipher), padded) << length;
        // A ciphertext cut short is padded with zeros before it is deciphered.
        Bytes cut(cipher.begin(), cipher.end() - 1);
        Bytes cutPadded(cut);
        // Only one byte was removed, so rounding up to whole blocks restores the original size,
        // for example 31 back to 32.
        cutPadded.resize(cipher.size(), 0);
        EXPECT_EQ(Apply(DecryptBlob, cut), LibcryptoCbc(cutPadded, key.data(), iv.data(), false)) << length;
    }
}

TEST(BlobCipher, PasswordIsRepeatedToKeyAndIv) {
    // The password is repeated or cut to 16 bytes: "abc" goes in five times plus one more "a", and
    // the 19-character password loses its last three characters.
    const struct {
        const char* password;
        const char* key;
    } cases[] = {
        {"abc", "abcabcabcabcabca"}, {"0123456789abcdefXYZ", "0123456789abcdef"}, {"x", "xxxxxxxxxxxxxxxx"}};
    const Bytes plain = {'h', 'e', 'l', 'l', 'o', ' ', 'd', 'e', 'v', 'i', 'c', 'e', ' ', 'p', 'a', 's', 's'};
    for (const auto& c : cases) {
        const auto* key = reinterpret_cast<const uint8_t*>(c.key);
        const Bytes cipher = ApplyWithPassword(EncryptBlobWithPassword, plain, c.password);
        // The same 16 bytes serve as key and as IV, so the reference gets them twice.
        EXPECT_EQ(cipher, LibcryptoCbc(plain, key, key, true)) << c.password;
        Bytes padded(plain);
        // The text has 17 characters, which take two blocks.
        padded.resize(32, 0);
        EXPECT_EQ(ApplyWithPassword(DecryptBlobWithPassword, cipher, c.password), padded) << c.password;
    }
}

// Empty input must give a blob of size 0 and not null, with a stored key as well as with a
// password.
TEST(BlobCipher, NullOrEmptyInputGivesAnEmptyBlob) {
    for (auto operation : {EncryptBlob, DecryptBlob}) {
        std::unique_ptr<Blob> fromNull(operation(nullptr));
        ASSERT_NE(fromNull, nullptr);
        EXPECT_EQ(fromNull->Size(), 0);
        BlobWrapper empty(nullptr, 0);
        std::unique_ptr<Blob> fromEmpty(operation(&empty));
        ASSERT_NE(fromEmpty, nullptr);
        EXPECT_EQ(fromEmpty->Size(), 0);
    }
    std::unique_ptr<Blob> withPassword(EncryptBlobWithPassword(nullptr, "pw"));
    ASSERT_NE(withPassword, nullptr);
    EXPECT_EQ(withPassword->Size(), 0);
}

TEST(NetSecrets, MalformedValuesKeepTheDefaultsAndAreNamedWithoutTheirValue) {
    NetSecrets defaults;
    {
        // The defaults are whatever is read while an empty store is in force. The inner scope ends
        // that store before the next one is set up, and the values outlive it in the copy.
        SecretsStore empty("");
        defaults = CurrentNetSecrets();
    }
    EXPECT_STREQ(defaults.cloudAccess, "pmqtr47k");
    // Three values are malformed: a key of 4 bytes instead of 16, an IV that starts with non-hex
    // digits, and an access text of 11 characters where the default has 8. The 8-byte marker is
    // well formed and must be taken despite its bad neighbours.
    SecretsStore store(
        "TransactionKey=00112233\nTransactionIV=zz0102030405060708090a0b0c0d0e0f\n"
        "PacketMarker=0102030405060708\nCloudAccess=abcdefghijk\n");
    char problems[128];
    const NetSecrets read = ReadNetSecrets(problems, sizeof problems);
    // Only the names are listed, so the report can be shown without giving a secret away.
    EXPECT_STREQ(problems, "TransactionKey, TransactionIV, CloudAccess");
    EXPECT_EQ(std::memcmp(read.transactionKey, defaults.transactionKey, 16), 0);
    EXPECT_EQ(std::memcmp(read.transactionIv, defaults.transactionIv, 16), 0);
    EXPECT_EQ(Bytes(read.packetMarker, read.packetMarker + 8), Hex("0102030405060708"));
    EXPECT_STREQ(read.cloudAccess, "pmqtr47k");
}
