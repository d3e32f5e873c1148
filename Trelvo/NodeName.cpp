/*
 * Builds an identity text from a prefix of at most three characters, a MAC address and the process
 * ID.
 */
#include "Trelvo/NodeName.h"

#include <unistd.h>

#include "tools/tools_src/EthernetAdapters.h"
#include "tools/tools_src/TextBasics.h"

std::string DeviceIdText(const char* prefix, const std::array<uint8_t, 6>& mac, uint32_t processId) {
    char text[64];
    // The low process ID byte comes first: 0x1234 ends the text as 3412 and a blank.
    FormatText(text, sizeof text, "%.3s_%02X%02X%02X%02X%02X%02X_%02X%02X ", prefix ? prefix : "", mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5], processId & 0xFF, (processId >> 8) & 0xFF);
    return text;
}

std::string DeviceIdText(const char* prefix) {
    std::array<uint8_t, 6> mac{};
    FirstAdapterMac(mac.data());
    return DeviceIdText(prefix, mac, static_cast<uint32_t>(getpid()));
}
