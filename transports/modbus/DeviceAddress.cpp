/*
 * Builds the text for a refused address, taking the allowed range from the header's constants so
 * the two agree.
 */
#include "transports/modbus/DeviceAddress.h"

std::string AddressRefusalText(int32_t address, bool broadcastAllowed) {
    return "Device address " + std::to_string(address) + " is outside " +
           std::to_string(kLowestDeviceAddress) + " to " + std::to_string(kHighestDeviceAddress) +
           (broadcastAllowed ? " (0 to broadcast)" : "") + ": nothing was sent";
}
