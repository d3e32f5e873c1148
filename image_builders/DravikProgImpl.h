#pragma once
// The Dravik image builders (format versions 3 to 14): 9-byte block entries, one NV area, one-byte data
// offsets, labels as text or seven-segment patterns.

#include "image_builders/CompactImageBuilder.h"

// The family's capacities and usage figures.
class DravikProgImpl : public CompactImageBuilder {
public:
    struct Capacity {
        int32_t analog;
        int32_t digital;
        int32_t program;
        int32_t data;
    };
    // The capacities of a hardware type in a version with or without the large-capacity flag.
    static Capacity CapacityOf(int32_t hwType, int32_t version, bool large);
    // The analog block capacity of a hardware type (types outside the table: 60).
    static int32_t AnalogCapacityOf(int32_t hwType);

    void GetUsage(float usage[kUsageFigures]) override;

protected:
    using CompactImageBuilder::CompactImageBuilder;
};

class DravikProgImpl_3 : public DravikProgImpl {
public:
    static constexpr int32_t kMinVersion = 3;
    static constexpr int32_t kMaxVersion = 14;

    DravikProgImpl_3(const char* projectName, DeviceDef* device, int32_t version, uint8_t largeFlag,
                     uint8_t option);

    int32_t MaxFormatVersion() override { return version; }
    int32_t FormatVersion() override { return version; }
    // Another device's image in this version and flag, built only to look up its blocks.
    ovHwProg* Clone(DeviceDef* other);
    std::unique_ptr<CompactImageBuilder> BuildSibling(DeviceDef* sibling) override;

private:
    void WriteEntry(size_t at, FncBlkDef* block, bool digital);

    uint16_t nv_ = 0;
};
