/*
 * Maps a hardware type to its image family and checks a requested format version against that
 * family's range. ChooseImage and FirmwareInRange share the table in RangeOf.
 */
#include "program_image/ImageFamily.h"

#include "program_image/HwType.h"

namespace {

struct FamilyRange {
    ImageFamily family;
    // Both ends are inclusive, and the initializers in RangeOf give the newest first.
    int32_t newest;
    int32_t oldest;
};

FamilyRange RangeOf(int32_t hardwareType) {
    if (IsDev32(hardwareType)) return {ImageFamily::kDev32, 27, 23};
    if (IsPic18(hardwareType)) return {ImageFamily::kPic18, 28, 17};
    // Any other number lands here, known type or not.
    return {ImageFamily::kDravik, 14, 3};
}

}  // namespace

ImageChoice ChooseImage(int32_t hardwareType, int32_t requestedVersion) {
    const FamilyRange r = RangeOf(hardwareType);
    // For a Dravik type 0 and 15 both give 14, while 16 gives kNone.
    int32_t version = requestedVersion == 0 ? r.newest : requestedVersion;
    // Dravik firmware 15 runs the images of format 14.
    if (r.family == ImageFamily::kDravik && version == 15) version = 14;
    if (version < r.oldest || version > r.newest) return {};
    return {r.family, version};
}

ImageFamily FamilyOfHardwareType(int32_t hardwareType) {
    return RangeOf(hardwareType).family;
}

const char* ImageFamilyName(ImageFamily family) {
    switch (family) {
        case ImageFamily::kDev32:
            return "DEV32";
        case ImageFamily::kPic18:
            return "PIC18";
        case ImageFamily::kDravik:
            return "Dravik";
        default:
            return "unknown";
    }
}

bool FirmwareInRange(int32_t hardwareType, int32_t firmware) {
    // 0 is ruled out first, since ChooseImage would take it as a request for the newest version.
    return firmware != 0 && ChooseImage(hardwareType, firmware).family != ImageFamily::kNone;
}
