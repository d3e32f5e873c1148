/*
 * Holds the common steps of building a PIC18 or Dravik image. The constructor collects the
 * device's blocks, their name index and the remote targets; after that BeginImage writes the
 * header and reserves the block table, WriteBlockData appends block data, WriteInputDefinitions
 * appends the table gathered meanwhile, and FinishImage records the length. The steps share one
 * output buffer and the running counters, so their order fixes the offsets in the image. Errors
 * and exceeded limits are recorded on the way and do not stop the build.
 */
#include "image_builders/CompactImageBuilder.h"

#include <algorithm>
#include <set>

#include "image_builders/BlockData.h"
#include "image_builders/RemoteSourceFields.h"
#include "project_model/CommDef.h"
#include "project_model/RemoteBlocks.h"
#include "tools/tools_src/TextBasics.h"

namespace {

constexpr size_t kCompactInfoOffset = 29;
constexpr size_t kCompactNameWidth = 16;
constexpr char kCompactSoftwareVersion[] = "V626";

}  // namespace

// Orders by device, then function, then register. The set in CommWriteTargets relies on this both
// to drop duplicates and to give ascending order.
bool CompactImageBuilder::WriteTarget::operator<(const WriteTarget& o) const {
    if (device != o.device) return device < o.device;
    if (function != o.function) return function < o.function;
    return registerLess1 < o.registerLess1;
}

CompactImageBuilder::CompactImageBuilder(ImageFamily family, const char* /*projectName*/, DeviceDef* device,
                                         int32_t version, uint8_t largeFlag, uint8_t option)
    : family(family),
      device(device),
      hwType(device->GetHwType()),
      version(version),
      largeFlag(largeFlag),
      option(option),
      infoOffset(kCompactInfoOffset),
      tableOffset(family == ImageFamily::kPic18 ? 94 : 90),
      entrySize(family == ImageFamily::kPic18 ? 16 : 9),
      inputCountOffset(family == ImageFamily::kPic18 ? 61 : 60) {
    const int32_t n = device->CountBlocks(63);
    blocks.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
        BlockHandle b;
        device->BlockAt(&b, i);
        // Empty slots are left out, so a position in `blocks` can be lower than the device's own
        // index.
        if (b) blocks.push_back(b);
    }
    // Must follow the loop: the index stores positions in `blocks` and does not see blocks added
    // later.
    names_.emplace(blocks);
    if (option == 0) {
        device->CollectCommRemoteTargets(&readTargets);
        std::string refused;
        writeTargets = CommWriteTargets(device, &refused);
        if (!refused.empty()) Fail(refused);
    }
}

std::vector<CompactImageBuilder::WriteTarget> CompactImageBuilder::CommWriteTargets(DeviceDef* device,
                                                                                    std::string* refused) {
    refused->clear();
    auto* comm = dynamic_cast<CommDef*>(device->GetParent());
    if (!comm) return {};
    std::set<WriteTarget> found;
    for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
        DeviceDef* other = comm->DeviceAt(d);
        if (!other) continue;
        for (int32_t i = 0; i < other->CountBlocks(63); ++i) {
            BlockHandle b;
            other->BlockAt(&b, i);
            auto* write = dynamic_cast<WRVFncBlkDef*>(b.Get());
            if (!write || write->remote.sourceKind == 0) continue;
            if (write->remote.device == 0 || write->remote.function == 0) continue;
            // Checked before the values go into a target; a refused block is left out, yet the
            // scan goes on, so the remaining targets are still collected.
            const std::string error = RemoteSourceRangeError(write, write->remote, {});
            if (!error.empty()) {
                if (refused->empty())
                    *refused = other == device ? error
                                               : "The device \"" + std::string(other->GetName()) +
                                                     "\" on the same channel: " + error;
                continue;
            }
            found.insert({write->remote.device, static_cast<int32_t>(write->remote.function),
                          static_cast<int32_t>(RegisterAddressOf(write->remote.mbRegister))});
        }
    }
    return std::vector<WriteTarget>(found.begin(), found.end());
}

// Zero until FinishImage has run, and capped at the buffer's capacity so that a reader of Data()
// stays inside it.
int32_t CompactImageBuilder::Size() {
    return static_cast<int32_t>(std::min(imageLength, out.Capacity()));
}

int64_t CompactImageBuilder::ProgramId() {
    return static_cast<int64_t>(out.Get64(infoOffset));
}

// Reads back the table entry already written, so it is useful only once the table is filled. For a
// position out of range it returns false and leaves `result` untouched.
bool CompactImageBuilder::GetBlockInfo(BlockInfo* result, int32_t block) {
    if (block < 0 || static_cast<size_t>(block) >= blocks.size()) return false;
    const size_t entry = tableOffset + static_cast<size_t>(block) * entrySize;
    const uint8_t format = out.Get8(entry);
    const bool digital = IsPic18() ? (format & 0xF0) == 0xF0 : (format & 0x80) != 0;
    result->index = out.Get8(entry + 2);
    result->isDigital = digital ? 1 : 0;
    // Info byte 49 is the size of the digital data area, behind which the analog values start.
    result->analogBase = digital ? 0 : out.Get8(infoOffset + 49);
    return true;
}

// The map keeps ownership: callers must not delete the image, and their pointer lasts as long as
// this builder.
CompactImageBuilder* CompactImageBuilder::SiblingImage(DeviceDef* sibling) {
    auto& image = siblings_[sibling];
    if (!image) image = BuildSibling(sibling);
    return image.get();
}

uint8_t CompactImageBuilder::BlockIndexByName(const char* text) {
    if (IsBlankText(text)) return 0xFF;
    const int32_t i = names_->Find(text);
    // Positions from 255 on do not fit the byte; such a device is over capacity by its block count.
    return (i < 0 || i >= 255) ? 0xFF : static_cast<uint8_t>(i);
}

// Writes the offset before growing it: with dataSize 20 and k = 9 the field gets 20 and the next
// caller gets 29.
void CompactImageBuilder::PutDataOffset(int32_t k) {
    if (IsPic18())
        out.Put16(static_cast<uint32_t>(dataSize));
    else
        out.Put8(static_cast<uint32_t>(dataSize));
    dataSize += k;
}

void CompactImageBuilder::AddInputDef(uint32_t port, int32_t blockIndex) {
    // Counts the wanted entries, stored or not, so the usage shows the real excess: a 43rd entry
    // gives 43 * 100 / 42, about 102.4 percent.
    CheckLimit(kUsageProgram, ++inputDefsWanted_, kMaxInputDefs);
    if (inputDefs.size() < kMaxInputDefs)
        inputDefs.push_back({static_cast<uint8_t>(port), static_cast<uint8_t>(blockIndex)});
}

// Records a figure only past the limit; of several excesses in one figure the largest stays, for
// instance 117.6 for 300 blocks of 255.
void CompactImageBuilder::CheckLimit(int figure, int64_t count, int64_t limit) {
    if (count <= limit || figure < 0 || figure >= kUsageFigures) return;
    const float share = static_cast<float>(count) * 100.0f / static_cast<float>(limit);
    limitFigure_[figure] = std::max(limitFigure_[figure], share);
}

void CompactImageBuilder::ApplyLimits(float usage[kUsageFigures]) const {
    for (int i = 0; i < kUsageFigures; ++i) usage[i] = std::max(usage[i], limitFigure_[i]);
}

void CompactImageBuilder::Fail(const std::string& text) {
    // Keeps the first error, since later ones may merely follow from it.
    if (error.empty()) error = text;
}

size_t CompactImageBuilder::BeginImage(const char* projectName) {
    out.Set16(2, static_cast<uint32_t>(infoOffset));
    out.Set16(4, static_cast<uint32_t>(tableOffset));
    out.Set8(6, static_cast<uint32_t>(entrySize));
    out.Set8(14, 0xFF);
    out.Set8(22, static_cast<uint32_t>(hwType));
    if (IsPic18()) {
        out.Set8(23, 28);
        out.Set8(24, static_cast<uint32_t>(version));
    } else {
        out.Set8(23, static_cast<uint32_t>(version));
    }
    DeviceStamps stamps;
    device->GetStamps(&stamps);
    const uint64_t id = static_cast<uint64_t>(stamps.SecondWord());
    // The id goes out low byte first; ProgramId reads the same eight bytes back.
    for (size_t i = 0; i < 8; ++i) out.Set8(infoOffset + i, static_cast<uint32_t>(id >> (8 * i)));
    auto setName = [&](size_t at, const char* text) {
        // Cuts a name at 16 characters; one that fills the field has no terminating zero. A null
        // text writes nothing.
        const size_t n = text ? strnlen(text, kCompactNameWidth) : 0;
        for (size_t i = 0; i < n; ++i) out.Set8(at + i, static_cast<uint8_t>(text[i]));
    };
    setName(infoOffset + 8, projectName);
    setName(infoOffset + 24, device->GetName());
    setName(infoOffset + 40, kCompactSoftwareVersion);

    // Position 0xFF means "no block" in references, which leaves 255 usable positions, 0 to 254.
    CheckLimit(kUsageProgram, static_cast<int64_t>(blocks.size()), 255);
    // For 10 blocks this is 94 + 16 * 10 = 254 in PIC18 and 90 + 9 * 10 = 180 in Dravik. Nothing
    // may have been appended before, or the data would not start at this offset.
    const size_t dataArea = tableOffset + entrySize * blocks.size();
    out.Set16(7, static_cast<uint32_t>(dataArea));
    out.PutZeros(dataArea);
    return dataArea;
}

void CompactImageBuilder::WriteBlockData(FncBlkDef* block, int32_t index) {
    // Set before the emitters run, because CheckInputConstant names this block in its error.
    writing = block;
    AppendBlockData(*this, block, index);
}

void CompactImageBuilder::WriteInputDefinitions() {
    // Has to come after the last block's data: the blocks fill inputDefs while they are written,
    // and the table starts wherever that data ends.
    out.Set16(15, static_cast<uint32_t>(out.Position()));
    for (const InputDef& d : inputDefs) {
        out.Put8(d.port);
        out.Put8(d.block);
    }
    out.Set8(infoOffset + inputCountOffset, static_cast<uint32_t>(inputDefs.size()));
    out.Set8(17, 2);
}

void CompactImageBuilder::FinishImage() {
    // Taken after the last append, and before RoundedLength, which uses it: a length of 1000 is
    // stored as 1024.
    imageLength = out.Position();
    out.Set16(18, RoundedLength());
    out.Set16(20, extraMemory);
}

// Digital index 13 gives page 5, offset 1, mask 0x20. With 8 digital bytes, analog index 3 gives
// page 5, offset 3 * 4 + 8 = 20. Analog index 60 gives page 70 + 32 / 32 = 71, offset 0. Past
// analog index 123 the reference stays all zero.
ScanReference MakeScanReference(uint32_t dataIndex, bool digital, uint32_t digitalDataBytes) {
    ScanReference r;
    if (digital) {
        r.page = 5;
        r.offset = static_cast<uint8_t>(dataIndex / 8);
        r.mask = static_cast<uint8_t>(1u << (dataIndex % 8));
    } else if (dataIndex < 28) {
        r.page = 5;
        r.offset = static_cast<uint8_t>(dataIndex * 4 + digitalDataBytes);
    } else if (dataIndex <= 123) {
        r.page = static_cast<uint8_t>(70 + (dataIndex - 28) / 32);
        r.offset = static_cast<uint8_t>(((dataIndex - 28) % 32) * 4);
    }
    return r;
}
