#pragma once
// The hardware types that the model, the image builders and the run-time treat apart from the
// others, and the questions asked of a type. A device definition's hardware type names its family and
// model; device_access/HwCodeTable maps the codes that devices report to these types. Three families:
// DEV32 (26 to 29), PIC18 (19, 20, 22 to 25 and 30), and Dravik, every other type.

#include <cstdint>
#include <initializer_list>

enum HwType : int32_t {
    kHwDravik3 = 3,  // 3 to 8, 12 and 17: a "Tint" input by default
    kHwDravik4 = 4,
    kHwDravik5 = 5,
    kHwDravik6 = 6,
    kHwDravik7 = 7,
    kHwDravik8 = 8,
    kHwDravik10 = 10,  // its legacy digital input channels are numbered anew on import
    kHwDravik11 = 11,  // a "Tint" input and a "PIR" block by default
    kHwDravik12 = 12,
    kHwDravik13 = 13,
    kHwControllerIO = 14,  // the controller's own I/O device on "InternalComm"
    kHwDravik15 = 15,
    kHwDravik16 = 16,
    kHwDravik17 = 17,  // channel 28 is "CO2"
    kHwDravik18 = 18,
    kHwPic18Model19 = 19,
    kHwPic18Model20 = 20,
    kHwBlockless = 21,  // holds no blocks, always runs in mode 2, takes no part in a DEV32 network
    kHwPic18Model22 = 22,
    kHwPic18Model23 = 23,
    kHwPic18Model24 = 24,
    kHwPic18Model25 = 25,
    kHwDev32First = 26,       // DEV32 family: 26 to 28 are controllers with devices of their own,
    kHwDev32NoChildren = 29,  // and 29 is one without
    kHwPic18Model30 = 30,
    kHwDravik999 = 999,  // a "TC" input by default
};

// True for a hardware type a device definition may have: the types the builders' tables cover (0 to
// 30) and 999.
constexpr bool IsKnownHwType(int64_t hwType) {
    return (hwType >= 0 && hwType <= kHwPic18Model30) || hwType == kHwDravik999;
}
// The set IsKnownHwType holds, as a reader tells a value outside it.
inline constexpr char kHwTypeSet[] = "one of the hardware types 0 to 30 and 999";

// The blank device that stands in for a missing one takes the type of the PIC18 model 19.
constexpr int32_t kHwBlankDevice = kHwPic18Model19;

// True when `hwType` is one of `types`.
constexpr bool HwTypeIn(int32_t hwType, std::initializer_list<int32_t> types) {
    for (int32_t type : types) {
        if (type == hwType) return true;
    }
    return false;
}

// The ESP32-based DEV32 family (26 to 29): networked controllers with a nested definition.
constexpr bool IsDev32(int32_t hwType) {
    return hwType >= kHwDev32First && hwType <= kHwDev32NoChildren;
}

// The types outside the PIC18 family whose images carry labels as text, not as seven-segment patterns.
constexpr bool HasTextLabels(int32_t hwType) {
    return HwTypeIn(hwType,
                    {kHwDravik8, kHwDravik12, kHwDravik15, kHwDravik17, kHwDravik18, kHwPic18Model19});
}

// The PIC18 family (19, 20, 22 to 25 and 30).
constexpr bool IsPic18(int32_t hwType) {
    return HwTypeIn(hwType, {kHwPic18Model19, kHwPic18Model20, kHwPic18Model22, kHwPic18Model23,
                             kHwPic18Model24, kHwPic18Model25, kHwPic18Model30});
}
