#include "Trelvo/NodeName.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <unistd.h>

#include <cstring>

#include "tools/tools_src/TextBasics.h"

std::array<uint8_t, 6> FirstAdapterMac() {
    std::array<uint8_t, 6> mac{};
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return mac;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen != 6) continue;
        std::memcpy(mac.data(), link->sll_addr, 6);
        break;
    }
    freeifaddrs(list);
    return mac;
}

std::string DeviceIdText(const char* prefix, const std::array<uint8_t, 6>& mac, uint32_t processId) {
    char text[64];
    FormatText(text, sizeof text, "%.3s_%02X%02X%02X%02X%02X%02X_%02X%02X ", prefix ? prefix : "", mac[0],
               mac[1], mac[2], mac[3], mac[4], mac[5], processId & 0xFF, (processId >> 8) & 0xFF);
    return text;
}

std::string DeviceIdText(const char* prefix) {
    return DeviceIdText(prefix, FirstAdapterMac(), static_cast<uint32_t>(getpid()));
}
