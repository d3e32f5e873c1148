// The block list of a device: order, insertion, lookups, names, registers, remote targets.

#include <cstring>
#include <set>

#include "program_image/HwType.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/TextFields.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// Type, then the channel of input and output blocks.
struct OrderKey {
    int32_t type;
    // When false, the channel means nothing and the block is ordered by type alone.
    bool ioKey;
    int32_t channel;
};

// The channel counts only if the block is flagged as input or output and really is an IOFncBlkDef;
// other blocks keep channel 0 with ioKey off.
OrderKey KeyOf(FncBlkDef* block) {
    OrderKey k{block->GetType(), false, 0};
    if (block->TypeFlags() & (kBlkInput | kBlkOutput)) {
        if (auto* io = dynamic_cast<IOFncBlkDef*>(block)) {
            k.ioKey = true;
            k.channel = io->channel;
        }
    }
    return k;
}

// Strict order: blocks of one type compare as equal unless both have a channel, and then the
// channel decides.
bool Greater(const OrderKey& a, const OrderKey& b) {
    if (a.type != b.type) return a.type > b.type;
    if (a.ioKey && b.ioKey) return a.channel > b.channel;
    return false;
}

// Candidates tried by the name makers before they give up; every short name can be taken.
constexpr int32_t kMaxBlockNameTries = 100000;

}  // namespace

// Finds the first block greater than the new one by binary search, so equal keys keep their order
// of insertion. Types 1, 3, 3, 5 with a new 3 give index 3. The search relies on blocks_ being
// sorted already, and every later block's index moves up by one.
int32_t DeviceDefImpl::InsertBlockSorted(BlockHandle block) {
    block->SetParent(this);
    const OrderKey key = KeyOf(block.Get());
    size_t lo = 0, hi = blocks_.size();
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (Greater(KeyOf(blocks_[mid].Get()), key))
            hi = mid;
        else
            lo = mid + 1;
    }
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(lo), block);
    return static_cast<int32_t>(lo);
}

int32_t DeviceDefImpl::CountBlocks(uint32_t mask) {
    // Mask 63 means the whole list, including blocks whose flags would match none of the bits.
    if (mask == 63) return static_cast<int32_t>(blocks_.size());
    int32_t n = 0;
    for (BlockHandle& b : blocks_) n += (b->TypeFlags() & mask) ? 1 : 0;
    return n;
}

// Refuses a null block or a name already in the list, ignoring case, with -1. AddReadBlock does
// not look at names, so callers of that one get no duplicate check.
int32_t DeviceDefImpl::AddBlock(BlockHandle block) {
    if (!block || IndexOfBlockByName(block->GetName()) >= 0) return -1;
    return AddReadBlock(block);
}

int32_t DeviceDefImpl::AddReadBlock(BlockHandle block) {
    if (!block) return -1;
    block->SetParent(this);
    // Input and output blocks are numbered separately: word2 becomes one more than the highest on
    // the same side, so 1, 2, 5 leads to 6 and gaps stay open. This runs before the insertion, so
    // the block's own old number does not count.
    for (uint32_t side : {static_cast<uint32_t>(kBlkInput), static_cast<uint32_t>(kBlkOutput)}) {
        if (!(block->TypeFlags() & side)) continue;
        int32_t m = 0;
        for (BlockHandle& b : blocks_)
            if ((b->TypeFlags() & side) && static_cast<int32_t>(b->word2) > m)
                m = static_cast<int32_t>(b->word2);
        block->word1 = 0;
        block->word2 = static_cast<uint32_t>(m + 1);
    }
    const int32_t index = InsertBlockSorted(block);
    Touch(kChangeDeviceBlocks, block->GetName());

    // Zero stands for no default; only certain AO, DO and PID blocks get one below.
    int32_t defaultRegister = 0;
    const int32_t type = block->GetType();
    if (type == kBlockAO) {
        const int32_t ch = static_cast<IOFncBlkDef*>(block.Get())->channel;
        if (ch == 2 || ch == 8 || ch == 12) defaultRegister = 102;
        if (ch == 3 || ch == 9 || ch == 13) defaultRegister = 103;
    } else if (type == kBlockDO) {
        if (static_cast<IOFncBlkDef*>(block.Get())->channel == -8) defaultRegister = 121;
    } else if (type == kBlockPID) {
        const BlockInputRef& in8 = static_cast<PIDFncBlkDef*>(block.Get())->input8;
        // Only an unconnected input with exactly 1.0 or 0.0 selects a register; any other constant
        // leaves the block without a default.
        if (!in8.connected && in8.value == 1.0) defaultRegister = 104;
        if (!in8.connected && in8.value == 0.0) defaultRegister = 105;
    }
    if (defaultRegister) {
        BlockHandle user;
        // The new block is already in the list, so a register it uses itself also counts as taken,
        // and reg then stays as it is.
        FindBlockUsingRegister(&user, defaultRegister);
        if (!user) block->reg = defaultRegister;
    }
    return index;
}

void DeviceDefImpl::DeleteBlock(int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(blocks_.size())) return;
    // This handle keeps the block alive past the erase, since its parent is still looked at
    // afterwards.
    BlockHandle block = blocks_[static_cast<size_t>(index)];
    Touch(kChangeDeviceBlocks, block->GetName());
    blocks_.erase(blocks_.begin() + index);
    // The parent is cleared only while it is still this device, so a block that has since been
    // given to another one keeps its new parent.
    if (block->GetParent() == this) block->SetParent(nullptr);
}

int32_t DeviceDefImpl::IndexOfBlockByRegister(int32_t reg) {
    // Negative registers mean none, so they must not match blocks that have none either. Only a
    // block's first register is compared here; FindBlockUsingRegister covers the whole range.
    if (reg < 0) return -1;
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i]->reg == reg) return static_cast<int32_t>(i);
    return -1;
}

int32_t DeviceDefImpl::IndexOfBlockByName(const char* blockName) {
    char key[16];
    // The wanted name is cut to the block name length first, so a longer name still finds the
    // block stored under its first 15 characters.
    CopyField(key, blockName);
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (EqualsNoCase(blocks_[i]->GetName(), key)) return static_cast<int32_t>(i);
    return -1;
}

int32_t DeviceDefImpl::IndexOfBlock(FncBlkDef* block) {
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (blocks_[i].Get() == block) return static_cast<int32_t>(i);
    return -1;
}

BlockHandle* DeviceDefImpl::FindBlockByName(BlockHandle* out, const char* blockName) {
    return BlockAt(out, IndexOfBlockByName(blockName));
}

BlockHandle* DeviceDefImpl::BlockAt(BlockHandle* out, int32_t index) {
    if (index >= 0 && index < static_cast<int32_t>(blocks_.size()))
        *out = blocks_[static_cast<size_t>(index)];
    else
        out->Release();
    return out;
}

void DeviceDefImpl::CollectBlockNames(std::vector<const char*>* out, uint32_t includeMask,
                                      uint32_t excludeMask) {
    for (BlockHandle& b : blocks_) {
        const uint32_t f = b->TypeFlags();
        // Exclusion wins over inclusion when a block has bits of both masks. Names are appended;
        // what out already holds stays.
        if ((f & includeMask) && !(f & excludeMask)) out->push_back(b->GetName());
    }
}

const char* DeviceDefImpl::MakeUniqueBlockName(const char* prefix) {
    char cut[15];
    CopyField(cut, prefix);  // "%.14s"
    // With Pump1 and Pump2 taken, the prefix Pump gives Pump3. The result lives in nameBuffer_,
    // which DefaultIOBlockName shares, so the next call to either overwrites it.
    for (int32_t n = 1; n <= kMaxBlockNameTries; ++n) {
        FormatText(nameBuffer_, sizeof nameBuffer_, "%s%d", cut, n);
        if (IndexOfBlockByName(nameBuffer_) < 0) return nameBuffer_;
    }
    // Every candidate that fits the 15-character block name is taken (a prefix of 14 characters has
    // only 9 of them): hand back the last candidate; the caller's name check reports the clash.
    return nameBuffer_;
}

const char* DeviceDefImpl::DefaultIOBlockName(int32_t hwType, BlockType blockType, int32_t channel,
                                              int32_t state) {
    nameBuffer_[0] = 0;
    int32_t row;
    if (blockType >= kBlockAI && blockType <= kBlockDO)
        row = blockType - kBlockAI;
    else if (blockType == kBlockCI || blockType == kBlockFI)
        row = 0;
    else
        return nameBuffer_;
    if (hwType < kHwDravik3) return nameBuffer_;
    const char* label = ChannelLabel(hwType, row, channel);
    if (!label) label = "";
    char base[256];
    // States 1 and 0 name the two texts of a channel; any other state asks for the name of the
    // block itself.
    if (state == 1)
        FormatText(base, sizeof base, "ON%s", label);
    else if (state == 0)
        FormatText(base, sizeof base, "OFF%s", label);
    else if (hwType == kHwDravik17 && channel == 28)
        FormatText(base, sizeof base, "CO2");
    else
        FormatText(base, sizeof base, "%s%s", BlockTypeName(blockType), label);
    CopyField(nameBuffer_, base);
    // A taken name gets a numbered suffix: ON3, then ON3-1, then ON3-2. Each try starts from base,
    // so suffixes do not pile up.
    for (int32_t n = 1; n <= kMaxBlockNameTries && IndexOfBlockByName(nameBuffer_) >= 0; ++n)
        FormatText(nameBuffer_, sizeof nameBuffer_, "%s-%d", base, n);
    return nameBuffer_;
}

BlockHandle* DeviceDefImpl::FindBlockUsingRegister(BlockHandle* out, int32_t reg) {
    for (BlockHandle& b : blocks_) {
        if (b->UsesRegister(reg)) {
            *out = b;
            return out;
        }
    }
    out->Release();
    return out;
}

BlockHandle* DeviceDefImpl::FindRegisterConflict(BlockHandle* out) {
    // Indexed by register number up to 65535, because a block that starts at 4095 or below can
    // still reach past 4095.
    std::vector<bool> used(65536, false);
    std::vector<uint32_t> regs;
    for (BlockHandle& b : blocks_) {
        if (b->reg < 1 || b->reg > 4095) continue;
        b->GetRegisters(&regs, b->reg);
        // All of a block's registers are checked before any is marked, so a block cannot conflict
        // with itself. Of two overlapping blocks the later one in the list is returned: a schedule
        // at 100 takes 100 to 114, and a following block at 110 is the conflict.
        for (uint32_t r : regs) {
            if (r >= 1 && r <= 65535 && used[r]) {
                *out = b;
                return out;
            }
        }
        for (uint32_t r : regs)
            if (r >= 1 && r <= 65535) used[r] = true;
    }
    out->Release();
    return out;
}

namespace {

void AddDeviceKey(RemoteDeviceMap* out, const RemoteTarget& t) {
    RemoteDeviceKey k;
    k.device = t.device;
    CopyField(k.comm, t.comm);
    CopyField(k.block, t.block);
    out->insert(k);
}

}  // namespace

// The collectors sort targets by kind: 0 is keyed by device, 1 by direct register and 2 by
// internal block. This one takes only WAV and WDV blocks, while the others go by the kBlkRemote
// flag.
void DeviceDefImpl::CollectRemoteWriteTargets(RemoteDeviceMap* out) {
    RemoteTarget t;
    for (BlockHandle& b : blocks_) {
        const int32_t type = b->GetType();
        if (type != kBlockWAV && type != kBlockWDV) continue;
        if (GetBlockRemoteTarget(b.Get(), &t) && t.kind == 0) AddDeviceKey(out, t);
    }
}

void DeviceDefImpl::CollectRemoteReadTargets(RemoteDeviceMap* out) {
    RemoteTarget t;
    for (BlockHandle& b : blocks_) {
        if (!(b->TypeFlags() & kBlkRemote)) continue;
        if (GetBlockRemoteTarget(b.Get(), &t) && t.kind == 0) AddDeviceKey(out, t);
    }
}

void DeviceDefImpl::CollectDirectTargets(RemoteDirectMap* out) {
    RemoteTarget t;
    for (BlockHandle& b : blocks_) {
        if (!(b->TypeFlags() & kBlkRemote)) continue;
        // The same t serves every block, so its fields may be used only after a successful call
        // for this one.
        if (!GetBlockRemoteTarget(b.Get(), &t) || t.kind != 1) continue;
        RemoteDirectKey k;
        k.device = t.device;
        k.function = t.function;
        k.mbRegister = t.mbRegister;
        k.formatIndex = t.formatIndex;
        CopyField(k.comm, t.comm);
        out->insert(k);
    }
}

void DeviceDefImpl::CollectInternalTargets(RemoteInternalMap* out) {
    RemoteTarget t;
    for (BlockHandle& b : blocks_) {
        if (!(b->TypeFlags() & kBlkRemote)) continue;
        if (!GetBlockRemoteTarget(b.Get(), &t) || t.kind != 2) continue;
        RemoteInternalKey k;
        CopyField(k.comm, t.comm);
        CopyField(k.block, t.block);
        k.function = static_cast<uint16_t>(t.function);
        out->insert(k);
    }
}

void DeviceDefImpl::CollectCommRemoteTargets(RemoteDeviceMap* out) {
    // Without a parent there is nothing to ask, and out is left as it was.
    if (parent_) parent_->CollectRemoteTargets(out);
}

void DeviceDefImpl::CollectCommDirectTargets(RemoteDirectMap* out) {
    if (parent_) parent_->CollectDirectTargets(out);
}

// Address 0 is never a dependency. Otherwise the device depends on the address if it is a copy of
// it, or if any block reads from or writes to it.
bool DeviceDefImpl::DependsOnDevice(int32_t address) {
    if (address == 0) return false;
    if (IsCopy() && IsCopyOf(address)) return true;
    RemoteDeviceMap targets;
    CollectRemoteWriteTargets(&targets);
    CollectRemoteReadTargets(&targets);
    for (const RemoteDeviceKey& k : targets)
        if (k.device == address) return true;
    return false;
}

void DeviceDefImpl::OtherDeviceModified(uint32_t flags, int32_t address) {
    // Only block and device list changes matter to other devices; the cheap flag test comes first
    // because DependsOnDevice walks all blocks.
    if ((flags & (kChangeDeviceBlocks | kChangeDeviceList)) && DependsOnDevice(address)) TouchChangeTime();
}

void DeviceDefImpl::InternalBlockChanged(const char* blockName) {
    if (IsBlankText(blockName)) return;
    bool matched = false;
    DeviceDef* internal = GetInternalDevice();
    for (BlockHandle& b : blocks_) {
        auto* rv = dynamic_cast<RVFncBlkDef*>(b.Get());
        if (!rv) continue;
        RemoteTarget t;
        rv->GetRemoteTarget(&t);
        // This match is case-sensitive, unlike the lookup by name further down.
        if (t.kind != 2 || std::strcmp(t.comm, kInternalCommName) != 0 ||
            std::strcmp(t.block, blockName) != 0)
            continue;
        // Set before the internal device is needed, so the change time moves even if no function
        // number can be refreshed.
        matched = true;
        if (!internal) continue;
        BlockHandle source;
        internal->BlockAt(&source, internal->IndexOfBlockByName(blockName));
        // Refreshes the stored number from the block's id, held to 16 bits. If the source block is
        // gone, the old number stays.
        if (source) rv->remote.function = Fold32To16(source->blockId) & 0xFFFF;
    }
    if (matched) TouchChangeTime();
}

void DeviceDefImpl::RenameRemoteTargets(PointAddress oldAddress, PointAddress newAddress) {
    // An address above comm level names no target a block could hold, so it is ignored; otherwise
    // each block decides whether the old address is its own.
    if (newAddress.level < kLevelComm) return;
    for (BlockHandle& b : blocks_) b->SetRemoteTarget(oldAddress, newAddress);
}
