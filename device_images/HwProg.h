#pragma once
// A device program image: the read-only view every family offers, the builder interface, the holder of a
// finished image and the factory that picks the builder for a device's hardware type.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "project_model/ProgParent.h"
#include "tools/tools_src/PeerText.h"

class DeviceDef;

class HwProgBuf {
public:
    virtual ~HwProgBuf() = default;
    virtual uint8_t* Data() = 0;
    virtual int32_t Size() = 0;
    virtual int32_t DeviceType() = 0;
    virtual int32_t MaxFormatVersion() = 0;
    virtual int32_t FormatVersion() = 0;
    virtual int64_t ProgramId() = 0;
};

// Where a block keeps its value in the device's data memory.
struct BlockInfo {
    uint16_t index = 0;
    uint16_t analogBase = 0;
    uint8_t isDigital = 0;
};

// Figures of GetUsage, each a percentage of the family's capacity (usage[5] is a DEV32 count).
constexpr int kUsageFigures = 6;
enum UsageFigure : int { kUsageAnalog = 0, kUsageDigital, kUsageProgram, kUsageData, kUsageNv, kUsageDev32 };

class ovHwProg : public HwProgBuf {
public:
    virtual int32_t AnalogBlockCount() = 0;
    virtual int32_t DigitalBlockCount() = 0;
    virtual int32_t DataSize() = 0;
    // Fills the figures this family measures; the caller zeroes all six first.
    virtual void GetUsage(float usage[kUsageFigures]) = 0;
    virtual void Dump(FILE* out) = 0;
    // False, with the outputs untouched, for a block number outside the block table.
    virtual bool GetBlockInfo(BlockInfo* out, int32_t block) = 0;
    // What the image holds as its format says but the user should check, one line each in block order;
    // the image is valid all the same.
    const std::vector<std::string>& Warnings() const { return warnings_; }
    // Adds a line to the warnings (the builders); the names it quotes come from the program file.
    void Warn(const std::string& text) { warnings_.push_back(PeerText(text)); }

protected:
    std::vector<std::string> warnings_;
};

class HwProgBufImpl : public HwProgBuf {
public:
    HwProgBufImpl(const uint8_t* data, int32_t length);
    ~HwProgBufImpl() override;
    HwProgBufImpl(const HwProgBufImpl&) = delete;
    HwProgBufImpl& operator=(const HwProgBufImpl&) = delete;

    uint8_t* Data() override { return data_; }
    int32_t Size() override { return length_; }
    int32_t DeviceType() override { return deviceType_; }
    int32_t MaxFormatVersion() override { return maxFormatVersion_; }
    int32_t FormatVersion() override { return formatVersion_; }
    int64_t ProgramId() override { return programId_; }

private:
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
    int32_t deviceType_ = 0;
    int32_t maxFormatVersion_ = 0;
    int32_t formatVersion_ = 0;
    int64_t programId_ = 0;
};

// A holder of a copy of a finished image; never null. The caller owns it.
HwProgBuf* CreateHwProgBuf(const uint8_t* data, int32_t length);

// The image families.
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

// Builds the image of `device` at once. Null when the requested version is outside the family's range,
// when the family has no builder here, or when a formula does not compile; `error` (when given) then
// says why. The caller owns the result.
ovHwProg* CreateHwProg(const char* projectName, DeviceDef* device, int32_t formatVersion,
                       ovProgParent* parent, std::string* error = nullptr);
