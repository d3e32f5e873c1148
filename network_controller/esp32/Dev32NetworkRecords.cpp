/*
 * Turns settings structs into typed, versioned record payloads and back. Each encoder gives
 * EncodeRecord a lambda that writes the body, and each decoder gives DecodeRecord the same type
 * and version with a lambda that fills the caller's struct in place. Nothing in the lambdas labels
 * a field, so a writer and its reader must handle the fields in the same order.
 */
#include "network_controller/esp32/Dev32NetworkRecords.h"

#include "network_controller/esp32/Dev32RecordCodec.h"

namespace dev32rec {
namespace {

// 4 groups of 5 bytes, so 20. The wired record uses this size too, so its array must keep the same
// dimensions as the wireless one.
constexpr uint32_t kAddressGroupBytes = sizeof(WifiSettingsRecord::addressGroups);

// The setting bytes around the four address groups, shared by the wireless and wired records.
template <typename Record>
void WriteAddressing(pStreamW& w, const Record& record) {
    w.WriteU8(record.firstSetting);
    w.WriteBytes(record.addressGroups, kAddressGroupBytes);
    w.WriteU8(record.lastSetting);
}

// Must mirror WriteAddressing: first setting, 20 group bytes, last setting.
template <typename Record>
void ReadAddressing(pStreamR& r, Record* out) {
    r.Read8(&out->firstSetting);
    r.ReadBytes(out->addressGroups, kAddressGroupBytes);
    r.Read8(&out->lastSetting);
}

}  // namespace

std::vector<uint8_t> EncodeWifiSettings(const WifiSettingsRecord& record) {
    return EncodeRecord(kWifiSettings, 1, [&](pStreamW& w) {
        WriteText(w, record.networkName);
        WriteText(w, record.passPhrase);
        WriteAddressing(w, record);
    });
}

std::vector<uint8_t> EncodeEthernetSettings(const EthernetSettingsRecord& record) {
    return EncodeRecord(kEthernetSettings, 1, [&](pStreamW& w) { WriteAddressing(w, record); });
}

std::vector<uint8_t> EncodeClockSettings(const ClockSettingsRecord& record) {
    return EncodeRecord(kClockSettings, 1, [&](pStreamW& w) {
        // All three texts go out, empty ones included, so the setting comes after the third
        // whatever they hold.
        for (const auto& text : record.texts) WriteText(w, text);
        w.WriteU8(record.setting);
    });
}

std::vector<uint8_t> EncodeEmailSettings(const EmailSettingsRecord& record) {
    return EncodeRecord(kEmailSettings, 1, [&](pStreamW& w) {
        WriteText(w, record.account);
        WriteText(w, record.password);
    });
}

const char* DecodeWifiSettings(const uint8_t* payload, uint32_t length, WifiSettingsRecord* out) {
    return DecodeRecord(payload, length, kWifiSettings, 1, [&](pStreamReader& r) {
        // Both texts have the same type, so the compiler would not notice a swap that put the pass
        // phrase into networkName.
        ReadText(r, out->networkName);
        ReadText(r, out->passPhrase);
        ReadAddressing(r, out);
    });
}

const char* DecodeEthernetSettings(const uint8_t* payload, uint32_t length, EthernetSettingsRecord* out) {
    return DecodeRecord(payload, length, kEthernetSettings, 1,
                        [&](pStreamReader& r) { ReadAddressing(r, out); });
}

const char* DecodeClockSettings(const uint8_t* payload, uint32_t length, ClockSettingsRecord* out) {
    return DecodeRecord(payload, length, kClockSettings, 1, [&](pStreamReader& r) {
        // The reference keeps the type char[64]; plain auto would decay to char* and lose the
        // size.
        for (auto& text : out->texts) ReadText(r, text);
        r.Read8(&out->setting);
    });
}

const char* DecodeEmailSettings(const uint8_t* payload, uint32_t length, EmailSettingsRecord* out) {
    return DecodeRecord(payload, length, kEmailSettings, 1, [&](pStreamReader& r) {
        ReadText(r, out->account);
        ReadText(r, out->password);
    });
}

}  // namespace dev32rec
