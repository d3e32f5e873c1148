/*
 * Supplies one shared codec that keeps no state and forwards to the packet scrambler and the blob
 * cipher. A null from either helper becomes a null blob with a literal text in *err. On success
 * *err stays untouched, so callers must test the returned pointer.
 */
#include "transports/net_transactions/NetTransactionCodec.h"

#include <memory>

#include "tools/tools_src/BlobCipher.h"
#include "transports/net_transactions/PacketScrambler.h"

namespace {

// The product's codec: the packet scrambler around request headers and the blob cipher keyed by the
// network secrets (registry settings).
class ProductCodec : public NetTransactionCodec {
public:
    Blob* Scramble(const uint8_t* data, int32_t len, const char** err) override {
        uint32_t outLen = 0;
        // Holds the array until the move hands it to the blob.
        std::unique_ptr<uint8_t[]> packet(ScramblePacket(data, len, &outLen));
        if (!packet) return Fail(err, "The request header cannot be scrambled");
        return new BlobSelfDel(std::move(packet), static_cast<int32_t>(outLen));
    }
    Blob* Encrypt(const Blob* in, const char** err) override {
        Blob* out = EncryptBlob(in);
        return out ? out : Fail(err, "The request cannot be enciphered (out of memory or too long)");
    }
    Blob* Decrypt(const Blob* in, const char** err) override {
        Blob* out = DecryptBlob(in);
        return out ? out : Fail(err, "The reply cannot be deciphered (out of memory or too long)");
    }

private:
    static Blob* Fail(const char** err, const char* text) {
        if (err) *err = text;
        return nullptr;
    }
};

}  // namespace

NetTransactionCodec* DefaultNetTransactionCodec() {
    // Built once, on the first call, even when several threads race to it.
    static ProductCodec codec;
    return &codec;
}
