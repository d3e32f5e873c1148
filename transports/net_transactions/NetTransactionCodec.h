#pragma once
// What a transaction client does to its bytes beyond framing: the scrambled packet around each request
// header and the transaction cipher of whole requests and replies. The client reaches them through
// this seam, so that tests and peers of our own can use a transparent codec.

#include <cstdint>

#include "tools/tools_src/Blob.h"

class NetTransactionCodec {
public:
    virtual ~NetTransactionCodec() = default;
    // Each returns a new blob owned by the caller, or null with *err saying why.
    virtual Blob* Scramble(const uint8_t* data, int32_t len, const char** err) = 0;
    virtual Blob* Encrypt(const Blob* in, const char** err) = 0;
    virtual Blob* Decrypt(const Blob* in, const char** err) = 0;
};

// The process-wide codec of the product: the packet scrambler and the transaction key. Never freed.
NetTransactionCodec* DefaultNetTransactionCodec();
