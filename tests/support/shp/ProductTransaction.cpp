/*
 * Opens a request with the product's own record reader, unscrambler and hash, and runs the
 * product's cipher over plain byte vectors. Decoding takes the header part, then the body part,
 * and fills `out` only after both layouts fit. A layout that does not fit returns false, while a
 * hash that disagrees still returns true with headerOk false.
 */
#include "tests/support/shp/ProductTransaction.h"

#include <cstring>
#include <memory>

#include "tools/tools_src/Blob.h"
#include "tools/tools_src/BlobCipher.h"
#include "tools/tools_src/RecordStream.h"
#include "transports/net_transactions/NetTransaction.h"
#include "transports/net_transactions/PacketScrambler.h"

std::vector<uint8_t> ProductCipher(const std::vector<uint8_t>& in, bool encrypt) {
    BlobWrapper blob(in.data(), static_cast<int32_t>(in.size()));
    std::unique_ptr<Blob> out(encrypt ? EncryptBlob(&blob) : DecryptBlob(&blob));
    if (!out) return {};
    return std::vector<uint8_t>(out->Data(), out->Data() + out->Size());
}

bool DecodeProductTransaction(const std::vector<uint8_t>& bytes, ProductTransaction* out) {
    pStreamReader request;
    if (!request.OpenBytes(bytes.data(), bytes.size()) || request.Type() != kTransactionRecordType)
        return false;
    pStreamR header(&request);
    pStreamR body(&request);
    uint32_t n = 0;
    // Read32 has to deliver its 4 bytes before n is compared; n must then cover the rest of the
    // part exactly.
    if (header.Type() != kTransactionPartType || body.Type() != 3012 || header.Read32(&n) != 4 ||
        header.Remaining() != n)
        return false;
    const uint8_t* packetBytes = header.ReadInPlace(n);
    std::vector<uint8_t> packet(packetBytes, packetBytes + n);
    uint8_t* payload = nullptr;
    uint32_t payloadLen = 0;
    const char* err = "";
    uint32_t size = 0;
    if (!UnscramblePacket(packet.data(), n, &payload, &payloadLen, &err) || payloadLen != 72 ||
        body.Read32(&size) != 4 || body.Remaining() != size)
        return false;
    uint32_t hash = 0;
    std::memcpy(&out->session, payload + 12, 4);
    std::memcpy(&hash, payload + 16, 4);
    // The name field runs from 20 to 71, the end of the 72 bytes checked above; a name that fills
    // it needs no terminator.
    out->name.assign(reinterpret_cast<const char*>(payload + 20),
                     strnlen(reinterpret_cast<char*>(payload + 20), 52));
    const uint8_t* recordBytes = body.ReadInPlace(size);
    out->record.assign(recordBytes, recordBytes + size);
    BlobWrapper record(out->record.data(), static_cast<int32_t>(out->record.size()));
    out->headerOk = djb2Hash(&record) == hash;
    return true;
}
