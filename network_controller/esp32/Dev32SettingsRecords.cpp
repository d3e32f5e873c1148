/*
 * Turns settings, status and identity structs into tagged records and back. Each encoder or
 * decoder gives the codec a record type, a version and a lambda for the body, and the order of
 * calls in that lambda is the wire layout, so an encoder and its decoder must change together.
 * Most decoders ignore failed reads, so a short body leaves the remaining fields as the caller set
 * them.
 */
#include "network_controller/esp32/Dev32SettingsRecords.h"

#include "network_controller/esp32/Dev32RecordCodec.h"

namespace dev32rec {

std::vector<uint8_t> EncodeHostName(const HostNameRecord& record) {
    return EncodeRecord(kHostName, 1, [&](pStreamW& w) {
        // The name "dev" goes out as the length 4, three characters and a NUL, then the flag.
        WriteText(w, record.name);
        w.WriteU8(record.flag);
    });
}

std::vector<uint8_t> EncodeComSettings(const ComSettingsRecord& record) {
    return EncodeRecord(kComSettings, 2, [&](pStreamW& w) {
        w.WriteU32(record.baudRate);
        w.WriteU32(record.deviceAddress);
        w.WriteU32(record.parity);
        // The second setting goes before the first, unlike in the struct: version 1 bodies end
        // here, and version 2 appends the first.
        w.WriteU8(record.secondSetting);
        w.WriteU8(record.firstSetting);
    });
}

std::vector<uint8_t> EncodeDevAddress(uint32_t address) {
    return EncodeRecord(kDevAddress, 1, [&](pStreamW& w) { w.WriteU32(address); });
}

std::vector<uint8_t> EncodeDevID(const DevIDRecord& record) {
    return EncodeRecord(kDevID, 2, [&](pStreamW& w) {
        w.WriteU32(record.typeWord);
        w.WriteU32(record.secondWord);
        w.WriteU32(record.number);
        w.WriteBytes(record.reserved, sizeof record.reserved);
    });
}

const char* DecodeHostName(const uint8_t* payload, uint32_t length, HostNameRecord* out) {
    return DecodeRecord(payload, length, kHostName, 1, [&](pStreamReader& r) {
        r.ReadString(out->name, sizeof out->name);
        r.Read8(&out->flag);
    });
}

const char* DecodeComSettings(const uint8_t* payload, uint32_t length, ComSettingsRecord* out) {
    return DecodeRecord(payload, length, kComSettings, 2, [&](pStreamReader& r) {
        r.Read32(&out->baudRate);
        r.Read32(&out->deviceAddress);
        r.Read32(&out->parity);
        r.Read8(&out->secondSetting);
        // Set outright, because the caller's record may still hold another value from an earlier
        // read.
        if (r.Version() < 2)
            out->firstSetting = 1;
        else
            r.Read8(&out->firstSetting);
    });
}

const char* DecodeDevAddress(const uint8_t* payload, uint32_t length, uint32_t* out) {
    // The address is the whole reply, so a short body is refused here. The lambda returns nothing,
    // so it reports through err, which stays null when the record itself was refused.
    const char* err = nullptr;
    const char* refused = DecodeRecord(payload, length, kDevAddress, 1, [&](pStreamReader& r) {
        if (!r.Read32(out)) err = "reply record too short";
    });
    return refused ? refused : err;
}

const char* DecodeAliveStatus(const uint8_t* payload, uint32_t length, AliveStatusRecord* out) {
    return DecodeRecord(payload, length, kStatus, 1, [&](pStreamReader& r) {
        r.ReadString(out->text, sizeof out->text);
        r.Read32(&out->value);
    });
}

const char* DecodeDevID(const uint8_t* payload, uint32_t length, DevIDRecord* out) {
    return DecodeRecord(payload, length, kDevID, 2, [&](pStreamReader& r) {
        r.Read32(&out->typeWord);
        r.Read32(&out->secondWord);
        r.Read32(&out->number);
        r.ReadBytes(out->reserved, sizeof out->reserved);
    });
}

const char* DecodeCloudName(const uint8_t* payload, uint32_t length, char (*out)[64]) {
    // out points to the whole array, so sizeof gives 64; with a plain char pointer it would give
    // the pointer's size.
    return DecodeRecord(payload, length, kCloudName, 1,
                        [&](pStreamReader& r) { r.ReadString(*out, sizeof *out); });
}

}  // namespace dev32rec
