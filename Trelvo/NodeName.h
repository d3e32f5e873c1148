#pragma once
// The program's node name: three letters, the MAC address of the first Ethernet adapter and the process
// id's low byte then its second byte, "%.3s_%02X%02X%02X%02X%02X%02X_%02X%02X ".

#include <array>
#include <cstdint>
#include <string>

std::string DeviceIdText(const char* prefix, const std::array<uint8_t, 6>& mac, uint32_t processId);
// With this machine's adapter and this process.
std::string DeviceIdText(const char* prefix);
