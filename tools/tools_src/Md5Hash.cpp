/*
 * Hashes a text once, in the constructor, and keeps the 16 raw bytes; the hexadecimal form is made
 * at the first request and then reused. Failures inside the hashing are thrown as exceptions and
 * caught in the constructor, so the creator of the object sees them only as the error marker in
 * the hexadecimal text.
 */
#include "tools/tools_src/Md5Hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <new>

#include "tools/tools_src/HexText.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Lets unique_ptr release the context on every way out of Compute, including a throw.
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Takes the oldest entry off the thread's libcrypto error queue and puts its text into the
// format's %s.
[[noreturn]] void ThrowCryptoFailure(const char* format) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw ToolsException(format, reason);
}

class MD5HashImpl : public Hash {
public:
    explicit MD5HashImpl(const char* text) {
        try {
            Compute(text ? text : "");
        } catch (const ToolsException&) {
            // A digest that failed must never match a real one.
            CopyText(hexText_, sizeof hexText_, kHashErrorMarker);
        }
    }

    uint32_t DigestSize() const override { return sizeof digest_; }
    const uint8_t* Digest() const override { return digest_; }

    const char* DigestHex() override {
        // An empty text means not converted yet. After a failure the marker is already there, so
        // it is returned as it stands.
        if (hexText_[0] == 0) {
            // 32 digits and the terminator fill the 33 characters exactly; the digits come out in
            // upper case and are lowered next.
            BytesToHex(hexText_, sizeof hexText_, digest_, sizeof digest_);
            for (char* c = hexText_; *c; ++c)
                *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        }
        return hexText_;
    }

private:
    void Compute(const char* text) {
        std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
        if (!context) ThrowCryptoFailure("EVP_MD_CTX_new failed: %s\n");
        if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
            ThrowCryptoFailure("EVP_DigestInit_ex failed: %s\n");
        if (EVP_DigestUpdate(context.get(), text, std::strlen(text)) != 1)
            ThrowCryptoFailure("EVP_DigestUpdate failed: %s\n");
        unsigned int length = 0;
        // A digest of another length counts as a failure too, since digest_ would not be fully
        // set.
        if (EVP_DigestFinal_ex(context.get(), digest_, &length) != 1 || length != sizeof digest_)
            ThrowCryptoFailure("EVP_DigestFinal_ex failed: %s\n");
    }

    uint8_t digest_[16] = {};
    char hexText_[33] = {};
};

}  // namespace

Hash* CreateMD5Hash(const char* text) {
    // Null when there is no memory for the object.
    return new (std::nothrow) MD5HashImpl(text);
}
