/*
 * Reads the adapter list, picks one six-byte MAC and packs it into a 64-bit value with its first
 * byte lowest. The text builder unpacks that value into six bytes and formats them with the prefix
 * and the process id.
 */
#include "transports/sockets/DeviceIdText.h"

#include <unistd.h>

#include <vector>

#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/EthernetAdapters.h"

namespace {

// Reverses the byte order: a record value of 0x0011223344550000 becomes 0x554433221100.
uint64_t LowFirstMac(const AdapterRecord& record) {
    // The record keeps byte 0 most significant in the top of its 64 bits.
    uint64_t mac = 0;
    for (int b = 0; b < 6; ++b) mac |= uint64_t{static_cast<uint8_t>(record.mac >> (56 - 8 * b))} << (8 * b);
    return mac;
}

}  // namespace

uint64_t FirstEthernetMac() {
    const std::vector<AdapterRecord> records = ReadAdapterRecords();
    // The list runs backwards: the system's first adapter is the last entry.
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        if (record->type == kAdapterEthernet && record->macLength == 6) return LowFirstMac(*record);
    // Reached only when no Ethernet-type entry has a six-byte address.
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        if (record->macLength == 6) return LowFirstMac(*record);
    return 0;
}

std::string DeviceIdText(const char* prefix, const std::array<uint8_t, 6>& mac, uint32_t processId) {
    char text[64];
    // At most 22 characters come out, so 64 bytes suffice. Process id 0x1234 prints as "3412".
    FormatText(text, sizeof text, "%.3s_%02X%02X%02X%02X%02X%02X_%02X%02X ", prefix ? prefix : "", mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5], processId & 0xFF, (processId >> 8) & 0xFF);
    return text;
}

std::string DeviceIdText(const char* prefix) {
    const uint64_t first = FirstEthernetMac();
    std::array<uint8_t, 6> mac{};
    for (int b = 0; b < 6; ++b) mac[b] = static_cast<uint8_t>(first >> (8 * b));
    return DeviceIdText(prefix, mac, static_cast<uint32_t>(getpid()));
}
