/*
 * Turns a hardware code into a device type by searching one table, and the type into a display
 * name by indexing another. DeviceTypeName chains the two lookups and reads the name array on each
 * call, so a replaced entry shows up at the next call.
 */
#include "device_access/HwCodeTable.h"

const HwCodeRow DeviceTypeByHwCode[kHwCodeRowCount] = {
    {3, 0x02},  {4, 0x01},  {5, 0x03},  {6, 0x04},  {7, 0x0C},  {8, 0x0D},  {8, 0x10},
    {8, 0x08},  {10, 0x14}, {9, 0x15},  {13, 0x16}, {16, 0x19}, {15, 0x0E}, {17, 0x0F},
    {17, 0x06}, {17, 0x07}, {18, 0x13}, {19, 0x33}, {19, 0xB3}, {20, 0x3C}, {20, 0xBC},
    {20, 0x3D}, {20, 0xBD}, {20, 0x3E}, {20, 0xBE}, {14, 0x00}, {22, 0x3F}, {22, 0xBF},
    {23, 0x40}, {23, 0xC0}, {21, 0x01}, {24, 0x41}, {24, 0xC1}, {24, 0x42}, {24, 0xC2},
    {22, 0x43}, {22, 0xC3}, {25, 0x44}, {25, 0xC4}, {26, 0x46}, {26, 0xC6}, {27, 0x47},
    {27, 0xC7}, {28, 0x48}, {28, 0xC8}, {29, 0x48}, {29, 0xC8}, {30, 0x45}, {30, 0xC5},
};

// Neutral names until an OEM configuration supplies the family's own.
const char* ShortHwCoreNames[kCoreNameCount] = {
    "Unknown", "Core 1",  "Core 2",  "Core 3",  "Core 4",  "Core 5",  "Core 6",  "Core 7",
    "Core 8",  "Core 9",  "Core 10", "Core 11", "Core 12", "Core 13", "Core 14", "Core 15",
    "Core 16", "Core 17", "Core 18", "Core 19", "Core 20", "Core 21", "Core 22", "Core 23",
    "Core 24", "Core 25", "Core 26", "Core 27", "",        "",        "",        "",
};

int32_t DeviceTypeOfHwCode(uint8_t hardwareCode) {
    for (const HwCodeRow& row : DeviceTypeByHwCode)
        if (row.hardwareCode == hardwareCode) return static_cast<int32_t>(row.deviceType);
    return -1;
}

const char* DeviceTypeName(uint8_t hardwareCode) {
    int32_t type = DeviceTypeOfHwCode(hardwareCode);
    // Also catches the -1 of an unlisted code before it is used as an index.
    if (type < 3 || type > 31) return "Unknown Device";
    const char* name = ShortHwCoreNames[type];
    // Code 0x02 gives type 3 and "Core 3"; code 0x48 gives type 28, whose name starts out empty,
    // so it falls back here.
    return name && *name ? name : "Unknown Device";
}
