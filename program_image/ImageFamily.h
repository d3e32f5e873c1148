#pragma once
// Which program-image family a hardware type runs and which format versions its firmware takes: what the
// transports check before they send an image and what the builders choose from.

#include <cstdint>

enum class ImageFamily { kNone, kDev32, kPic18, kDravik };

struct ImageChoice {
    ImageFamily family = ImageFamily::kNone;  // kNone: the version is outside the family's range
    int32_t version = 0;                      // the format version that is built
};

// The family of a hardware type and the format version built for a requested one (0: the newest).
ImageChoice ChooseImage(int32_t hardwareType, int32_t requestedVersion);

// The family of a hardware type whatever the version, and its name in texts.
ImageFamily FamilyOfHardwareType(int32_t hardwareType);
const char* ImageFamilyName(ImageFamily family);

// True when a device of `hardwareType` that reports `firmware` runs a program format of its family
// (0 and versions outside the family's range run none).
bool FirmwareInRange(int32_t hardwareType, int32_t firmware);
