#include "tools/tools_src/NetTransactionCodec.h"

namespace {

// Stands in until the packet scrambler and the blob cipher are linked into this library: every
// transaction then fails with a text that says so, never with bytes a server cannot read.
class UnavailableCodec : public NetTransactionCodec {
public:
    Blob* Scramble(const uint8_t*, int32_t, const char** err) override { return Fail(err); }
    Blob* Encrypt(const Blob*, const char** err) override { return Fail(err); }
    Blob* Decrypt(const Blob*, const char** err) override { return Fail(err); }

private:
    static Blob* Fail(const char** err) {
        if (err) *err = "The transaction cipher is not available in this build";
        return nullptr;
    }
};

}  // namespace

NetTransactionCodec* DefaultNetTransactionCodec() {
    static UnavailableCodec codec;
    return &codec;
}
