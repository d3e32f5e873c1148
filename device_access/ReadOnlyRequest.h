#pragma once
// Whether a request only reads: sending it twice changes nothing in the device.

#include <cstdint>

// Modbus reads (functions 1 to 4) and the device-protocol requests that read (identity, scans,
// clock, manual-override scan). Writes, program pages, resets and address changes are not.
bool IsReadOnlyRequest(const uint8_t* pdu, int32_t length);
