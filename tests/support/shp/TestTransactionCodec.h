#pragma once
// A transparent transaction codec for tests and the loopback peer, so that a test reads every byte:
//   Scramble(data, len): (len + 271) rounded down to a multiple of 256 bytes: "SCRM", u32 len, the data,
//   zero fill (the size of the product's scrambled packet).
//   Encrypt / Decrypt: every byte XOR 0x5A, zero-padded to a multiple of 16 (lengths as the cipher's).
// DecodeTestTransaction undoes a request the way a server would (body record 3011 or 3012).

#include <cstdint>
#include <string>
#include <vector>

#include "transports/net_transactions/NetTransactionCodec.h"

class TestTransactionCodec : public NetTransactionCodec {
public:
    Blob* Scramble(const uint8_t* data, int32_t len, const char** err) override;
    Blob* Encrypt(const Blob* in, const char** err) override;
    Blob* Decrypt(const Blob* in, const char** err) override;
};

std::vector<uint8_t> TestCipher(const std::vector<uint8_t>& in);

struct TestTransaction {
    bool ok = false;
    std::string error;
    uint32_t session = 0;
    uint32_t bodyHash = 0;
    std::vector<uint8_t> headerRecord;  // the 72 bytes that were scrambled
    std::string name;                   // up to 52 characters
    std::vector<uint8_t> body;
    uint32_t bodyType = 0;  // 3011 or 3012
};

// A request frame's payload; `encrypted`: it went through Encrypt first.
TestTransaction DecodeTestTransaction(const std::vector<uint8_t>& payload, bool encrypted);
