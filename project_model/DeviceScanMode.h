#pragma once
// The mode a device definition holds: how the run-time scans the device.

#include <cstdint>

enum ScanMode : int32_t { kScanOnRequest = 0, kScanAlways = 1, kScanOff = 2 };

constexpr bool IsKnownScanMode(int64_t mode) {
    return mode >= kScanOnRequest && mode <= kScanOff;
}
inline constexpr char kScanModeSet[] = "0 (scanned on request), 1 (scanned always) or 2 (not scanned)";
