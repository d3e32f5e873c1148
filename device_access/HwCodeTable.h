#pragma once
// Hardware codes that devices report in their identity, the device types they stand for, and the
// display names of those device types (the hardware cores). One table serves the scan job, the
// network-controller search and the controller run-time.

#include <cstdint>

struct HwCodeRow {
    uint32_t deviceType;
    uint8_t hardwareCode;
};

inline constexpr int32_t kHwCodeRowCount = 49;
// Searched from the top: the first row with a code wins (0x01 is type 4, 0x48 and 0xC8 type 28).
extern const HwCodeRow DeviceTypeByHwCode[kHwCodeRowCount];

// The device type of the first row with this code; -1 when no row has it.
int32_t DeviceTypeOfHwCode(uint8_t hardwareCode);

inline constexpr int32_t kCoreNameCount = 32;
// Display names indexed by device type: entry 0 "Unknown", 1 to 27 the cores, 28 to 31 empty. The
// OEM configuration may replace entries at start-up; the texts live for the whole process.
extern const char* ShortHwCoreNames[kCoreNameCount];

// The core name of the device type of this code for types 3 to 31; "Unknown Device" for any other
// type, a code in no row, or an empty name.
const char* DeviceTypeName(uint8_t hardwareCode);
