/*
 * Builds, reads, writes and changes the definition of an ordinary device, and supplies the
 * address, name, mode and stamp handling that device copies share with it. Reading walks record
 * 3001 field by field in the order Save writes it, with version tests for older layouts. Edits
 * funnel through Touch, which tells the parent first and then moves the stamps chosen by the
 * flags; SetMode goes round it. The parent pointer may be null, as it is during reading and
 * default construction, so parent-dependent code tests it first.
 */
#include "project_model/DeviceDef.h"

#include <cstring>
#include <memory>

#include "program_image/HwType.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceScanMode.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/RecordReading.h"
#include "project_model/TextFields.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/RecordStream.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/vlString.h"

namespace {
constexpr uint32_t kDeviceRecord = 3001;
// Written into each saved record. A new trailing field needs a higher number here and a matching
// version test in the reading constructor, as the two stored addresses have.
constexpr uint32_t kDeviceVersion = 110;
constexpr uint32_t kNotesSize = 8192;
}  // namespace

void DeviceDefBase::SetName(const char* text) {
    CopyField(name, text);
    Touch(kChangeRenamed, nullptr);
}

DeviceStamps* DeviceDefBase::GetStamps(DeviceStamps* out) {
    *out = stamps_;
    return out;
}

// Returns this device's own buffer, so the next call overwrites the text. Name "Pump" at address 7
// gives "Pump(07)", and a block-level address whose block is called "Tint" gives "Pump(07).Tint".
// When the block number finds nothing, the device part stands alone.
const char* DeviceDefBase::DisplayName(PointAddress address) {
    FormatText(displayText_, sizeof displayText_, "%s(%02d)", name, address_);
    if (address.level > kLevelDevice) {
        BlockHandle block;
        BlockAt(&block, address.blockNumber);
        if (block) {
            size_t used = std::strlen(displayText_);
            FormatText(displayText_ + used, sizeof displayText_ - used, ".%s", block->GetName());
        }
    }
    return displayText_;
}

void DeviceDefBase::SetAddress(int32_t address) {
    // The parent hears of the move while address_ still holds the old value; the Touch below then
    // reports under the new one.
    if (parent_) parent_->DeviceAddressChanged(address_, address);
    address_ = address;
    Touch(kChangeDeviceList, nullptr);
}

void DeviceDefBase::SetMode(int32_t mode) {
    mode_ = mode;
    // Calls the parent directly with address -1 rather than through Touch, so a mode change leaves
    // the stamps as they are.
    if (parent_) parent_->DeviceModified(kChangeDeviceList, -1, nullptr);
}

// Flags 0 still reach the parent but move no stamp. A block change moves both changeTime and
// structureTime, while a rename moves touchTime alone.
void DeviceDefBase::Touch(uint32_t flags, const void* arg) {
    if (parent_) parent_->DeviceModified(flags, address_, static_cast<const char*>(arg));
    const uint64_t now = ModelNowLocal();
    if (flags & (kChangeDeviceBlocks | kChangeDevice4 | kChangeDevice8))
        stamps_.changeTime = SecondsSince2000(now);
    if (flags & kChangeDeviceBlocks) stamps_.structureTime = SecondsSince2000(now);
    if (flags & kChangeRenamed) stamps_.touchTime = static_cast<int64_t>(now);
}

PointAddress* DeviceDefBase::MakePointAddress(PointAddress* out) {
    if (parent_) {
        *out = parent_->MakePointAddress(this, stamps_.touchTime, stamps_.SecondWord());
        return out;
    }
    out->Clear();
    out->level = kLevelDevice;
    out->deviceAddress = address_;
    out->stamps[0] = stamps_.touchTime;
    out->stamps[1] = stamps_.SecondWord();
    return out;
}

DeviceDefImpl::DeviceDefImpl(int32_t hwType, const char* deviceName, int32_t modbusAddress,
                             uint8_t definitionFlag)
    : DeviceDefBase(modbusAddress), hwType_(hwType), aux_(new AuxInfoImpl) {
    CopyField(name, deviceName);
    flag = definitionFlag;
}

DeviceDefImpl::DeviceDefImpl(pStreamR* parentCursor, ControllerDef* nestedController)
    : nested_(nestedController), aux_(new AuxInfoImpl) {
    LoadOVDef(parentCursor);
    pStreamR r = OpenRecordOfType(parentCursor, kDeviceRecord, "a device record");
    const int32_t v = r.Version();
    r.Read64(&stamps_.touchTime);
    r.Read32(&stamps_.structureTime);
    r.Read32(&stamps_.changeTime);
    const FieldHolder holder{"the device", name};
    ReadSetField(r, &hwType_, holder, "the hardware type", IsKnownHwType, kHwTypeSet);
    r.Read32(&address_);
    uint8_t skipped[40];
    r.ReadBytes(skipped, 40);
    // These two 40-byte areas carry nothing, but must be stepped over to reach the fields behind
    // them; Save fills them with zeros.
    r.ReadBytes(skipped, 40);
    std::unique_ptr<char[]> notes;
    if (v >= 107) {
        vlString dropped(&r);
    } else {
        // One zeroed byte beyond the field keeps the text terminated even when all 8192 bytes are
        // in use.
        notes.reset(new char[kNotesSize + 1]());
        r.ReadBytes(notes.get(), kNotesSize);
    }
    r.ReadBytes(reserved_, sizeof reserved_);
    r.Read32(&extraA_);
    r.Read32(&extraB_);
    ReadSetField(r, &mode_, holder, "the mode", IsKnownScanMode, kScanModeSet);
    // A blockless device is kept off whatever mode the record holds.
    if (hwType_ == kHwBlockless) mode_ = kScanOff;
    r.Read8(&optionFlag_);

    int32_t count = 0;
    r.Read32(&count);
    bool reordered = false;
    for (int32_t i = 0; i < count; ++i) {
        if (!CountedRecordFollows(r, static_cast<uint32_t>(count), i, "blocks")) break;
        FncBlkDef* block = CreateFncBlkDef(&r);
        if (!block) continue;
        // A changed position marks the list as reordered. A skipped block does too: if the second
        // of three yields null, the third arrives with i = 2 but can land at index 1 at most.
        if (InsertBlockSorted(BlockHandle(block)) != i) reordered = true;
    }
    history_.Load(&r);
    aux_ = RefHolder<AuxInfo>(new AuxInfoImpl(&r));

    // Older notes become an attachment, which has to wait until aux_ has been replaced by the list
    // read above, or they would be lost with the old list. The stored length counts the
    // terminator, so "Oil" takes 4 bytes.
    if (notes && !IsBlankText(notes.get())) {
        const uint32_t length = static_cast<uint32_t>(std::strlen(notes.get())) + 1;
        SetAttachment("Notes", reinterpret_cast<const uint8_t*>(notes.get()), length, 0);
    }
    // No parent is set yet, so this only moves structureTime and changeTime, marking the content
    // as different from what the file's stamps describe.
    if (reordered) Touch(kChangeDeviceBlocks, nullptr);
    if (v <= 107) {
        RemoteInternalMap internal;
        CollectInternalTargets(&internal);
        if (!internal.empty()) Touch(kChangeDeviceBlocks, nullptr);
    }
    if (v >= 109) storedA_.Load(&r);
    if (v >= 110) storedB_.Load(&r);
}

// Takes ownership, unlike SetNestedController and the reading constructor, which only store the
// pointer.
void DeviceDefImpl::AdoptNestedController(ControllerDef* controller) {
    ownedNested_.reset(controller);
    nested_ = controller;
}

DeviceDefImpl::~DeviceDefImpl() {
    // The nested controller's channel still refers to this device: release it while the device is whole.
    ownedNested_.reset();
    // Handles elsewhere may keep a block alive after this device, so its back pointer is cleared,
    // but only if it still points here.
    for (BlockHandle& b : blocks_)
        if (b->GetParent() == this) b->SetParent(nullptr);
}

void DeviceDefImpl::Save(pStreamW* parent) {
    SaveOVDef(parent);
    pStreamWChild w(parent, kDeviceRecord, kDeviceVersion);
    w.WriteI64(stamps_.touchTime);
    w.WriteU32(stamps_.structureTime);
    w.WriteU32(stamps_.changeTime);
    w.WriteI32(hwType_);
    w.WriteI32(address_);
    const uint8_t zeros[40] = {};
    w.WriteBytes(zeros, 40);
    w.WriteBytes(zeros, 40);
    // Holds the place of the string that versions from 107 on read and drop.
    vlString("").Write(&w);
    w.WriteBytes(reserved_, sizeof reserved_);
    w.WriteU32(extraA_);
    w.WriteU32(extraB_);
    w.WriteI32(mode_);
    w.WriteU8(optionFlag_);
    // The reader expects this many block records, so the count has to agree with the loop below,
    // which writes the whole list unfiltered.
    w.WriteU32(static_cast<uint32_t>(CountBlocks(63)));
    for (BlockHandle& b : blocks_) SaveFncBlkRecord(&w, b.Get());
    history_.Save(&w);
    aux_->Save(&w);
    storedA_.Save(&w);
    storedB_.Save(&w);
}

void DeviceDefImpl::SetExtraValueA(uint32_t value) {
    // The parent is told before the value is stored, so a getter called during the notification
    // still answers the old value. Flags 0 leave the stamps alone.
    if (value != extraA_) Touch(0, nullptr);
    extraA_ = value;
}

void DeviceDefImpl::SetExtraValueB(uint32_t value) {
    if (value != extraB_) Touch(0, nullptr);
    extraB_ = value;
}

DeviceDef* DeviceDefImpl::FindSiblingByAddress(int32_t address) {
    return parent_ ? parent_->DeviceByAddress(address) : nullptr;
}

DeviceDef* DeviceDefImpl::GetInternalDevice() {
    return parent_ ? parent_->GetInternalDevice() : nullptr;
}

NameList* DeviceDefImpl::GetCommNames() {
    return parent_ ? parent_->GetCommNames() : nullptr;
}

void DeviceDefImpl::TouchChangeTime() {
    stamps_.changeTime = SecondsSince2000(ModelNowLocal());
}

// When the attachment is missing, the result is null and outLength is left untouched.
const uint8_t* DeviceDefImpl::GetAttachment(const char* attachment, uint32_t* outLength) {
    AuxData d = aux_->Get(attachment);
    if (!d.data) return nullptr;
    if (outLength) *outLength = d.length;
    return d.data;
}

void DeviceDefImpl::SetAttachment(const char* attachment, const uint8_t* data, uint32_t length,
                                  uint32_t flags) {
    AuxData d = aux_->Get(attachment);
    // Identical content returns early, without a notification or new stamps. Two zero lengths
    // count as equal without looking at the new pointer.
    if (d.data && d.length == length && (length == 0 || (data && std::memcmp(d.data, data, length) == 0)))
        return;
    aux_->Set(attachment, data, length);
    Touch(flags, nullptr);
}

PointAddress* DeviceDefImpl::MakeBlockPointAddress(PointAddress* out, int32_t blockIndex) {
    MakePointAddress(out);
    // An index outside the list is no error: the result stays a device-level address.
    if (blockIndex >= 0 && blockIndex < static_cast<int32_t>(blocks_.size())) {
        out->level = kLevelBlock;
        out->blockNumber = blockIndex;
        CopyField(out->blockName, blocks_[static_cast<size_t>(blockIndex)]->GetName());
    }
    return out;
}

// The caller owns the new device, which has no parent yet. A blockless type returns early with no
// blocks at all; other types get "ADD" first and then the blocks of their case.
DeviceDef* CreateDefaultIODevice(int32_t hwType, const char* deviceName, int32_t address,
                                 uint8_t definitionFlag) {
    auto* device = new DeviceDefImpl(hwType, deviceName, address, definitionFlag);
    if (hwType == kHwBlockless) {
        device->SetMode(2);
        return device;
    }
    auto* add = new SYSFncBlkDef("ADD");
    add->SetDiagPoint(kDeviceAddressDiagPoint);
    // Stored in an unsigned word as 4294867296, which reads back as -100000 when taken as signed.
    add->word1 = static_cast<uint32_t>(-100000);
    add->word2 = static_cast<uint32_t>(-100000);
    device->AddBlock(BlockHandle(add));
    // Makes a fresh block on each call, since a block has a single parent and cannot be shared
    // between devices.
    auto tint = [] {
        auto* ai = new AIFncBlkDef("Tint", -3, 0x309);
        ai->reg = 101;
        return BlockHandle(ai);
    };
    auto mpb = [] {
        auto* di = new DIFncBlkDef("MPB", -1);
        di->word2 = 0xFFFFFFFFu;
        di->param = 0;
        return BlockHandle(di);
    };
    switch (hwType) {
        case kHwDravik3:
        case kHwDravik4:
        case kHwDravik5:
        case kHwDravik6:
        case kHwDravik7:
        case kHwDravik8:
        case kHwDravik12:
        case kHwDravik17:
            device->AddBlock(tint());
            break;
        case kHwDravik11:
            device->AddBlock(tint());
            device->AddBlock(BlockHandle(new PIRFncBlkDef("PIR")));
            break;
        case kHwPic18Model19:
            device->AddBlock(tint());
            device->AddBlock(mpb());
            device->AddBlock(BlockHandle(new AIFncBlkDef("PCL", -2, 0x108)));
            break;
        case kHwPic18Model23:
            device->AddBlock(mpb());
            device->AddBlock(BlockHandle(new AIFncBlkDef("POT1", -11, 0x108)));
            device->AddBlock(BlockHandle(new AIFncBlkDef("POT2", -12, 0x108)));
            break;
        case kHwDravik999:
            device->AddBlock(BlockHandle(new AIFncBlkDef("TC", -9, 0x100)));
            break;
        // Types without a case keep just the "ADD" block.
        default:
            break;
    }
    return device;
}

// The static is initialised once even if several threads make the first call, and every caller
// then shares the same object.
DeviceDef* DefaultDevice() {
    // Never released: copies that do not resolve answer through it until the process ends.
    static DeviceDef* const device = new DeviceDefImpl(kHwBlankDevice, "unknown", 0, 1);
    return device;
}
