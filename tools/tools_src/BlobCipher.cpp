/*
 * Runs whole blobs through OpenSSL's AES-128-CBC in one pass. The four public functions choose the
 * key, the IV and the direction, and RunCbc does the rest on a zero-padded copy, so the caller's
 * blob stays unchanged.
 */
#include "tools/tools_src/BlobCipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <new>

#include "tools/tools_src/NetSecrets.h"

namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

Blob* EmptyBlob() {
    return new (std::nothrow) BlobSelfDel(nullptr, 0);
}

Blob* RunCbc(const Blob* in, const uint8_t key[16], const uint8_t iv[16], bool encrypt) {
    if (!in || in->Size() <= 0 || !in->Data()) return EmptyBlob();
    // Rounds up to whole 16-byte blocks, in 64 bits so that the addition cannot overflow: 17 bytes
    // become 32, while 16 stay 16. Input to be decrypted is rounded in the same way.
    const int64_t padded = (static_cast<int64_t>(in->Size()) + 15) / 16 * 16;
    if (padded > INT32_MAX) return nullptr;
    // The trailing parentheses zero the buffer; whatever the copy below does not cover is the
    // padding.
    std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[padded]());
    std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[padded]);
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!input || !output || !context) return nullptr;
    std::memcpy(input.get(), in->Data(), in->Size());
    int written = 0;
    int last = 0;
    // The padding is ours (zeros), never the library's.
    const bool done =
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
        EVP_CipherUpdate(context.get(), output.get(), &written, input.get(), static_cast<int>(padded)) == 1 &&
        EVP_CipherFinal_ex(context.get(), output.get() + written, &last) == 1 && written + last == padded;
    if (!done) return nullptr;
    return new (std::nothrow) BlobSelfDel(std::move(output), static_cast<int32_t>(padded));
}

}  // namespace

void PasswordKey(const char* password, uint8_t key[16]) {
    const size_t length = password ? std::strlen(password) : 0;
    // The password "abc" gives abcabc and so on, ending in a at byte 15; characters after the
    // sixteenth have no effect.
    for (size_t i = 0; i < 16; ++i) key[i] = length ? static_cast<uint8_t>(password[i % length]) : 0;
}

Blob* EncryptBlob(const Blob* in) {
    const NetSecrets& secrets = CurrentNetSecrets();
    return RunCbc(in, secrets.transactionKey, secrets.transactionIv, true);
}

Blob* DecryptBlob(const Blob* in) {
    const NetSecrets& secrets = CurrentNetSecrets();
    return RunCbc(in, secrets.transactionKey, secrets.transactionIv, false);
}

Blob* EncryptBlobWithPassword(const Blob* in, const char* password) {
    uint8_t key[16];
    PasswordKey(password, key);
    return RunCbc(in, key, key, true);
}

Blob* DecryptBlobWithPassword(const Blob* in, const char* password) {
    uint8_t key[16];
    PasswordKey(password, key);
    return RunCbc(in, key, key, false);
}
