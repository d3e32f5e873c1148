/*
 * Turns settings structures into typed, versioned byte records for a device and reads reply
 * records back into structures the caller supplies. Each public function gives only a record type,
 * a version and, in a lambda, the field order; Encode and Decode do the shared stream and header
 * work. The order of calls in a lambda is the wire layout, so where a type has both a writer and a
 * reader, the two must change together. Decoders return null on success and an error text
 * otherwise.
 */
#include "esp_devices/Dev32SettingsRecords.h"

#include <functional>
#include <memory>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

namespace dev32rec {
namespace {

// Room for the longest record here: header, two 64-byte texts with their length words, a few words.
constexpr uint32_t kMaxRecordBytes = 12 + 2 * (4 + 64) + 32;

std::vector<uint8_t> Encode(uint32_t type, uint32_t version, const std::function<void(pStreamW&)>& body) {
    std::vector<uint8_t> bytes(kMaxRecordBytes);
    std::unique_ptr<bStream> stream(CreatebStreamMem(bytes.data(), kMaxRecordBytes));
    {
        // The inner block destroys the writer before the header is read back, so anything its
        // destructor writes is already in the buffer.
        pStreamWriter writer(stream.get(), type, version);
        body(writer);
    }
    // Bytes 8 and 9 hold the body length, low byte first: a length of 14 gives 12 + 14 = 26 bytes.
    // Two bytes are enough for a 180-byte buffer, and shrinking leaves the storage in place while
    // the stream still points to it.
    bytes.resize(12 + (bytes[8] | bytes[9] << 8));
    return bytes;
}

// Both checks come before the body runs, so a refused record leaves the caller's output untouched.
const char* Decode(const uint8_t* payload, uint32_t length, uint32_t type, uint32_t version,
                   const std::function<void(pStreamReader&)>& body) {
    pStreamReader record;
    if (!record.OpenBytes(payload, length)) return "reply is no whole record";
    const char* err = nullptr;
    if (!CheckpStreamRecord(&record, type, version, &err)) return err;
    body(record);
    return nullptr;
}

}  // namespace

std::vector<uint8_t> EncodeHostName(const HostNameRecord& record) {
    return Encode(kHostName, 1, [&](pStreamW& w) {
        w.WriteString(record.name);
        w.WriteU8(record.flag);
    });
}

std::vector<uint8_t> EncodeComSettings(const ComSettingsRecord& record) {
    return Encode(kComSettings, 2, [&](pStreamW& w) {
        w.WriteU32(record.baudRate);
        w.WriteU32(record.deviceAddress);
        w.WriteU32(record.parity);
        // The second setting goes ahead of the first on the wire, and the decoder reads them in
        // that order.
        w.WriteU8(record.secondSetting);
        w.WriteU8(record.firstSetting);
    });
}

std::vector<uint8_t> EncodeDevAddress(uint32_t address) {
    return Encode(kDevAddress, 1, [&](pStreamW& w) { w.WriteU32(address); });
}

std::vector<uint8_t> EncodeDevID(const DevIDRecord& record) {
    return Encode(kDevID, 2, [&](pStreamW& w) {
        w.WriteU32(record.typeWord);
        w.WriteU32(record.secondWord);
        w.WriteU32(record.number);
        w.WriteBytes(record.reserved, sizeof record.reserved);
    });
}

const char* DecodeHostName(const uint8_t* payload, uint32_t length, HostNameRecord* out) {
    return Decode(payload, length, kHostName, 1, [&](pStreamReader& r) {
        r.ReadString(out->name, sizeof out->name);
        r.Read8(&out->flag);
    });
}

const char* DecodeComSettings(const uint8_t* payload, uint32_t length, ComSettingsRecord* out) {
    return Decode(payload, length, kComSettings, 2, [&](pStreamReader& r) {
        r.Read32(&out->baudRate);
        r.Read32(&out->deviceAddress);
        r.Read32(&out->parity);
        r.Read8(&out->secondSetting);
        // A version 1 record carries no byte for this field, so it gets the value 1 and nothing is
        // read.
        if (r.Version() < 2)
            out->firstSetting = 1;
        else
            r.Read8(&out->firstSetting);
    });
}

const char* DecodeDevAddress(const uint8_t* payload, uint32_t length, uint32_t* out) {
    const char* err = nullptr;
    const char* refused = Decode(payload, length, kDevAddress, 1, [&](pStreamReader& r) {
        if (!r.Read32(out)) err = "reply record too short";
    });
    // At most one of the two is set, because the lambda runs only when Decode has accepted the
    // header.
    return refused ? refused : err;
}

const char* DecodeAliveStatus(const uint8_t* payload, uint32_t length, AliveStatusRecord* out) {
    return Decode(payload, length, kStatus, 1, [&](pStreamReader& r) {
        r.ReadString(out->text, sizeof out->text);
        r.Read32(&out->value);
    });
}

const char* DecodeDevID(const uint8_t* payload, uint32_t length, DevIDRecord* out) {
    return Decode(payload, length, kDevID, 2, [&](pStreamReader& r) {
        r.Read32(&out->typeWord);
        r.Read32(&out->secondWord);
        r.Read32(&out->number);
        r.ReadBytes(out->reserved, sizeof out->reserved);
    });
}

const char* DecodeCloudName(const uint8_t* payload, uint32_t length, char (*out)[64]) {
    return Decode(payload, length, kCloudName, 1, [&](pStreamReader& r) { r.ReadString(*out, sizeof *out); });
}

}  // namespace dev32rec
