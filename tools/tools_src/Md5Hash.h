#pragma once
// The MD5 digest (RFC 1321) of a text, computed with libcrypto. The server-gateway login salts and
// hashes its password with it.

#include <cstdint>

class Hash {
public:
    virtual ~Hash() = default;
    virtual uint32_t DigestSize() const = 0;
    virtual const uint8_t* Digest() const = 0;
    // 32 lower-case hexadecimal digits, or the marker " *** Error *** " when the digest failed.
    virtual const char* DigestHex() = 0;
};

inline constexpr const char* kHashErrorMarker = " *** Error *** ";

// The digest of the text's bytes (without the terminator); null text hashes as empty. The caller
// owns the result.
Hash* CreateMD5Hash(const char* text);
