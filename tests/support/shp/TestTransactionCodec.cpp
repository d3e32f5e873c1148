/*
 * Builds transactions whose bytes a test can work out by hand, and takes them apart again as a
 * server would. The codec methods lay out the packet and apply the XOR; DecodeTestTransaction
 * walks the same layout back and stops at the first mismatch with a text in `error`. TestCipher
 * serves both directions, so the two sides agree.
 */
#include "tests/support/shp/TestTransactionCodec.h"

#include <cstring>

#include "tools/tools_src/RecordStream.h"

namespace {

Blob* BlobOf(const std::vector<uint8_t>& bytes) {
    auto* blob = new BlobImpl(static_cast<uint32_t>(bytes.size()));
    if (!bytes.empty()) std::memcpy(blob->MutableData(), bytes.data(), bytes.size());
    return blob;
}

std::vector<uint8_t> BytesOf(const Blob* in) {
    if (!in || !in->Data() || in->Size() <= 0) return {};
    return std::vector<uint8_t>(in->Data(), in->Data() + in->Size());
}

}  // namespace

std::vector<uint8_t> TestCipher(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out = in;
    // 20 bytes become 32. The padding is added before the XOR, so it shows as 0x5A, and a second
    // pass gives zeros back but not the old length.
    out.resize((in.size() + 15) / 16 * 16, 0);
    for (uint8_t& b : out) b ^= 0x5A;
    return out;
}

Blob* TestTransactionCodec::Scramble(const uint8_t* data, int32_t len, const char**) {
    // A 72-byte record gives 343, rounded down to 256. Rounding takes off at most 255, so at least
    // len + 16 bytes remain, enough for the 8-byte prefix and the data.
    std::vector<uint8_t> packet((static_cast<size_t>(len) + 271) & ~static_cast<size_t>(255), 0);
    std::memcpy(packet.data(), "SCRM", 4);
    std::memcpy(packet.data() + 4, &len, 4);
    std::memcpy(packet.data() + 8, data, static_cast<size_t>(len));
    return BlobOf(packet);
}

Blob* TestTransactionCodec::Encrypt(const Blob* in, const char**) {
    return BlobOf(TestCipher(BytesOf(in)));
}

Blob* TestTransactionCodec::Decrypt(const Blob* in, const char**) {
    // XOR with a constant undoes itself, so this is the same step as Encrypt.
    return BlobOf(TestCipher(BytesOf(in)));
}

TestTransaction DecodeTestTransaction(const std::vector<uint8_t>& payload, bool encrypted) {
    TestTransaction out;
    const std::vector<uint8_t> bytes = encrypted ? TestCipher(payload) : payload;
    pStreamReader request;
    if (!request.OpenBytes(bytes.data(), bytes.size()) || request.Type() != 3010 ||
        request.Version() != 101) {
        out.error = "no request record 3010/101";
        return out;
    }
    pStreamR header(&request);
    pStreamR body(&request);
    uint32_t n = 0;
    // 256 is what Scramble yields for the 72-byte header record checked below.
    if (header.Type() != 3011 || (body.Type() != 3011 && body.Type() != 3012) || header.Read32(&n) != 4 ||
        n != 256 || header.Remaining() != n) {
        out.error = "bad header part";
        return out;
    }
    const uint8_t* packet = header.ReadInPlace(n);
    uint32_t len = 0;
    std::memcpy(&len, packet + 4, 4);
    if (std::memcmp(packet, "SCRM", 4) != 0 || len != 72) {
        out.error = "bad scrambled packet";
        return out;
    }
    out.headerRecord.assign(packet + 8, packet + 8 + 72);
    // Offsets inside the record are shifted by the 8 bytes of "SCRM" and length.
    std::memcpy(&out.session, packet + 8 + 12, 4);
    std::memcpy(&out.bodyHash, packet + 8 + 16, 4);
    const char* name = reinterpret_cast<const char*>(packet + 8 + 20);
    out.name.assign(name, strnlen(name, 52));
    uint32_t size = 0;
    if (body.Read32(&size) != 4 || body.Remaining() != size) {
        out.error = "bad body part";
        return out;
    }
    const uint8_t* bodyBytes = body.ReadInPlace(size);
    out.body.assign(bodyBytes, bodyBytes + size);
    out.bodyType = body.Type();
    // Set last: after an early return, fields such as session may be filled while ok is still
    // false.
    out.ok = true;
    return out;
}
