#include "program_image/ImageFamily.h"

namespace {

struct FamilyRange {
    ImageFamily family;
    int32_t newest;
    int32_t oldest;
};

FamilyRange RangeOf(int32_t hardwareType) {
    switch (hardwareType) {
        case 26:
        case 27:
        case 28:
        case 29:
            return {ImageFamily::kDev32, 27, 23};
        case 19:
        case 20:
        case 22:
        case 23:
        case 24:
        case 25:
        case 30:
            return {ImageFamily::kPic18, 28, 17};
        default:
            return {ImageFamily::kDravik, 14, 3};
    }
}

}  // namespace

ImageChoice ChooseImage(int32_t hardwareType, int32_t requestedVersion) {
    const FamilyRange r = RangeOf(hardwareType);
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
    return firmware != 0 && ChooseImage(hardwareType, firmware).family != ImageFamily::kNone;
}
