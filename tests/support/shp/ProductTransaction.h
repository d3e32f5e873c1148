#pragma once
// The server side of a transaction as the product's own codec makes it: record 3010 holding the
// scrambled header (3011) and the body (3012), the whole enciphered or not. Test servers that must
// read what the real client sends (the cloud history server, a remote controller's server run
// against the program itself) open requests and cipher their answers with these.

#include <cstdint>
#include <string>
#include <vector>

struct ProductTransaction {
    uint32_t session = 0;
    std::string name;             // the client name in the header (its first 52 characters)
    std::vector<uint8_t> record;  // the body: the request record
    bool headerOk = false;        // the header's hash of the body matched
};

// Opens a request's frame payload; false when it is no such transaction. `bytes` must already be
// deciphered when the client enciphered it.
bool DecodeProductTransaction(const std::vector<uint8_t>& bytes, ProductTransaction* out);

// The product's cipher over a byte string; empty when it fails.
std::vector<uint8_t> ProductCipher(const std::vector<uint8_t>& in, bool encrypt);
