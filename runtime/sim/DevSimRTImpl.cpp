/*
 * Runs a device definition as software blocks over one shared array of floats, the image.
 * Construction builds the register table, image and blocks and restores saved values before it
 * publishes and registers with the history recorder. Each step executes the blocks on the image,
 * publishes a copy under a lock and passes samples to history. Value requests resolve an address
 * to a slot, register requests go through the register table, and both kinds of write end in the
 * same routine. One flag records that values need saving and decides whether the periodic check
 * writes the file.
 */
#include <cstring>
#include <mutex>

#include "device_access/HwCodeTable.h"
#include "project_model/DeviceDef.h"
#include "project_model/DeviceScanMode.h"
#include "project_model/FncBlkDef.h"
#include "runtime/DevHistory.h"
#include "runtime/sim/DevSimRT.h"
#include "runtime/sim/SimNVFile.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/LockRank.h"
#include "tools/tools_src/PeerText.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/ModbusValues.h"

namespace {

// The save check comes after this many steps: about an hour at one step every 500 ms.
constexpr int32_t kStepsPerSaveCheck = 7200;

std::mutex g_remoteMakerLock;
SimRemoteBlockMaker g_remoteMaker;

// Returns a copy, so the maker is later called without this lock held, and installing another one
// does not disturb a device already being built.
SimRemoteBlockMaker RemoteMaker() {
    std::lock_guard<std::mutex> hold(g_remoteMakerLock);
    return g_remoteMaker;
}

StatusText OkStatus() {
    return RTDone();
}

StatusText OutOfSync() {
    return StatusText(kRTDeviceOutOfSync, "Device out of sync");
}

// Takes the first table row with this device type; the result is 0 when no row has it.
uint8_t HardwareCodeOfType(int32_t deviceType) {
    for (const HwCodeRow& row : DeviceTypeByHwCode)
        if (static_cast<int32_t>(row.deviceType) == deviceType) return row.hardwareCode;
    return 0;
}

class PublishGuard : public RankedHold {
public:
    explicit PublishGuard(std::mutex& lock) : RankedHold(kRankImage, lock, "simulated device values") {}
};

}  // namespace

SimRemoteBlockMaker SetSimRemoteBlockMaker(SimRemoteBlockMaker maker) {
    std::lock_guard<std::mutex> hold(g_remoteMakerLock);
    // After the swap the parameter holds the previous maker, so a caller can install the returned
    // one again to restore it.
    std::swap(g_remoteMaker, maker);
    return maker;
}

bool IsRemoteValueBlockType(BlockType type) {
    return type == kBlockRAV || type == kBlockRDV || type == kBlockWAV || type == kBlockWDV;
}

DevSimRTImpl::DevSimRTImpl(DeviceDef* device, RTdata* data, PointAddress commAddress, uint64_t stamp)
    : MsgBase("DevSimRTImpl"),
      running_(device->GetMode() != kScanOff),
      address_(device->GetAddress()),
      lastStatus_(OkStatus()),
      buildStatus_(OkStatus()),
      count_(SimBlockSlotCount(device)),
      data_(data),
      history_(ProcessDevHistory()) {
    DeviceStamps stamps;
    device->GetStamps(&stamps);
    ids_.first = static_cast<uint64_t>(stamps.touchTime);
    ids_.second = static_cast<uint64_t>(stamps.SecondWord());
    hardwareCode_ = HardwareCodeOfType(device->GetHwType());
    // Surplus blocks do not stop construction: the first count_ blocks run, and the shortfall
    // stays readable through BuildStatus.
    const int32_t defined = device->CountBlocks(63);
    if (defined > count_) {
        buildStatus_ = StatusText(kRTNotFound,
                                  "Device(%d) has %d blocks; a simulated device runs at most %d: blocks past "
                                  "the %dth are not simulated. Split the program.",
                                  address_, defined, kSimMaxBlocks, kSimMaxBlocks);
        PostMsg(kMsgWarning, "%s", buildStatus_.text);
    }

    CopyText(cord_.controller, commAddress.controllerName);
    CopyText(cord_.comm, commAddress.commName);
    FormatText(cord_.device, sizeof(cord_.device), "%d", address_);

    image_ = std::make_shared<SimRtScanBuffer>(count_, stamp);
    image_->Reset();
    lastNVSave_ = ActiveClock().NowFileTime();

    // One entry is added per slot, in slot order, so the same number indexes regs_, blocks_,
    // stagedLow_ and the image. Keep them the same length.
    for (int32_t i = 0; i < count_; ++i) {
        BlockHandle block;
        device->BlockAt(&block, i);
        regs_.push_back(MakeBlockRegInfo(block.Get()));
    }
    stagedLow_.assign(static_cast<size_t>(count_), 0);

    PointAddress own;
    own.Clear();
    device->MakePointAddress(&own);
    nvPath_ = SimNVFilePath(SimNVFileName(commAddress.controllerName, own.commName, address_));

    // The blocks must exist before LoadNV can give them values, and regs_ must be filled by then
    // because the name lookup falls back on it. Publishing afterwards lets the first reader see
    // the restored values.
    BuildBlocks(device);
    LoadNV();
    for (int32_t i = 0; i < count_; ++i) sampleIndexes_.push_back(i);
    samples_.assign(static_cast<size_t>(count_), kSimNoValue);
    Publish();
    // Registration needs the finished sample list, so it comes last; Retire removes the device
    // under the same cord.
    if (history_) history_->AddDevice(0, cord_, device, sampleIndexes_, address_);
}

DevSimRTImpl::~DevSimRTImpl() {
    Retire();
}

void DevSimRTImpl::Retire() {
    running_ = false;
    // The exchange lets only the first call remove the device from history, so an owner may call
    // Retire and the destructor can call it again.
    if (!retired_.exchange(true) && history_) history_->RemoveDevice(cord_);
}

void DevSimRTImpl::BuildBlocks(DeviceDef* device) {
    // One copy serves the whole loop, so the remote blocks of a device come from the same maker
    // even if another is installed meanwhile.
    const SimRemoteBlockMaker remote = RemoteMaker();
    blocks_.resize(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        BlockHandle def;
        device->BlockAt(&def, i);
        if (remote && def && IsRemoteValueBlockType(def->GetType()))
            blocks_[static_cast<size_t>(i)] = remote(device, i, data_);
        else
            blocks_[static_cast<size_t>(i)] = createSimBlock(device, i, nullptr, data_);
    }
}

// The blocks share one deadline rather than getting a fresh one each, and a stop is checked before
// each block so that the remaining waits are skipped.
void DevSimRTImpl::AwaitInputs(uint64_t deadlineMs, const std::function<bool()>& stopped) {
    for (const SimBlockHandle& block : blocks_)
        if (block && !stopped()) block->AwaitInputs(deadlineMs, stopped);
}

void DevSimRTImpl::Step(uint8_t stampTime) {
    if (!running_) return;
    float* values = image_->Values();
    // Blocks work on the same array in turn, so a later block can use what an earlier one wrote in
    // this step. The running flag is tested again for each block, so a stop from another thread
    // takes effect between two blocks.
    for (int32_t i = 0; i < count_ && running_; ++i) {
        RtSimBlk* block = blocks_[static_cast<size_t>(i)].Get();
        if (block && block->Execute(values)) nvChanged_ = true;
    }
    const int32_t old = stepCounter_++;
    // The test uses the count from before the increment: starting at 0, the check falls on step
    // 7202, when old is 7201. The count restarts even if nothing needed saving.
    if (old > kStepsPerSaveCheck) {
        stepCounter_ = 0;
        if (nvChanged_) SaveNV();
    }
    // With stampTime 0 the image keeps its earlier time, and that older time is what gets
    // published with the new values.
    if (stampTime) image_->time = ActiveClock().NowFileTime();
    for (size_t k = 0; k < sampleIndexes_.size(); ++k)
        samples_[k] = image_->GetFloat(image_->Data(), sampleIndexes_[k]);
    Publish();
    if (history_) history_->AddSample(cord_, samples_);
}

// Keeps two copies because the two kinds of read differ: value reads prefer the block's own value,
// register reads use the image. Both are replaced under one lock, so a reader cannot see half of
// an update.
void DevSimRTImpl::Publish() {
    PublishGuard hold(publishLock_);
    published_.blockValues.resize(static_cast<size_t>(count_));
    for (int32_t i = 0; i < count_; ++i) {
        RtSimBlk* block = blocks_[static_cast<size_t>(i)].Get();
        published_.blockValues[static_cast<size_t>(i)] = block ? block->GetValue() : image_->Values()[i];
    }
    published_.image.assign(image_->Values(), image_->Values() + count_);
    published_.time = image_->time;
}

int32_t DevSimRTImpl::FindBlockIndex(const char* name) {
    if (!name) return -1;
    for (int32_t i = 0; i < count_; ++i) {
        RtSimBlk* block = blocks_[static_cast<size_t>(i)].Get();
        // A slot without a simulated block still has its defined name in the register table.
        const char* own = block ? block->GetName() : regs_[static_cast<size_t>(i)].name;
        if (std::strcmp(own, name) == 0) return i;
    }
    return -1;
}

// Finds the slot in one of two ways. Without a usable stamp or block number it searches by name;
// otherwise the number counts only if the stamp matches this device's second id, since a changed
// definition may have moved the blocks.
int32_t DevSimRTImpl::ResolveBlock(const PointAddress& address, bool byNameForGet, StatusText* status) {
    if (address.stamps[1] == -1 || address.blockNumber < 0) {
        int32_t found = -1;
        // A read by name considers only slots that hold a simulated block, while a write by name
        // also finds slots known just from the register table.
        if (byNameForGet) {
            for (int32_t i = 0; i < count_ && found < 0; ++i) {
                RtSimBlk* block = blocks_[static_cast<size_t>(i)].Get();
                if (block && std::strcmp(block->GetName(), address.blockName) == 0) found = i;
            }
        } else {
            found = FindBlockIndex(address.blockName);
        }
        if (found < 0) *status = OutOfSync();
        return found;
    }
    // With 20 blocks, numbers 0 to 19 pass and 20 is refused, even under a matching stamp.
    if (static_cast<uint64_t>(address.stamps[1]) != ids_.second || address.blockNumber >= count_) {
        *status = OutOfSync();
        return -1;
    }
    return address.blockNumber;
}

StatusText DevSimRTImpl::GetValue(PointAddress address, float* value, uint64_t* time) {
    StatusText status;
    const int32_t slot = ResolveBlock(address, true, &status);
    if (slot < 0) return status;
    RtSimBlk* block = blocks_[static_cast<size_t>(slot)].Get();
    *value = block ? block->GetValue() : image_->GetFloat(image_->Data(), slot);
    *time = image_->time;
    return OkStatus();
}

StatusText DevSimRTImpl::PublishedValue(PointAddress address, float* value, uint64_t* time) {
    StatusText status;
    // Names and stamps are fixed for the device's life; only the values need the lock.
    const int32_t slot = ResolveBlock(address, true, &status);
    if (slot < 0) return status;
    PublishGuard hold(publishLock_);
    *value = published_.blockValues[static_cast<size_t>(slot)];
    *time = published_.time;
    return OkStatus();
}

// Common end of value and register writes. Block, image and published copy are updated together,
// so a read right after the write sees the new value without waiting for a step.
void DevSimRTImpl::ApplyValue(int32_t slot, float value) {
    if (RtSimBlk* block = blocks_[static_cast<size_t>(slot)].Get()) {
        // A true result marks the values for saving; the plain SetValue that follows runs in
        // either case.
        if (block->SetValueIfSettable(value)) nvChanged_ = true;
        block->SetValue(value);
    }
    image_->SetFloat(image_->Data(), slot, value);
    Publish();
}

StatusText DevSimRTImpl::SetValue(PointAddress address, float value) {
    StatusText status;
    const int32_t slot = ResolveBlock(address, false, &status);
    if (slot < 0) return status;
    ApplyValue(slot, value);
    return OkStatus();
}

// There is no lookup by name here: the stamp must match and the number must be in range. The flag
// goes both into the image's bits and to the block as its hold state.
StatusText DevSimRTImpl::SetAutoMan(PointAddress address, uint8_t manual) {
    if (static_cast<uint64_t>(address.stamps[1]) != ids_.second || address.blockNumber < 0 ||
        address.blockNumber >= static_cast<int32_t>(regs_.size()))
        return OutOfSync();
    image_->SetBit(image_->Data(), image_->Size(), address.blockNumber, manual);
    if (RtSimBlk* block = blocks_[static_cast<size_t>(address.blockNumber)].Get()) block->SetHold(manual);
    return OkStatus();
}

StatusText DevSimRTImpl::GetAutoMan(PointAddress address, int32_t* count, uint8_t* flags) {
    if (static_cast<uint64_t>(address.stamps[1]) != ids_.second) return OutOfSync();
    const auto size = static_cast<int32_t>(regs_.size());
    // Flags are delivered whole or not at all: for 40 blocks and room for 32, the count becomes 0
    // and flags is left untouched.
    if (*count < size) {
        const int32_t room = *count;
        *count = 0;
        return StatusText(kRTNotFound, "Device(%d) has %d auto/manual flags; the request has room for %d",
                          address_, size, room);
    }
    image_->UnpackBits(image_->Data(), image_->Size(), flags);
    *count = size;
    return OkStatus();
}

// Searches in two passes. A block's own register wins over being the upper half of its neighbour:
// with a 32-bit value at 100, register 101 gives that entry with high set, unless another block is
// itself at 101.
int32_t DevSimRTImpl::FindRegEntry(uint16_t reg, bool* high) {
    *high = false;
    // Register 0 marks a block without a register: it is never one to find.
    if (reg == 0) return -1;
    for (size_t i = 0; i < regs_.size(); ++i)
        if (regs_[i].reg == reg) return static_cast<int32_t>(i);
    for (size_t i = 0; i < regs_.size(); ++i) {
        if (regs_[i].reg == reg - 1) {
            if (!regs_[i].twoRegisters) return -1;
            *high = true;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Serves both the working image and the published copy, depending on the array passed in. It
// touches no status member, so it can also run for a reader on another thread.
StatusText DevSimRTImpl::RegWord(uint16_t reg, const float* values, uint8_t word[2]) {
    bool high = false;
    const int32_t entry = FindRegEntry(reg, &high);
    if (entry < 0) return StatusText(kRTNotFound, "No block with Reg No.(%d) found", reg);
    const BlockRegInfo& info = regs_[static_cast<size_t>(entry)];
    const float v = values[entry];
    uint16_t w;
    // The float's bit pattern is split, not its number: 1.0 is 0x3F800000, so the first register
    // gives 0x0000 and the second 0x3F80, stored as word[0] = 0x80 and word[1] = 0x3F.
    if (info.twoRegisters) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        w = static_cast<uint16_t>(high ? bits >> 16 : bits & 0xFFFF);
    } else {
        // A one-register value is scaled to an integer; the mask keeps the table index within 0 to
        // 15.
        w = static_cast<uint16_t>(ScaleToRegister(v, RegisterScaleTable[info.scaleIndex & 15]));
    }
    word[0] = static_cast<uint8_t>(w & 0xFF);
    word[1] = static_cast<uint8_t>(w >> 8);
    return OkStatus();
}

StatusText DevSimRTImpl::ReadReg(uint16_t reg, uint8_t word[2]) {
    const StatusText status = RegWord(reg, image_->Values(), word);
    if (status.code != kRTDone) lastStatus_ = status;
    return status;
}

// Unlike ReadReg it leaves lastStatus_ alone, because that member has no lock and this call may
// come from any thread.
StatusText DevSimRTImpl::PublishedReg(uint16_t reg, uint8_t word[2]) {
    PublishGuard hold(publishLock_);
    return RegWord(reg, published_.image.data(), word);
}

StatusText DevSimRTImpl::WriteReg(uint16_t reg, int16_t word) {
    bool high = false;
    const int32_t entry = FindRegEntry(reg, &high);
    if (entry < 0) return lastStatus_ = StatusText(kRTNotFound, "No block with Reg No.(%d) found", reg);
    const BlockRegInfo& info = regs_[static_cast<size_t>(entry)];
    if (info.readOnly)
        return lastStatus_ = StatusText(
                   kRTNotFound, "Block %s (Reg No.(%d)) is write-protected: its value was not changed",
                   info.name, reg);
    if (!blocks_[static_cast<size_t>(entry)])
        return lastStatus_ = StatusText(kRTNotFound,
                                        "Block %s (Reg No.(%d)) is not simulated: its value was not changed",
                                        info.name, reg);
    float value;
    if (!info.twoRegisters) {
        value = ScaleFromRegister(RegisterScaleTable[info.scaleIndex & 15], word);
    } else if (!high) {
        // The value changes once its high word comes, built from this block's own low word.
        stagedLow_[static_cast<size_t>(entry)] = static_cast<uint16_t>(word);
        return OkStatus();
    } else {
        // Writing 0x0000 to the first register and then 0x3F80 to the second yields 0x3F800000,
        // which is 1.0. The staged word is not cleared, so a high word sent alone combines with
        // the last low word, or with 0 if none was written.
        const uint32_t bits = (static_cast<uint32_t>(static_cast<uint16_t>(word)) << 16) |
                              stagedLow_[static_cast<size_t>(entry)];
        std::memcpy(&value, &bits, 4);
    }
    ApplyValue(entry, value);
    return OkStatus();
}

StatusText DevSimRTImpl::SaveNV() {
    if (!nvChanged_) return OkStatus();
    std::vector<SimNVEntry> entries;
    for (const SimBlockHandle& block : blocks_) {
        const char* name = nullptr;
        float value = 0.0f;
        // Blocks that report no name and value are left out of the file.
        if (block && block->GetNameValue(&name, &value)) entries.push_back({name ? name : "", value});
    }
    lastNVSave_ = ActiveClock().NowFileTime();
    std::string error;
    if (keepDamagedNV_) {
        // The file that could not be read is kept once, beside the one that replaces it.
        const std::string kept = KeepDamagedSimNVFile(nvPath_, &error);
        if (!error.empty())
            PostMsg(kMsgWarning, "Device(%d): %s", address_, error.c_str());
        else if (!kept.empty())
            PostMsg(kMsgWarning, "Device(%d): its damaged values file is kept as %s", address_, kept.c_str());
        keepDamagedNV_ = false;
        error.clear();
    }
    if (!WriteSimNVFile(nvPath_, entries, lastNVSave_, &error)) {
        PostMsg(kMsgError, "Device(%d): its settable values were not saved: %s", address_, error.c_str());
        return StatusText(kRTNotFound, "%s", error.c_str());
    }
    // Cleared only after a successful write; a failed one leaves the flag set, so the next check
    // tries again.
    nvChanged_ = false;
    return OkStatus();
}

void DevSimRTImpl::LoadNV() {
    // Set first so that the early returns below, for a missing or unusable file, lead to a new
    // file at the next save check.
    nvChanged_ = true;
    RemoveStaleSimNVTemporaries(nvPath_);
    SimNVContents contents;
    std::string why;
    const SimNVRead read = ReadSimNVFile(nvPath_, &contents, &why);
    if (read == SimNVRead::kMissing) return;
    keepDamagedNV_ = read != SimNVRead::kLoaded;
    if (read == SimNVRead::kUnusable) {
        PostMsg(kMsgWarning, "Device(%d) starts with its initial values: %s", address_, why.c_str());
        return;
    }
    if (read == SimNVRead::kDamaged)
        PostMsg(kMsgWarning,
                "Device(%d) starts with the values read before the damage, the others with their "
                "initial values: %s",
                address_, why.c_str());
    // A name no block has is a block since removed, or a name byte damaged: its value is not lost unseen.
    std::string unknown;
    for (const SimNVEntry& e : contents.entries) {
        const int32_t slot = FindBlockIndex(e.name.c_str());
        if (slot < 0 || !blocks_[static_cast<size_t>(slot)]) {
            unknown += (unknown.empty() ? "\"" : ", \"") + PeerText(e.name.c_str()) + "\"";
            continue;
        }
        // The image is changed only if the block accepts the value as settable, so a saved value
        // cannot overwrite the slot of a block that refuses it.
        if (blocks_[static_cast<size_t>(slot)]->SetValueIfSettable(e.value))
            image_->SetFloat(image_->Data(), slot, e.value);
    }
    if (!unknown.empty()) {
        PostMsg(kMsgWarning,
                "Device(%d): its values file %s holds values for %s, which no block of the device has; "
                "they are not used",
                address_, nvPath_.c_str(), unknown.c_str());
        // The next save would drop the unknown names, so the present file is to be kept aside
        // first.
        keepDamagedNV_ = true;
    }
    // The stored save time is used only from a file of version 102 or later that was read whole;
    // otherwise the current time stands in.
    lastNVSave_ = contents.version >= 102 && read == SimNVRead::kLoaded ? contents.savedAt
                                                                        : ActiveClock().NowFileTime();
    // A damaged file is written again, whole, at the next save check.
    nvChanged_ = read != SimNVRead::kLoaded;
}

StatusText DevSimRTImpl::ClearNV() {
    std::string error;
    // Deletion comes first: if it fails, the blocks keep their values and the caller gets the
    // reason.
    if (!DeleteSimNVFile(nvPath_, &error)) return StatusText(kRTNotFound, "%s", error.c_str());
    for (SimBlockHandle& block : blocks_)
        if (block) block->Reset();
    // The reset values count as unsaved, so the next save check writes a new file with them.
    nvChanged_ = true;
    Publish();
    return OkStatus();
}

StatusText DevSimRTImpl::DirtyNV(uint8_t* changed, uint64_t* lastSave) {
    *changed = nvChanged_ ? 1 : 0;
    *lastSave = lastNVSave_;
    return OkStatus();
}
