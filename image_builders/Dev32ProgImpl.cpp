/*
 * Builds the whole DEV32 program image inside the constructor: a header of numbered fields, an
 * info area, a table with one entry per block, then the blocks' records and the sections they
 * feed. Writing the records also collects shared state such as input definitions, sensor curves,
 * weather locations, requests and server targets, and the sections after them are written from it.
 * The order of the constructor's calls therefore matters: totals and tables come after the
 * records. Once it is built, Size, ProgramId and GetBlockInfo answer from the finished image.
 */
#include "image_builders/Dev32ProgImpl.h"

#include <algorithm>
#include <cstring>

#include "image_builders/BlockFields.h"
#include "image_builders/Encodings.h"
#include "image_builders/HistorySection.h"
#include "image_builders/SensorCurves.h"
#include "program_image/HwType.h"
#include "project_model/DeviceHistorySettings.h"
#include "project_model/FncBlkDef.h"
#include "project_model/PointAddress.h"
#include "tools/tools_src/TextBasics.h"

using namespace dev32;

namespace {

constexpr char kSoftwareVersion[] = "V626";
constexpr int32_t kAnalogInfoCap = 1000;
// With 14 bytes a slot, nine schedules take 126 of the 128 bytes, and a tenth no longer fits.
constexpr int32_t kScheduleBytes = 128;
constexpr int32_t kScheduleSlotSize = 14;
constexpr size_t kNameWidth = 16;
constexpr size_t kWeatherNameSize = 64;

}  // namespace

DEV32ProgImpl::DEV32ProgImpl(const char* projectName, DeviceDef* device, int32_t version, uint8_t largeFlag,
                             ovProgParent* parent, const char* /*extraText*/, uint8_t option)
    : device(device),
      hwType(device->GetHwType()),
      version(version),
      largeFlag(largeFlag),
      option(option),
      parent(parent) {
    if (option == 0) {
        device->CollectCommRemoteTargets(&readTargets);
        std::string refused;
        writeTargets = CompactImageBuilder::CommWriteTargets(device, &refused);
        if (!refused.empty()) Fail(refused);
    }
    WriteHeader(projectName);

    const int32_t n = device->CountBlocks(63);
    for (int32_t i = 0; i < n; ++i) {
        BlockHandle b;
        device->BlockAt(&b, i);
        // Empty handles are skipped, so a block's number in the image is its position in this list
        // and can differ from its position in the device.
        if (b) blocks.push_back(b);
    }
    // Must exist before the first record is written, since BlockIndexByName searches it.
    names_.emplace(blocks);
    SetField(1, kTableOffset);
    SetField(2, kEntrySize);
    const size_t dataArea = kTableOffset + kEntrySize * blocks.size();
    SetField(3, dataArea);
    // Moves the append position past the entry table, so records start at dataArea while the
    // entries are filled in by position.
    out.PutZeros(dataArea);
    for (size_t i = 0; i < blocks.size(); ++i) {
        const size_t entry = kTableOffset + kEntrySize * i;
        WriteEntry(entry, blocks[i].Get());
        // The offset counts from the start of the data area and has to be taken before the record
        // is appended, while the position still marks its first byte.
        out.Set32(entry + 38, static_cast<uint32_t>(out.Position() - dataArea));
        writing = blocks[i].Get();
        AppendDev32Record(*this, writing, static_cast<int32_t>(i));
    }
    WriteInfoCounts();
    WriteSettingsAndHistory();
    WriteInputDefinitions();
    WriteCurveSection();

    // The nested ports' requests have to be gathered before the request tables are written.
    if (option == 0) GatherNestedPortRequests();
    WriteRequestTable(requestsA, nullptr, 17);
    WriteRequestTable(requestsB, &plainB, 23);
    WriteGroupTable(controllerRequests[0], 29);
    WriteGroupTable(controllerRequests[1], 35);
    WriteWeatherLists();
    // Sorts the server targets and numbers the servers; both server writers below depend on that
    // result.
    PrepareServerTables();
    WriteServerRunAndTargets();
    WriteReadPlans();
    WriteGatewayTables();
    WriteInternalReferences();
    WriteServerTables();
    Finish();
}

void DEV32ProgImpl::WriteHeader(const char* projectName) {
    SetField(0, kInfoOffset);
    SetField(7, 0xFFFFFFFFu);
    SetField(12, static_cast<uint32_t>(hwType));
    SetField(13, static_cast<uint32_t>(version));
    SetField(14, static_cast<uint32_t>(version));

    uint64_t id = 0;
    if (hwType == kHwDev32NoChildren) {
        DeviceStamps stamps;
        device->GetStamps(&stamps);
        id = static_cast<uint64_t>(stamps.SecondWord());
    } else {
        // The controller that owns the device's port stamps the program.
        PointAddress address;
        device->MakePointAddress(&address);
        id = static_cast<uint64_t>(address.stamps[4]);
    }
    // The id is stored low byte first in the first 8 bytes of the info area, where ProgramId reads
    // it back.
    for (size_t i = 0; i < 8; ++i) out.Set8(kInfoOffset + i, static_cast<uint32_t>(id >> (8 * i)));
    auto setName = [&](size_t at, const char* text, size_t width) {
        // The text is cut at the width and gets no terminator of its own; a null text leaves the
        // field as it is.
        const size_t n = text ? strnlen(text, width) : 0;
        for (size_t i = 0; i < n; ++i) out.Set8(at + i, static_cast<uint8_t>(text[i]));
    };
    setName(kInfoOffset + 8, projectName, kNameWidth);
    setName(kInfoOffset + 24, device->GetName(), kNameWidth);
    setName(kInfoOffset + 40, kSoftwareVersion, 8);
}

void DEV32ProgImpl::WriteEntry(size_t at, FncBlkDef* block) {
    const bool digital = block->IsDigital();
    if (!digital) CheckedFormatIndex(*this, block);
    const uint32_t format = Dev32FormatByte(*block);
    const size_t nameLength = strnlen(block->name, sizeof block->name);
    // At most 31 characters are copied, which leaves byte 31 of the entry untouched ahead of the
    // format byte at 32.
    for (size_t i = 0; i < nameLength && i < 31; ++i) out.Set8(at + i, static_cast<uint8_t>(block->name[i]));
    out.Set8(at + 32, format);
    out.Set8(at + 33, static_cast<uint32_t>(block->GetType()));
    // Digital and analog blocks are numbered separately, and GetBlockInfo later reads this number
    // from the entry.
    int32_t& counter = digital ? digitalCount : analogCount;
    out.Set16(at + 34, static_cast<uint32_t>(counter++));
    out.Set16(at + 36, BlockRegisterField(*this, block));
    uint32_t nv = 0xFFFF;
    if (block->IsSettable()) {
        // Only settable blocks take a number here, again separately for digital and analog; the
        // others keep 0xFFFF.
        uint16_t& area = digital ? digitalNv : analogNv;
        nv = area++;
    }
    out.Set32(at + 42, nv);
    uint32_t slot = 0xFFFF, slotSize = 0;
    // A schedule that no longer fits the area still gets its entry, but with slot 0xFFFF and size
    // 0.
    if (block->GetType() == kBlockSCH && scheduleBytes + kScheduleSlotSize <= kScheduleBytes) {
        slot = static_cast<uint32_t>(scheduleSlots++);
        scheduleBytes += kScheduleSlotSize;
        slotSize = kScheduleSlotSize;
    }
    out.Set32(at + 46, slot);
    out.Set32(at + 50, slotSize);
    if (block->flagC) {
        // The status bit is stored as a byte number and a mask: bit 10 gives byte 1 and mask 0x04.
        // A block without one gets 0xFF and an empty mask.
        out.Set8(at + 54, static_cast<uint32_t>(statusBits / 8));
        out.Set8(at + 55, 1u << (statusBits % 8));
        ++statusBits;
    } else {
        out.Set8(at + 54, 0xFF);
        out.Set8(at + 55, 0);
    }
    out.Set32(at + 56, block->blockId);
    // Both bits are inverted: a set flagD clears bit 0 and a set flagE clears bit 1.
    out.Set8(at + 60, (block->flagD ? 0 : 1) | (block->flagE ? 0 : 2));
}

uint8_t Dev32FormatByte(FncBlkDef& block) {
    uint32_t format = (block.flagA ? 0x01 : 0) | (block.regMode == 1 ? 0x02 : 0) |
                      ((block.TypeFlags() & kBlkText) ? 0x08 : 0);
    // The high four bits hold the display format, or all ones for a digital block. An analog block
    // with format 2 and only flagA set gives 0x21.
    format |= block.IsDigital() ? 0xF0 : static_cast<uint32_t>((block.valueFormat.formatIndex & 15) << 4);
    return static_cast<uint8_t>(format);
}

void DEV32ProgImpl::WriteInfoCounts() {
    const size_t info = kInfoOffset;
    out.Set16(info + 48, static_cast<uint32_t>(blocks.size()));
    out.Set16(info + 50, analogNv);
    out.Set16(info + 52, digitalNv);
    out.Set16(info + 54, static_cast<uint32_t>(scheduleSlots));
    // One bit per digital block, rounded up to whole 32-bit words and given in bytes: 33 blocks
    // need 2 words, so 8.
    out.Set16(info + 56, static_cast<uint32_t>(((digitalCount + 31) / 32) * 4));
    out.Set16(info + 58, static_cast<uint32_t>(std::min(analogCount, kAnalogInfoCap)));
    // Each offset is stored before dataOffset moves on, so the temporaries come first and the
    // status bits follow directly behind them.
    out.Set32(info + 60, static_cast<uint32_t>(dataOffset) & 0xFFFF);
    dataOffset += 4 * fxTemps;
    const int32_t bitBytes = ((statusBits + 31) / 32) * 4;
    out.Set16(info + 77, static_cast<uint32_t>(bitBytes));
    out.Set32(info + 73, static_cast<uint32_t>(dataOffset) & 0xFFFF);
    dataOffset += bitBytes;
}

void DEV32ProgImpl::WriteSettingsAndHistory() {
    const DeviceHistorySettings& s = *device->GetHistorySettings();
    Begin(4);
    std::string refused;
    const size_t countAt = PutHistorySettings(out, device, &refused);
    if (!refused.empty()) Fail(refused);
    out.Put8(s.option9);
    out.Put16(dspBlock);
    out.Put16(lbrBlock);

    Begin(5);
    SetField(6, kHistoryPointSize);
    uint32_t written = 0;
    for (const auto& item : s.points) {
        const uint16_t index = BlockIndexByName(item->blockName);
        // History points whose block is not in this program are left out, so the count comes from
        // the points written and not from the settings list.
        if (index == kNone16 || index >= blocks.size()) continue;
        const FncBlkDef& block = *blocks[index];
        out.Put16(index);
        out.PutPadded(item->secondText, 10, ' ');
        out.Put8(HistoryItemFlags(*item, UnitsContainFahrenheit(block.valueFormat.units), true));
        out.PutPadded(block.valueFormat.units, 6, ' ');
        const float low = block.valueFormat.min, high = block.valueFormat.max;
        out.PutF32(HasValue(low) ? low : -9999.0f);
        out.PutF32(HasValue(high) ? high : 99999.0f);
        ++written;
    }
    // The count is one byte: more points than that do not fit the device.
    if (written > 255) OverCapacity();
    // The count stands ahead of the points but is known only now, so it is patched at the position
    // PutHistorySettings returned.
    out.Set8(countAt, std::min<uint32_t>(written, 255));
}

void DEV32ProgImpl::AddInputDef(uint8_t port, int32_t block) {
    if (inputDefs.size() >= kMaxInputDefs) {
        OverCapacity();
        return;
    }
    inputDefs.push_back({port, static_cast<uint16_t>(block)});
}

void DEV32ProgImpl::WriteInputDefinitions() {
    Begin(8);
    SetField(9, 3);
    for (const InputDef& d : inputDefs) {
        out.Put8(d.port);
        out.Put16(d.block);
    }
    out.Set8(kInfoOffset + 72, static_cast<uint32_t>(inputDefs.size()));
}

uint32_t DEV32ProgImpl::CurveOffset(int number) {
    // Blocks using the same curve share one copy. A curve takes a count byte plus 8 bytes per
    // point, so after a first curve of 10 points the next one starts at 81.
    for (const auto& [curve, offset] : curves_)
        if (curve == number) return offset;
    curves_.emplace_back(number, curveSize_);
    const uint32_t offset = curveSize_;
    curveSize_ += static_cast<uint32_t>(1 + 8 * SensorCurve(1, number).size());
    return offset;
}

void DEV32ProgImpl::WriteCurveSection() {
    Begin(15);
    // The curves must be written in the order CurveOffset numbered them, or the offsets it handed
    // out would point to other curves.
    for (const auto& entry : curves_) {
        const auto& points = SensorCurve(1, entry.first);
        out.Put8(static_cast<uint32_t>(points.size()));
        for (const CurvePoint& p : points) {
            out.PutF32(p.raw);
            out.PutF32(p.value);
        }
    }
    SetField(16, curveSize_);
}

uint32_t DEV32ProgImpl::WeatherIndex(int list, const char* location) {
    std::vector<std::string>& names = weather_[list == 2 ? 1 : 0];
    // The name is cut to 63 characters before the search, which leaves room for a closing zero in
    // its 64-byte field and lets longer names match their stored form.
    const std::string name(location, strnlen(location, kWeatherNameSize - 1));
    auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return static_cast<uint32_t>(it - names.begin());
    names.push_back(name);
    return static_cast<uint32_t>(names.size() - 1);
}

void DEV32ProgImpl::WriteWeatherLists() {
    for (int list = 0; list < 2; ++list) {
        // Each list uses three consecutive fields for position, count and total bytes: 41 to 43
        // for the first and 44 to 46 for the second.
        const int field = 41 + 3 * list;
        Begin(field);
        for (const std::string& name : weather_[list]) out.PutPadded(name.c_str(), kWeatherNameSize, 0);
        SetField(field + 1, weather_[list].size());
        SetField(field + 2, weather_[list].size() * kWeatherNameSize);
    }
}

// Writes no section data; it only notes the current position, so it has to be called before the
// section's first byte.
size_t DEV32ProgImpl::Begin(int field) {
    const size_t at = out.Position();
    SetField(field, at);
    return at;
}

void DEV32ProgImpl::Finish() {
    imageLength_ = out.Position();
    // Rounds up to whole blocks of 128 bytes: a length of 1000 is stored as 1024. imageLength_
    // keeps the exact length.
    SetField(10, (imageLength_ + 127) / 128 * 128);
    // The field holds 16 bits: more snapshot storage than that does not fit the device.
    if (snapshotStorage > 0xFFFF) OverCapacity();
    SetField(11, snapshotStorage & 0xFFFF);
}

int32_t DEV32ProgImpl::Size() {
    // The position reached can lie beyond the writer's capacity, so the reported size is limited
    // to it.
    return static_cast<int32_t>(std::min(imageLength_, out.Capacity()));
}

int64_t DEV32ProgImpl::ProgramId() {
    return static_cast<int64_t>(out.Get64(kInfoOffset));
}

bool DEV32ProgImpl::GetBlockInfo(BlockInfo* result, int32_t block) {
    // An index outside the table returns false and leaves the result untouched.
    if (block < 0 || static_cast<size_t>(block) >= blocks.size()) return false;
    const size_t entry = kTableOffset + kEntrySize * static_cast<size_t>(block);
    // From the block's type: display formats 8 to 15 set bit 7 of an analog block's format byte too.
    const bool digital = blocks[static_cast<size_t>(block)]->IsDigital();
    result->index = out.Get16(entry + 34);
    result->isDigital = digital ? 1 : 0;
    result->analogBase = digital ? 0 : out.Get16(kInfoOffset + 56);
    return true;
}

uint16_t DEV32ProgImpl::BlockIndexByName(const char* text) {
    if (IsBlankText(text)) return kNone16;
    const int32_t i = names_->Find(text);
    // An index that reaches kNone16 could not be told from the marker for no block, so it is
    // reported as not found.
    return (i < 0 || i >= kNone16) ? kNone16 : static_cast<uint16_t>(i);
}

void DEV32ProgImpl::PutDataOffset(int32_t n) {
    // Writes the current offset, then reserves n bytes: with the offset at 100 and n of 8, 100 is
    // written and the next caller gets 108.
    out.Put32(static_cast<uint32_t>(dataOffset) & 0xFFFF);
    dataOffset += n;
}
