#pragma once
// Moving a device to a new address. A device moved outside 1 to 247 could no longer be reached, or
// would act on every broadcast, so every run-time refuses such a move before anything is sent.

#include <cstdint>

#include "tools/tools_src/StatusText.h"
#include "transports/modbus/DeviceAddress.h"

// True when `newAddress` may be given to a device; otherwise false, and `refusal` holds
// {kRTNotFound, "The new address 248 is not a number from 1 to 247: nothing was sent"}.
bool NewDeviceAddressAllowed(int32_t newAddress, StatusText* refusal);
