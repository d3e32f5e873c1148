#pragma once
// Wireless, wired-network, clock and e-mail settings of a network controller. The setting bytes,
// address groups and clock texts belong to the device: they travel unread. The pass phrase and the
// e-mail password are secrets: nothing here logs or shows them.

#include <cstdint>
#include <vector>

struct WifiSettingsRecord {
    char networkName[32] = {};
    char passPhrase[32] = {};
    uint8_t firstSetting = 0;
    uint8_t addressGroups[4][5] = {};
    uint8_t lastSetting = 0;
};

struct EthernetSettingsRecord {
    uint8_t firstSetting = 0;
    uint8_t addressGroups[4][5] = {};
    uint8_t lastSetting = 0;
};

struct ClockSettingsRecord {
    char texts[3][64] = {};
    uint8_t setting = 0;
};

struct EmailSettingsRecord {
    char account[64] = {};
    char password[64] = {};
};

namespace dev32rec {

inline constexpr uint32_t kWifiSettings = 9003;
inline constexpr uint32_t kEthernetSettings = 9002;
inline constexpr uint32_t kClockSettings = 9020;
inline constexpr uint32_t kEmailSettings = 9029;

std::vector<uint8_t> EncodeWifiSettings(const WifiSettingsRecord& record);
std::vector<uint8_t> EncodeEthernetSettings(const EthernetSettingsRecord& record);
std::vector<uint8_t> EncodeClockSettings(const ClockSettingsRecord& record);
std::vector<uint8_t> EncodeEmailSettings(const EmailSettingsRecord& record);

// Null on success, else why the reply was refused; fields the body is too short for keep their contents.
const char* DecodeWifiSettings(const uint8_t* payload, uint32_t length, WifiSettingsRecord* out);
const char* DecodeEthernetSettings(const uint8_t* payload, uint32_t length, EthernetSettingsRecord* out);
const char* DecodeClockSettings(const uint8_t* payload, uint32_t length, ClockSettingsRecord* out);
const char* DecodeEmailSettings(const uint8_t* payload, uint32_t length, EmailSettingsRecord* out);

}  // namespace dev32rec
