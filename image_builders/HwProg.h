#pragma once
// A device program image: the read-only view every family offers, the builder interface and the factory
// that picks the builder for a device's hardware type.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "program_image/HwProgBuf.h"
#include "project_model/ProgParent.h"
#include "tools/tools_src/PeerText.h"

class DeviceDef;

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

// Builds the image of `device` at once. Null when the requested version is outside the family's range,
// when the family has no builder here, or when a formula does not compile; `error` (when given) then
// says why. The caller owns the result.
ovHwProg* CreateHwProg(const char* projectName, DeviceDef* device, int32_t formatVersion,
                       ovProgParent* parent, std::string* error = nullptr);
