#include <memory>

#include "device_images/Dev32ProgImpl.h"
#include "device_images/DravikProgImpl.h"
#include "device_images/HwProg.h"
#include "device_images/PIC18ProgImpl.h"
#include "project_model/DeviceDef.h"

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

ovHwProg* CreateHwProg(const char* projectName, DeviceDef* device, int32_t formatVersion,
                       ovProgParent* parent, std::string* error) {
    auto fail = [&](const std::string& text) -> ovHwProg* {
        if (error) *error = text;
        return nullptr;
    };
    if (!device) return fail("No device definition was given");
    const int32_t hwType = device->GetHwType();
    const ImageChoice choice = ChooseImage(hwType, formatVersion);
    auto finish = [&](auto image) -> ovHwProg* {
        if (image->Failed()) return fail(image->Error());
        if (error) error->clear();
        return image.release();
    };
    switch (choice.family) {
        case ImageFamily::kDev32:
            return finish(
                std::make_unique<DEV32ProgImpl>(projectName, device, choice.version, 1, parent, "", 0));
        case ImageFamily::kPic18:
            return finish(std::make_unique<PIC18ProgImpl>(projectName, device, choice.version, 1, 0));
        case ImageFamily::kDravik:
            return finish(std::make_unique<DravikProgImpl_3>(projectName, device, choice.version, 1, 0));
        case ImageFamily::kNone:
            break;
    }
    return fail("Format version " + std::to_string(formatVersion) + " is not supported for hardware type " +
                std::to_string(hwType));
}
