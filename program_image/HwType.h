#pragma once
// The hardware types that the model, the image builders and the run-time treat apart from the
// others, and the questions asked of a type. A device definition's hardware type names its family and
// model; device_access/HwCodeTable maps the codes that devices report to these types.

#include <cstdint>

enum HwType : int32_t {
    kHwControllerIO = 14,     // the controller's own I/O device on "InternalComm"
    kHwBlankDevice = 19,      // a PIC18 model; also the blank device that stands in for a missing one
    kHwBlockless = 21,        // holds no blocks, always runs in mode 2, takes no part in a DEV32 network
    kHwDev32First = 26,       // DEV32 family: 26 to 28 are controllers with devices of their own,
    kHwDev32NoChildren = 29,  // and 29 is one without
};

// The ESP32-based DEV32 family (26 to 29): networked controllers with a nested definition.
constexpr bool IsDev32(int32_t hwType) {
    return hwType >= kHwDev32First && hwType <= kHwDev32NoChildren;
}

// The PIC18 family (19, 20, 22 to 25 and 30).
constexpr bool IsPic18(int32_t hwType) {
    return hwType == kHwBlankDevice || hwType == 20 || (hwType >= 22 && hwType <= 25) || hwType == 30;
}
