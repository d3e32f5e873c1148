/*
 * Picks the image builder that suits a device's hardware type and the requested format version,
 * and returns the finished image. ChooseImage settles the family and the version to build, the
 * builder's constructor does the work, and the two lambdas turn the outcome into a pointer or a
 * null with a message.
 */
#include <memory>

#include "image_builders/Dev32ProgImpl.h"
#include "image_builders/DravikProgImpl.h"
#include "image_builders/HwProg.h"
#include "image_builders/PIC18ProgImpl.h"
#include "program_image/ImageFamily.h"
#include "project_model/DeviceDef.h"

ovHwProg* CreateHwProg(const char* projectName, DeviceDef* device, int32_t formatVersion,
                       ovProgParent* parent, std::string* error) {
    auto fail = [&](const std::string& text) -> ovHwProg* {
        if (error) *error = text;
        return nullptr;
    };
    if (!device) return fail("No device definition was given");
    const int32_t hwType = device->GetHwType();
    const ImageChoice choice = ChooseImage(hwType, formatVersion);
    // A failed image is destroyed here when the unique_ptr goes out of scope, after its message
    // has been copied; only a good one is released to the caller.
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
