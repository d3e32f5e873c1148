#pragma once
// The PIC18 image builder (format versions 17 to 28): 16-byte block entries, two NV areas, status bits,
// sensor curves.

#include <vector>

#include "image_builders/CompactImageBuilder.h"

class PIC18ProgImpl : public CompactImageBuilder {
public:
    static constexpr int32_t kMaxVersion = 28;

    // Builds the image at once; `option` 1 builds it only to look up blocks.
    PIC18ProgImpl(const char* projectName, DeviceDef* device, int32_t version, uint8_t largeFlag,
                  uint8_t option);

    int32_t MaxFormatVersion() override { return kMaxVersion; }
    int32_t FormatVersion() override { return version; }
    void GetUsage(float usage[kUsageFigures]) override;
    std::unique_ptr<CompactImageBuilder> BuildSibling(DeviceDef* sibling) override;
    uint16_t CurveOffset(uint8_t kind) override;

private:
    void WriteEntry(size_t at, FncBlkDef* block, bool digital);
    void WriteCurveSection();

    uint16_t analogNv_ = 0;
    uint16_t digitalNv_ = 0;
    int32_t bits_ = 0;
    std::vector<int> curves_;  // curve numbers in order of first use
    std::vector<uint16_t> curveOffsets_;
    uint16_t curveSize_ = 0;
};
