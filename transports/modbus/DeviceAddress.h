#pragma once
// Which addresses may reach a line. 1 to 247 each name one device; 0 is the broadcast that every
// device on the line executes and none answers, so it goes out only where a caller sends to
// kBroadcastAddress on purpose. Anything else would be cut to a byte and reach a device nobody
// named (261 is device 5, 256 the broadcast). Every transport checks with IsLineAddress before
// framing; device requests, which always await an answer, accept device addresses only.

#include <cstdint>
#include <string>

constexpr int32_t kBroadcastAddress = 0;
constexpr int32_t kLowestDeviceAddress = 1;
constexpr int32_t kHighestDeviceAddress = 247;

constexpr bool IsDeviceAddress(int32_t address) {
    return address >= kLowestDeviceAddress && address <= kHighestDeviceAddress;
}

// Moving a device to a new address: `from` is the address the device answers at now, `to` the one it
// is given.
struct DeviceAddressMove {
    int32_t from;
    int32_t to;
};

// A device address or the broadcast.
constexpr bool IsLineAddress(int32_t address) {
    return address == kBroadcastAddress || IsDeviceAddress(address);
}

// "Device address 300 is outside 1 to 247: nothing was sent" (the broadcast is named where it is allowed).
std::string AddressRefusalText(int32_t address, bool broadcastAllowed);
