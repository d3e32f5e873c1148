// Remote references: RAV/RDV reads, WAV/WDV writes and the SCAN block's list of what the comm reads and
// writes elsewhere. A block of another device is located through a nested build of that device's image.

#include <algorithm>
#include <set>
#include <utility>

#include "image_builders/BlockData.h"
#include "image_builders/BlockFields.h"
#include "image_builders/CompactImageBuilder.h"
#include "image_builders/Encodings.h"
#include "image_builders/RemoteSourceFields.h"
#include "project_model/RemoteBlocks.h"
#include "tools/tools_src/TextBasics.h"

namespace {

// A block of a device on the comm, found by name.
struct FoundBlock {
    DeviceDef* device = nullptr;
    int32_t position = -1;
    bool isController = false;

    bool Found() const { return device && position >= 0; }
};

// The controller device when `controllerHere` says the address names it, else the device of that
// address on the same comm; the block by name in it.
FoundBlock FindTarget(CompactImageBuilder& b, int32_t address, const char* blockName, bool controllerHere) {
    FoundBlock f;
    if (b.option != 0) return f;
    DeviceDef* controller = b.device->GetInternalDevice();
    if (controllerHere && controller) {
        f.device = controller;
        f.isController = true;
    } else {
        f.device = b.device->FindSiblingByAddress(address);
    }
    if (f.device) {
        char name[16];
        CopyText(name, blockName);
        f.position = f.device->IndexOfBlockByName(name);
    }
    return f;
}

bool AddressIsController(CompactImageBuilder& b, int32_t address) {
    DeviceDef* controller = b.device->GetInternalDevice();
    return controller && controller->GetAddress() == address;
}

// Where the found block of another device keeps its value. Digital or analog comes from the block's own
// type: a format byte with 8 or more decimals would read as digital.
struct TargetLocation {
    uint32_t dataIndex = 0;
    bool digital = false;
    uint32_t digitalDataBytes = 0;
};

TargetLocation Locate(CompactImageBuilder& b, const FoundBlock& f) {
    TargetLocation t;
    CompactImageBuilder* image = b.SiblingImage(f.device);
    BlockInfo info;
    if (!image || !image->GetBlockInfo(&info, f.position)) return t;
    BlockHandle block;
    f.device->BlockAt(&block, f.position);
    t.dataIndex = info.index;
    t.digital = block && block->IsDigital();
    t.digitalDataBytes = image->DigitalDataBytes();
    return t;
}

uint16_t ShortId(uint32_t uniqueId) {
    return static_cast<uint16_t>((uniqueId >> 16) + uniqueId);
}

uint8_t DefaultFunction(FncBlkDef* block, uint32_t function) {
    if (function != 0) return static_cast<uint8_t>(function);
    return (block->TypeFlags() & kBlkDigital) ? 2 : 3;
}

// Kind, address and u16 value: the PIC18 form, which Dravik version 14 shares. The two differ in how the
// controller device is named and in what stands for its block: the PIC18 short id, the Dravik position.
void PutKindReference(CompactImageBuilder& b, RVFncBlkDef* rv, bool controllerHere, bool controllerById) {
    const RemoteInput& r = rv->remote;
    if (r.sourceKind != 0) {
        b.out.Put8(DefaultFunction(rv, r.function));
        b.out.Put8(static_cast<uint32_t>(r.device));
        b.out.Put16(RegisterAddressOf(r.mbRegister));
        return;
    }
    uint8_t kind = 0;
    uint16_t value = 0;
    const FoundBlock f = FindTarget(b, r.device, r.block, controllerHere);
    if (f.Found() && f.isController) {
        BlockHandle block;
        f.device->BlockAt(&block, f.position);
        kind = 6;
        value = controllerById ? ShortId(block->blockId) : static_cast<uint16_t>(f.position);
    } else if (f.Found()) {
        const TargetLocation t = Locate(b, f);
        const ScanReference s = MakeScanReference(t.dataIndex, t.digital, t.digitalDataBytes);
        kind = s.page;
        value = static_cast<uint16_t>(s.offset | (s.mask << 8));
    }
    b.out.Put8(kind);
    b.out.Put8(static_cast<uint32_t>(r.device));
    b.out.Put16(value);
}

// Versions 3 to 13: address, u16 register or 0, then the kind, or the base and index of a block.
void PutDravikReference(CompactImageBuilder& b, RVFncBlkDef* rv) {
    const RemoteInput& r = rv->remote;
    const uint8_t address = static_cast<uint8_t>(r.device);
    if (r.sourceKind != 0) {
        b.out.Put8(address);
        b.out.Put16(r.mbRegister);
        b.out.Put8(0);
        b.out.Put8(DefaultFunction(rv, r.function));
        return;
    }
    uint8_t first = address;
    uint8_t base = 0;
    uint8_t index = 0xFF;
    const FoundBlock f = FindTarget(b, r.device, r.block, AddressIsController(b, r.device));
    if (f.Found() && f.isController) {
        first = 0;
        index = static_cast<uint8_t>(f.position);
    } else if (f.Found()) {
        const TargetLocation t = Locate(b, f);
        index = static_cast<uint8_t>(t.dataIndex);
        base = t.digital ? 0 : static_cast<uint8_t>(t.digitalDataBytes);
    }
    b.out.Put8(first);
    b.out.Put16(0);
    b.out.Put8(base);
    b.out.Put8(index);
}

}  // namespace

void AppendRemoteReadData(CompactImageBuilder& b, RVFncBlkDef* rv) {
    // Dravik images before version 14 keep a register source's number, the others its address.
    const RegisterField registerField =
        b.IsPic18() || b.version >= 14 ? RegisterField::kAddress : RegisterField::kNumber;
    if (const std::string refused = RemoteSourceRangeError(rv, rv->remote, {true, registerField});
        !refused.empty())
        b.Fail(refused);
    if (b.IsPic18()) {
        PutKindReference(b, rv, AddressIsController(b, rv->remote.device), true);
        b.out.Put8(0);
    } else if (b.version >= 14) {
        // Version 14 names the controller device by address 0.
        PutKindReference(b, rv, rv->remote.device == 0, false);
        b.out.Put8(0);
    } else {
        PutDravikReference(b, rv);
    }
    PutTimeOperand(b, rv->input1, rv->input1.kind);
    PutValueOperand(b, rv->input2);
    b.PutDataOffset(7);
}

void AppendRemoteWriteData(CompactImageBuilder& b, WRVFncBlkDef* w) {
    PutValueOperand(b, w->input1);
    PutValueOperand(b, w->input2);
    PutValueOperand(b, w->input3);
    PutTimeOperand(b, w->input4, w->input4.kind);
    const RemoteInput& r = w->remote;
    uint8_t kind = 0;
    uint16_t value = 0xFF;
    if (r.sourceKind != 0) {
        kind = w->GetType() == kBlockWAV ? 1 : 2;
        value = static_cast<uint16_t>(RegisterAddressOf(r.mbRegister));
    } else {
        const FoundBlock f = FindTarget(b, r.device, r.block, r.device == 0);
        if (f.Found()) value = static_cast<uint16_t>(f.position);
    }
    b.out.Put8(kind);
    b.out.Put8(static_cast<uint32_t>(r.device));
    b.out.Put16(value);
    b.PutDataOffset(8);
}

void AppendScanEntries(CompactImageBuilder& b, FncBlkDef* scan) {
    std::set<std::pair<int32_t, uint8_t>> reads;
    if (b.option == 0) {
        for (const RemoteDeviceKey& k : b.readTargets) {
            if (k.device == 0 || IsBlankText(k.comm) || IsBlankText(k.block)) continue;
            DeviceDef* target = b.device->FindSiblingByAddress(k.device);
            if (!target) continue;
            // An entry keeps the device address in one byte.
            if (!BlockNumberFits(b, scan, "scan list names the device", k.device, kByteFieldMax)) continue;
            uint8_t page = 0;
            if (b.IsPic18() || b.version >= 14) {
                FoundBlock f;
                f.device = target;
                char name[16];
                CopyText(name, k.block);
                f.position = target->IndexOfBlockByName(name);
                if (f.Found()) {
                    const TargetLocation t = Locate(b, f);
                    page = MakeScanReference(t.dataIndex, t.digital, t.digitalDataBytes).page;
                }
            }
            reads.insert({k.device, page});
        }
    }
    const size_t writes = b.option == 0 ? b.writeTargets.size() : 0;
    const size_t total = reads.size() + writes;
    b.CheckLimit(kUsageProgram, static_cast<int64_t>(total), 255);
    size_t room = std::min<size_t>(total, 255);
    b.out.Put8(static_cast<uint32_t>(room));
    b.PutDataOffset(7);
    for (const auto& [address, page] : reads) {
        if (room == 0) return;
        --room;
        b.out.Put8(static_cast<uint32_t>(address));
        b.out.Put8(page);
        b.out.Put16(0);
    }
    for (size_t i = 0; i < writes && room > 0; ++i, --room) {
        const auto& w = b.writeTargets[i];
        b.out.Put8(static_cast<uint32_t>(w.device));
        b.out.Put8(static_cast<uint32_t>(w.function));
        b.out.Put16(static_cast<uint32_t>(w.registerLess1));
    }
}
