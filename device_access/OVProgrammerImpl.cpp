/*
 * Keeps one device program image and sends it to the device at the current address, reporting
 * failures as text. Both ways in, a text file or a ready image, end in Take, which checks the size
 * and stores the image with its type and versions; CheckDevice, PageCount and SendPage then work
 * from that stored state. Nothing here remembers that CheckDevice passed and SendPage does not
 * ask, so the caller runs the check first and then sends pages 0 to PageCount() - 1.
 */
#include <algorithm>
#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/OVProgrammer.h"
#include "device_access/ProgramFileReader.h"
#include "program_image/HwProgBuf.h"
#include "program_image/ImageFamily.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"

namespace {

class OVProgrammerImpl : public OVProgrammer, public ErrorHandler {
public:
    OVProgrammerImpl(ovNet* net, int32_t address) : net_(net), address_(address) {}

    bool LoadProgramFile(const char* path, const char** error) override {
        std::vector<uint8_t> bytes;
        std::string why;
        if (!ReadProgramText(path, kMaxProgramFileBytes, &bytes, &why))
            return Fail(error, "Can't read OV program file %s", path);
        if (bytes.empty()) return Fail(error, "Blank OV program file %s", path);
        std::unique_ptr<HwProgBuf> image(CreateHwProgBuf(bytes.data(), static_cast<int32_t>(bytes.size())));
        // Take builds a buffer of its own, since `bytes` and `image` both end with this call.
        return Take(image.get(), error);
    }

    bool SetProgram(HwProgBuf* image) override { return Take(image, nullptr); }

    int32_t SetAddress(int32_t address) override { return address_ = address; }

    bool CheckDevice(const char** error) override {
        if (!image_) return Fail(error, "No program to upload to Dev(%d)", address_);
        uint8_t version = 0, deviceType = 0;
        StatusText status = PreConfig(net_, address_, &version, &deviceType);
        if (status.code != kRTDone) return Fail(error, "%s, Getting Device Preconfig", status.text);
        // A device of another family would take the pages and run a program it cannot read.
        if (imageType_ > 0) {
            // Families are compared, not hardware types, so an image for one type passes on
            // another type of the same family.
            if (FamilyOfHardwareType(deviceType) != FamilyOfHardwareType(imageType_))
                return Fail(error, "%s", FamilyMismatchText(imageType_, address_, deviceType).c_str());
        }
        if (!DeviceTakesVersion(version)) {
            return Fail(error, "Program File(V%d/DV%d) not compatible with device firmware(V%d).",
                        maxVersion_, formatVersion_, version);
        }
        return true;
    }

    int32_t PageCount() override {
        const int32_t size = image_ ? image_->Size() : 0;
        // Rounds up: 130 bytes give (130 + 63) / 64 = 3 pages, the last holding 2 bytes. Without
        // an image the result is 0.
        return (size + kProgramPageSize - 1) / kProgramPageSize;
    }

    bool SendPage(int32_t page, const char** error) override {
        const int32_t count = PageCount();
        // Without an image the count is 0, so each page number is refused here and the null image_
        // is not reached below.
        if (page < 0 || page >= count)
            return Fail(error, "Error:no page %d in a program of %d pages, Sending OV Program Page", page,
                        count);
        const int32_t offset = page * kProgramPageSize;
        const int32_t length = std::min(kProgramPageSize, image_->Size() - offset);
        StatusText status = ProgramUpload(net_, address_, image_->Data() + offset, length, page, count);
        if (status.code != kRTDone)
            return Fail(error, "Error:%s, Sending OV Program Page %d of %d", status.text, page, count);
        return true;
    }

    bool ClearNV(const char** error) override {
        // The leading :: reaches the protocol's request; without it the name would find this
        // method.
        StatusText status = ::ClearNV(net_, address_);
        if (status.code != kRTDone)
            return Fail(error, "Error:%s, Reseting Non-Volatile on Dev(%d)", status.text, address_);
        return true;
    }

    // Unqualified, the call would find this override and recurse without end.
    const char* ErrorText() const override { return ErrorHandler::ErrorText(); }

private:
    // Returns false so that a caller can fail in one statement; `error` may be null, as SetProgram
    // passes it. The attribute counts the hidden `this` as argument 1, which puts the format at 3
    // and its values from 4 on.
    bool Fail(const char** error, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        va_list args;
        va_start(args, format);
        SetErrorV(format, args);
        va_end(args);
        if (error) *error = ErrorHandler::ErrorText();
        return false;
    }

    // The versions are asked of the given image: a builder answers with what it built, where a copy
    // could only read header bytes that some layouts use for other things.
    bool Take(HwProgBuf* image, const char** error) {
        if (!image || image->Size() < 1) return Fail(error, "The program image is empty: nothing to upload.");
        const int32_t pages = (image->Size() + kProgramPageSize - 1) / kProgramPageSize;
        // 255 pages are 16320 bytes: an image of 16321 needs 256 and is refused, although a
        // program file may hold more. Both refusals come before a member changes, so an earlier
        // image stays in use.
        if (pages > kMaxProgramPages) {
            return Fail(error,
                        "The program image of %d bytes needs %d pages; a device takes at most %d pages (%d "
                        "bytes). Nothing was sent.",
                        image->Size(), pages, kMaxProgramPages, kMaxProgramPages * kProgramPageSize);
        }
        image_.reset(CreateHwProgBuf(image->Data(), image->Size()));
        imageType_ = image->DeviceType();
        maxVersion_ = image->MaxFormatVersion();
        formatVersion_ = image->FormatVersion();
        return true;
    }

    bool DeviceTakesVersion(int32_t deviceVersion) const {
        // Below 24 maxVersion_ decides, from 24 on formatVersion_: with 30 and 26 the device must
        // report 26, and one reporting 30 is refused.
        const int32_t expected = maxVersion_ < 24 ? maxVersion_ : formatVersion_;
        if (deviceVersion == expected) return true;
        // Dravik firmware 15 runs the images built in format 14; no other version stands for one.
        return deviceVersion == 15 && expected == 14 &&
               FamilyOfHardwareType(imageType_) == ImageFamily::kDravik;
    }

    std::unique_ptr<HwProgBuf> image_;
    ovNet* net_;
    int32_t address_;
    int32_t imageType_ = 0;
    int32_t maxVersion_ = 0;
    int32_t formatVersion_ = 0;
};

}  // namespace

std::string FamilyMismatchText(int32_t programType, int32_t address, int32_t deviceType) {
    char text[256];
    FormatText(
        text, sizeof text,
        "Program for %s devices (hardware type %d) not compatible with device %d, a %s device (type %d): "
        "no page was sent.",
        ImageFamilyName(FamilyOfHardwareType(programType)), programType, address,
        ImageFamilyName(FamilyOfHardwareType(deviceType)), deviceType);
    return text;
}

OVProgrammer* CreateOVProgrammer(ovNet* net, int32_t address) {
    return new OVProgrammerImpl(net, address);
}
