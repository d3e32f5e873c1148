/*
 * Checks a proposed device address and writes the refusal only on failure, so the caller's status
 * is left untouched when the address is accepted.
 */
#include "runtime/NewDeviceAddress.h"

#include "tools/tools_src/RTStatus.h"
#include "transports/modbus/DeviceAddress.h"

bool NewDeviceAddressAllowed(int32_t newAddress, StatusText* refusal) {
    if (IsDeviceAddress(newAddress)) return true;
    *refusal = StatusText(kRTNotFound, "The new address %d is not a number from %d to %d: nothing was sent",
                          newAddress, kLowestDeviceAddress, kHighestDeviceAddress);
    return false;
}
