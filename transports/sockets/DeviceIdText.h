#pragma once
// The text that names this program instance on the network: three letters, the MAC address of the
// first Ethernet adapter and the process id's low byte then its second byte,
// "%.3s_%02X%02X%02X%02X%02X%02X_%02X%02X " (it ends in a blank).

#include <array>
#include <cstdint>
#include <string>

// The first adapter of type Ethernet (else the first adapter of any type; 0 without adapters), its six
// bytes in the low 48 bits, first byte lowest.
uint64_t FirstEthernetMac();

std::string DeviceIdText(const char* prefix, const std::array<uint8_t, 6>& mac, uint32_t processId);
// With this machine's adapter and this process.
std::string DeviceIdText(const char* prefix);
