#pragma once
// Settings, status and identity records a network controller reads and writes. The setting bytes,
// status texts and the identity's second word belong to the device: they travel unread.

#include <cstdint>
#include <vector>

struct HostNameRecord {
    char name[64] = {};
    uint8_t flag = 0;
};

// Modbus port of the controller; v1 records lack the first setting byte, which then reads as 1.
struct ComSettingsRecord {
    uint32_t baudRate = 19200;
    uint32_t deviceAddress = 247;
    uint32_t parity = 'N';
    uint8_t firstSetting = 1;
    uint8_t secondSetting = 0;
};

struct AliveStatusRecord {
    char text[32] = {};
    uint32_t value = 0;
};

struct DevIDRecord {
    uint32_t typeWord = 0;
    uint32_t secondWord = 0;
    uint32_t number = 0;
    uint8_t reserved[8] = {};
};

namespace dev32rec {

inline constexpr uint32_t kHostName = 9022;
inline constexpr uint32_t kComSettings = 9018;
inline constexpr uint32_t kDevAddress = 9023;
inline constexpr uint32_t kStatus = 9004;
inline constexpr uint32_t kDevID = 9000;
inline constexpr uint32_t kCloudName = 9010;

std::vector<uint8_t> EncodeHostName(const HostNameRecord& record);
std::vector<uint8_t> EncodeComSettings(const ComSettingsRecord& record);
std::vector<uint8_t> EncodeDevAddress(uint32_t address);
std::vector<uint8_t> EncodeDevID(const DevIDRecord& record);

// Each decoder reads a reply payload into `out`, keeping fields the body is too short for; null
// on success, else why the reply was refused.
const char* DecodeHostName(const uint8_t* payload, uint32_t length, HostNameRecord* out);
const char* DecodeComSettings(const uint8_t* payload, uint32_t length, ComSettingsRecord* out);
const char* DecodeDevAddress(const uint8_t* payload, uint32_t length, uint32_t* out);
const char* DecodeAliveStatus(const uint8_t* payload, uint32_t length, AliveStatusRecord* out);
const char* DecodeDevID(const uint8_t* payload, uint32_t length, DevIDRecord* out);
const char* DecodeCloudName(const uint8_t* payload, uint32_t length, char (*out)[64]);

}  // namespace dev32rec
