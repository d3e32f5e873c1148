/*
 * Turns one block of a device definition into its simulated counterpart. `createSimBlock` checks
 * the device, the index, the block limit and the definition in that order, and each failure leaves
 * a message and an empty handle. It then packs what a block reads at construction into a
 * `SimBlockSite`, and `BuildForType` picks the class by the type number. One status text runs
 * through all of this: it is cleared first, block constructors can write to it through the site,
 * and what it holds at the end decides whether a warning is posted.
 */
#include "runtime/sim/SimBlockFactory.h"

#include <algorithm>

#include "program_image/HwType.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "runtime/sim/SimClockBlocks.h"
#include "runtime/sim/SimControlBlocks.h"
#include "runtime/sim/SimEmailBlock.h"
#include "runtime/sim/SimFxBlock.h"
#include "runtime/sim/SimLogicBlocks.h"
#include "runtime/sim/SimRemoteReadBlock.h"
#include "runtime/sim/SimRemoteWriteBlock.h"
#include "runtime/sim/SimStagingBlock.h"
#include "runtime/sim/SimTimedBlocks.h"
#include "runtime/sim/SimValueBlocks.h"
#include "runtime/sim/SimWeatherBlocks.h"
#include "tools/tools_src/RTStatus.h"
#include "tools/tools_src/StatusText.h"

namespace {

// The block of a type, when the definition is of the class that type stands for; a definition of
// another class (only a damaged file makes one) gets a plain holder instead of a wrong reading.
template <typename Def, typename Block, typename... Extra>
RtSimBlk* Build(const SimBlockSite& site, Extra... extra) {
    // The cast yields null for a definition of another class. Block constructors such as
    // `RTCSimBlkImpl` use an unchecked static_cast on the same pointer, so they rely on this test
    // having passed.
    if (!dynamic_cast<Def*>(site.Def())) return new SimBlkImpl(site.Index(), site.Def());
    return new Block(site, extra...);
}

// The same class check as `Build`, for types whose concrete block is chosen by a function: `make`
// runs only once the definition is known to be a `Def`, so it may cast without checking again.
template <typename Def>
RtSimBlk* BuildWith(const SimBlockSite& site, RtSimBlk* (*make)(const SimBlockSite&)) {
    if (!dynamic_cast<Def*>(site.Def())) return new SimBlkImpl(site.Index(), site.Def());
    return make(site);
}

// The controller's own I/O device reports its own diagnostics.
RtSimBlk* MakeSYSSimBlock(const SimBlockSite& site) {
    // The flag selects the variant's starting average and its own figures in `SYSSimBlkImpl`.
    return new SYSSimBlkImpl(site, site.Device()->GetHwType() == kHwControllerIO);
}

// The remote value blocks need the controller's data interface.
template <typename Def, typename Block>
RtSimBlk* BuildRemote(const SimBlockSite& site, RTdata* rt) {
    // Tested before the definition's class, so a remote block is never constructed with a null
    // interface.
    if (!rt) return new SimBlkImpl(site.Index(), site.Def());
    return Build<Def, Block>(site, rt);
}

// Always returns a new block: each case either returns one or breaks out to the plain holder at
// the end. A new type needs its case here, and it should go through `Build` or `BuildWith` if its
// constructor casts the definition.
RtSimBlk* BuildForType(const SimBlockSite& site, RTdata* rt) {
    switch (site.Def()->GetType()) {
        case kBlockRAV:
        case kBlockRDV:
            return BuildRemote<RVFncBlkDef, OVRVBlkImpl>(site, rt);
        case kBlockWAV:
        case kBlockWDV:
            return BuildRemote<WRVFncBlkDef, OVWRVblkImpl>(site, rt);
        case kBlockAI:
        case kBlockCI:
        case kBlockFI:
            // No class check is made for these three types, so this constructor cannot count on a
            // particular definition class.
            return new AISimBlkImpl(site);
        case kBlockAO:
        case kBlockDO:
            return Build<SourceOutputFncBlkDef, AOSimBlkImpl>(site);
        case kBlockAV:
            return BuildWith<AVFncBlkDef>(site, MakeAVSimBlock);
        case kBlockDV:
            return BuildWith<DVFncBlkDef>(site, MakeDVSimBlock);
        case kBlockPID:
            return Build<PIDFncBlkDef, PIDSimBlkImpl>(site);
        case kBlockPWM:
            return Build<PWMFncBlkDef, PWMSimBlkImpl>(site);
        case kBlockLVD:
            return Build<LVDFncBlkDef, LVDSimBlkImpl>(site);
        case kBlockPUL:
            return Build<PULFncBlkDef, PULSimBlkImpl>(site);
        case kBlockCTR:
            return Build<CTRFncBlkDef, CTRSimBlkImpl>(site);
        case kBlockSEL:
            return Build<SELFncBlkDef, SELSimBlkImpl>(site);
        case kBlockSELD:
            return Build<SELDFncBlkDef, SELDSimBlkImpl>(site);
        case kBlockTST:
            return Build<TSTFncBlkDef, TSTSimBlkImpl>(site);
        case kBlockAND:
            return Build<GateFncBlkDef, ANDSimBlkImpl>(site);
        case kBlockOR:
            return Build<GateFncBlkDef, ORSimBlkImpl>(site);
        case kBlockDLY:
            return Build<DLYFncBlkDef, DLYSimBlkImpl>(site);
        case kBlockTBL:
            return Build<TBLFncBlkDef, TBLSimBlkImpl>(site);
        case kBlockTXT:
            return Build<TXTFncBlkDef, TXTSimBlkImpl>(site);
        case kBlockFX:
        case kBlockFXD:
            return Build<FXFncBlkDef, FXSimBlkImpl>(site);
        case kBlockSYS:
            return BuildWith<SYSFncBlkDef>(site, MakeSYSSimBlock);
        case kBlockCLK:
            return Build<CLKFncBlkDef, CLKSimBlkImpl>(site);
        case kBlockRTC:
            return Build<RTCFncBlkDef, RTCSimBlkImpl>(site);
        case kBlockSCH:
            return Build<SCHFncBlkDef, SCHSimBlkImpl>(site);
        case kBlockWV:
            return Build<WVFncBlkDef, rtWVBlkImpl>(site);
        case kBlockWFV:
            return Build<WFVFncBlkDef, rtWFVBlkImpl>(site);
        case kBlockEM:
            return Build<EMFncBlkDef, EMSimBlkImpl>(site);
        case kBlockSTA:
            return Build<STAFncBlkDef, STASimBlkImpl>(site);
        // These types are listed to show that they are plain holders by choice; they leave the
        // switch for the same return that serves an unknown number.
        case kBlockNull:
        case kBlockDI:
        case kBlockPIR:
        case kBlockDSP:
        case kBlockSNP:
        case kBlockSCAN:
        case kBlockAdmin:
        case kBlockLBR:
            break;
    }
    // These types and the number an unknown block keeps get a plain holder.
    return new SimBlkImpl(site.Index(), site.Def());
}

}  // namespace

// This count bounds both the value array and the input slots a site will resolve, so the two must
// keep using the same function. A definition of 600 blocks gives 512, one of 40 gives 40, and no
// device gives 0.
int32_t SimBlockSlotCount(DeviceDef* device) {
    return device ? std::min(device->CountBlocks(63), kSimMaxBlocks) : 0;
}

SimBlockHandle createSimBlock(DeviceDef* device, int32_t index, StatusText* status, RTdata* rt) {
    // Stands in when the caller passes no status, so that a limit met during the build still
    // reaches the diagnostics.
    StatusText local;
    StatusText* note = status ? status : &local;
    // Clearing the text first matters: the test after the build takes any text as a limit note,
    // and a message left from an earlier call would be posted as a warning for this block.
    note->Set(kRTDone, "%s", "");
    if (!device) {
        note->Set(kRTNotFound, "No device definition to build simulated block %d from.",
                  static_cast<int>(index));
        return {};
    }
    // The full count, not the capped one, so that the two messages below can tell a block that
    // does not exist from one that is merely not simulated. With 700 blocks, index 700 gets the
    // first message, index 600 the second, and 511 is the last that can be built.
    const int32_t count = device->CountBlocks(63);
    if (index < 0 || index >= count) {
        note->Set(kRTNotFound, "Device \"%s\" has no block %d (it has %d blocks).", device->GetName(),
                  static_cast<int>(index), static_cast<int>(count));
        return {};
    }
    if (index >= kSimMaxBlocks) {
        note->Set(kRTNotFound,
                  "Block %d of device \"%s\" is not simulated: a simulated device runs only its first %d of "
                  "%d blocks.",
                  static_cast<int>(index), device->GetName(), static_cast<int>(kSimMaxBlocks),
                  static_cast<int>(count));
        return {};
    }
    BlockHandle def;
    device->BlockAt(&def, index);
    if (!def) {
        note->Set(kRTNotFound, "Device \"%s\" holds no definition for block %d.", device->GetName(),
                  static_cast<int>(index));
        return {};
    }
    // The site is a local that may point at the local status text, so a block may use it only
    // during construction and must copy what it needs later. The capped slot count makes an input
    // that names a block past the limit resolve to no slot.
    const SimBlockSite site(device, index, def.Get(), SimBlockSlotCount(device), note);
    SimBlockHandle block(BuildForType(site, rt));
    // Every failure has returned by now, so text here can only have been left while the block was
    // being built, as `NoteLimit` does.
    if (note->text[0]) {
        // `RtSimBlk` has no message function; `PostMsg` is reached through `SimBlkImpl`. The text
        // is passed as an argument to "%s" so that a percent sign in it is not read as a format.
        if (auto* base = dynamic_cast<SimBlkImpl*>(block.Get())) base->PostMsg(kMsgWarning, "%s", note->text);
    }
    return block;
}
