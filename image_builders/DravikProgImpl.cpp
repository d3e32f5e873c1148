/*
 * Lays out a Dravik image inside the constructor and then reports how full the device is. The
 * constructor walks the blocks in order, filling a fixed-size table entry and emitting the data of
 * each, then stores the totals and closes the image. GetUsage later divides the counters left by
 * that pass by the limits from CapacityOf, so its figures describe the image already built.
 */
#include "image_builders/DravikProgImpl.h"

#include <algorithm>

#include "image_builders/BlockFields.h"
#include "image_builders/HistorySection.h"
#include "program_image/HwType.h"

namespace {

constexpr int32_t kDataCapacity = 255;

float DravikShare(double count, double capacity) {
    return static_cast<float>(count) * 100.0f / static_cast<float>(capacity);
}

}  // namespace

int32_t DravikProgImpl::AnalogCapacityOf(int32_t hwType) {
    return (hwType == kHwDravik16 || (hwType >= kHwPic18Model19 && hwType <= kHwPic18Model30)) ? 120 : 60;
}

DravikProgImpl::Capacity DravikProgImpl::CapacityOf(int32_t hwType, int32_t version, bool large) {
    // The hardware type matters here only for versions 13 and 14 with the large flag. Otherwise
    // the version decides: with the flag, version 7 gives 96 digital blocks and 3584 program
    // bytes, and version 8 gives 96 and 5632.
    if ((version == 13 || version == 14) && large && hwType >= 0 && hwType <= kHwPic18Model30) {
        if (hwType == kHwDravik8 || hwType == kHwDravik12) return {60, 128, 5120, kDataCapacity};
        if (hwType == kHwDravik15 || hwType == kHwDravik17) return {60, 128, 4608, kDataCapacity};
        if (hwType == kHwDravik16 || hwType >= kHwPic18Model19) return {120, 128, 16384, kDataCapacity};
        return {60, 128, 5632, kDataCapacity};
    }
    int32_t digital = 32;
    if (large && version >= 7) digital = version <= 11 ? 96 : 128;
    const int32_t program = (large && version >= 8) ? 5632 : 3584;
    return {60, digital, program, kDataCapacity};
}

void DravikProgImpl::GetUsage(float usage[kUsageFigures]) {
    const Capacity c = CapacityOf(hwType, version, largeFlag != 0);
    usage[kUsageAnalog] = DravikShare(analogCount, c.analog);
    usage[kUsageDigital] = DravikShare(digitalCount, c.digital);
    usage[kUsageProgram] = DravikShare(static_cast<double>(imageLength), c.program);
    usage[kUsageData] = DravikShare(dataSize, c.data);
    ApplyLimits(usage);
}

DravikProgImpl_3::DravikProgImpl_3(const char* projectName, DeviceDef* device, int32_t version,
                                   uint8_t largeFlag, uint8_t option)
    : DravikProgImpl(ImageFamily::kDravik, projectName, device, version, largeFlag, option) {
    const size_t dataArea = BeginImage(projectName);
    const size_t n = blocks.size();
    for (size_t i = 0; i < n; ++i) {
        FncBlkDef* block = blocks[i].Get();
        const size_t entry = tableOffset + entrySize * i;
        WriteEntry(entry, block, block->IsDigital());
        // Must be taken before WriteBlockData, so that it marks where this block's data starts
        // relative to the data area.
        out.Set16(entry + 5, static_cast<uint32_t>(out.Position() - dataArea));
        WriteBlockData(block, static_cast<int32_t>(i));
    }
    const size_t info = infoOffset;
    out.Set8(info + 48, static_cast<uint32_t>(std::min<size_t>(n, 255)));
    out.Set8(info + 49, DigitalDataBytes());
    out.Set8(info + 50, static_cast<uint32_t>(std::min(analogCount, AnalogCapacityOf(hwType))));
    out.Set8(info + 51, static_cast<uint32_t>(dataSize));
    // Added after the info byte is stored, so that byte leaves out the formula temporaries while
    // GetUsage counts them at four bytes each.
    dataSize += 4 * fxTemps;

    WriteDravikHistory(*this);
    WriteInputDefinitions();

    FinishImage();
}

void DravikProgImpl_3::WriteEntry(size_t at, FncBlkDef* block, bool digital) {
    const uint32_t typeFlags = block->TypeFlags();
    // An analog text block with flagA clear and format index 5 gives 0x18: 5 & 3 is 1, shifted to
    // 0x10, plus 0x08.
    uint32_t format = (block->flagA ? 0x01 : 0) | ((typeFlags & kBlkText) ? 0x08 : 0);
    // The format index's low two bits, 3 shown as 2.
    format |= digital ? 0x80 : std::min(CheckedFormatIndex(*this, block) & 3, 2u) << 4;
    out.Set8(at, format);
    out.Set8(at + 1, static_cast<uint32_t>(block->GetType()));
    // Digital and analog blocks are numbered separately. The counter keeps rising when the stored
    // byte stops at 255, so GetUsage still sees the true count.
    int32_t& counter = digital ? digitalCount : analogCount;
    out.Set8(at + 2, static_cast<uint32_t>(std::min(counter++, 255)));
    out.Set16(at + 3, BlockRegisterField(*this, block));
    // 0xFFFF stays for a block that is not settable. Settable ones take offsets in turn: an analog
    // block at 0, another at 4, a digital one at 8 and the next at 9.
    uint32_t nv = 0xFFFF;
    if (typeFlags & kBlkSettable) {
        nv = nv_;
        nv_ = static_cast<uint16_t>(nv_ + (digital ? 1 : 4));
    }
    out.Set16(at + 7, nv);
}

ovHwProg* DravikProgImpl_3::Clone(DeviceDef* other) {
    return new DravikProgImpl_3("", other, version, largeFlag, 1);
}

std::unique_ptr<CompactImageBuilder> DravikProgImpl_3::BuildSibling(DeviceDef* sibling) {
    return std::make_unique<DravikProgImpl_3>("", sibling, version, largeFlag, 1);
}
