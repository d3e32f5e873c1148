/*
 * Builds a whole PIC18 image in the constructor and reports how much of the device it uses. One
 * pass over the blocks writes each table entry and appends the block's data, while counters for
 * values, NV bytes and status bits grow. The figures in the info block depend on those totals and
 * so follow the pass, and the history, input and curve sections come after them. CurveOffset only
 * hands out places in the curve section; WriteCurveSection later writes the curves in that same
 * order.
 */
#include "image_builders/PIC18ProgImpl.h"

#include <algorithm>

#include "image_builders/BlockFields.h"
#include "image_builders/HistorySection.h"
#include "image_builders/SensorCurves.h"
#include "program_image/HwType.h"

namespace {

constexpr int32_t kPic18AnalogInfoCap = 120;

float Pic18Share(double count, double capacity) {
    return static_cast<float>(count) * 100.0f / static_cast<float>(capacity);
}

}  // namespace

PIC18ProgImpl::PIC18ProgImpl(const char* projectName, DeviceDef* device, int32_t version, uint8_t largeFlag,
                             uint8_t option)
    : CompactImageBuilder(ImageFamily::kPic18, projectName, device, version, largeFlag, option) {
    const size_t dataArea = BeginImage(projectName);
    const size_t n = blocks.size();

    std::vector<size_t> digitalNvEntries;
    for (size_t i = 0; i < n; ++i) {
        FncBlkDef* block = blocks[i].Get();
        const size_t entry = tableOffset + entrySize * i;
        const bool digital = block->IsDigital();
        WriteEntry(entry, block, digital);
        // Digital NV offsets count from 0 until the size of the analog area is known. With 24
        // analog bytes, digital slots 0 and 5 end up at 24 and 29.
        if (digital && out.Get16(entry + 7) != 0xFFFF) digitalNvEntries.push_back(entry);
        // The offset must be taken before WriteBlockData moves the write position past this
        // block's data.
        out.Set16(entry + 5, static_cast<uint32_t>(out.Position() - dataArea));
        WriteBlockData(block, static_cast<int32_t>(i));
    }
    // The digital NV slots follow the analog ones.
    for (size_t entry : digitalNvEntries) out.Set16(entry + 7, out.Get16(entry + 7) + analogNv_);

    const size_t info = infoOffset;
    out.Set8(info + 48, static_cast<uint32_t>(std::min<size_t>(n, 255)));
    out.Set8(info + 49, DigitalDataBytes());
    out.Set8(info + 50, static_cast<uint32_t>(std::min(analogCount, kPic18AnalogInfoCap)));
    // This size is stored before the FX temporaries are added; the one at 62 includes them and so
    // marks where the status bits begin.
    out.Set16(info + 51, static_cast<uint32_t>(dataSize));
    dataSize += 4 * fxTemps;
    // Status bits take whole 32-bit words: 33 bits need 8 bytes.
    const int32_t bitBytes = ((bits_ + 31) / 32) * 4;
    out.Set16(info + 62, static_cast<uint32_t>(dataSize));
    out.Set8(info + 64, static_cast<uint32_t>(bitBytes));
    dataSize += bitBytes;

    WritePic18History(*this);
    WriteInputDefinitions();
    WriteCurveSection();

    FinishImage();
}

void PIC18ProgImpl::WriteEntry(size_t at, FncBlkDef* block, bool digital) {
    const uint32_t typeFlags = block->TypeFlags();
    uint32_t format = (block->flagA ? 0x01 : 0) | ((typeFlags & kBlkText) ? 0x08 : 0);
    if (version == 17) {
        // Format indexes past 2 are shown as 2.
        format |= digital ? 0x80 : std::min(CheckedFormatIndex(*this, block), 2u) << 4;
    } else {
        if (block->regMode == 1) format |= 0x02;
        format |= digital ? 0xF0 : CheckedPic18FormatIndex(*this, block) << 4;
    }
    out.Set8(at, format);
    out.Set8(at + 1, static_cast<uint32_t>(block->GetType()));
    int32_t& counter = digital ? digitalCount : analogCount;
    // The stored index stops at 255 but the counter goes on, so GetUsage sees the real number.
    out.Set8(at + 2, static_cast<uint32_t>(std::min(counter++, 255)));
    out.Set16(at + 3, BlockRegisterField(*this, block));
    // Up to version 20 the type's settable flag alone is enough to give a block an NV slot.
    const bool keepsNv = block->IsSettable() || (version <= 20 && (typeFlags & kBlkSettable));
    uint32_t nv = 0xFFFF;
    if (keepsNv) {
        uint16_t& area = digital ? digitalNv_ : analogNv_;
        nv = area;
        area = static_cast<uint16_t>(area + (digital ? 5 : 8));
    }
    out.Set16(at + 7, nv);
    if (block->flagC) {
        // Bit 10 is stored as byte 1 with mask 0x04; a block without a status bit gets 0xFF and 0.
        out.Set8(at + 9, static_cast<uint32_t>(bits_ / 8));
        out.Set8(at + 10, 1u << (bits_ % 8));
        ++bits_;
    } else {
        out.Set8(at + 9, 0xFF);
        out.Set8(at + 10, 0);
    }
    for (int i = 0; i < 4; ++i) out.Set8(at + 11 + static_cast<size_t>(i), block->blockId >> (8 * i));
    // Both bits are inverted: a block with neither flag set stores 3.
    out.Set8(at + 15, (block->flagD ? 0 : 1) | (block->flagE ? 0 : 2));
}

uint16_t PIC18ProgImpl::CurveOffset(uint8_t kind) {
    if (kind < 12 || kind > 14) return 0;
    // Curves 0 to 2 belong to Model19 and 3 to 5 to the other models. Kind 13 on another model
    // gives 4, which the calls to SensorCurve split into set 1, curve 1.
    const int curve = (hwType == kHwPic18Model19 ? 0 : 3) + (kind - 12);
    auto it = std::find(curves_.begin(), curves_.end(), curve);
    if (it != curves_.end()) return curveOffsets_[static_cast<size_t>(it - curves_.begin())];
    curves_.push_back(curve);
    curveOffsets_.push_back(curveSize_);
    const uint16_t offset = curveSize_;
    // A curve takes a count byte and two floats per point, so 10 points need 81 bytes;
    // WriteCurveSection must write exactly this much or later offsets are wrong.
    curveSize_ = static_cast<uint16_t>(curveSize_ + 1 + 8 * SensorCurve(curve / 3, curve % 3).size());
    return offset;
}

void PIC18ProgImpl::WriteCurveSection() {
    out.Set16(25, static_cast<uint32_t>(out.Position()));
    for (int curve : curves_) {
        const auto& points = SensorCurve(curve / 3, curve % 3);
        out.Put8(static_cast<uint32_t>(points.size()));
        for (const CurvePoint& p : points) {
            out.PutF32(p.raw);
            out.PutF32(p.value);
        }
    }
    out.Set16(27, curveSize_);
}

void PIC18ProgImpl::GetUsage(float usage[kUsageFigures]) {
    const bool large = largeFlag != 0;
    usage[kUsageAnalog] = Pic18Share(analogCount, large ? 120 : 60);
    usage[kUsageDigital] = Pic18Share(digitalCount, 128);
    // With extra memory in use, the rounded image length is counted together with it; otherwise
    // the plain length is.
    const double program = extraMemory != 0 ? static_cast<double>(RoundedLength()) + extraMemory
                                            : static_cast<double>(imageLength);
    usage[kUsageProgram] = Pic18Share(program, large ? 16384 : 5632);
    usage[kUsageData] = Pic18Share(dataSize, large ? 768 : 512);
    usage[kUsageNv] = Pic18Share(analogNv_ + digitalNv_, version < 21 ? 736 : 968);
    ApplyLimits(usage);
}

std::unique_ptr<CompactImageBuilder> PIC18ProgImpl::BuildSibling(DeviceDef* sibling) {
    return std::make_unique<PIC18ProgImpl>("", sibling, version, largeFlag, 1);
}
