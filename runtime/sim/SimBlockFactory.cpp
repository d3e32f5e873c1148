#include "runtime/sim/SimBlockFactory.h"

#include <algorithm>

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
#include "tools/tools_src/StatusText.h"

namespace {

// The block of a type, when the definition is of the class that type stands for; a definition of
// another class (only a damaged file makes one) gets a plain holder instead of a wrong reading.
template <typename Def, typename Block, typename... Extra>
RtSimBlk* Build(const SimBlockSite& site, Extra... extra) {
    if (!dynamic_cast<Def*>(site.Def())) return new SimBlkImpl(site.Index(), site.Def());
    return new Block(site, extra...);
}

template <typename Def>
RtSimBlk* BuildWith(const SimBlockSite& site, RtSimBlk* (*make)(const SimBlockSite&)) {
    if (!dynamic_cast<Def*>(site.Def())) return new SimBlkImpl(site.Index(), site.Def());
    return make(site);
}

// Devices of type 14 report their own diagnostics.
RtSimBlk* MakeSYSSimBlock(const SimBlockSite& site) {
    return new SYSSimBlkImpl(site, site.Device()->GetHwType() == 14);
}

// The remote value blocks need the controller's data interface.
template <typename Def, typename Block>
RtSimBlk* BuildRemote(const SimBlockSite& site, RTdata* rt) {
    if (!rt) return new SimBlkImpl(site.Index(), site.Def());
    return Build<Def, Block>(site, rt);
}

RtSimBlk* BuildForType(const SimBlockSite& site, RTdata* rt) {
    switch (site.Def()->GetType()) {
        case 14:
        case 15:
            return BuildRemote<RVFncBlkDef, OVRVBlkImpl>(site, rt);
        case 36:
        case 37:
            return BuildRemote<WRVFncBlkDef, OVWRVblkImpl>(site, rt);
        case 1:
        case 34:
        case 35:
            return new AISimBlkImpl(site);
        case 2:
        case 4:
            return Build<SourceOutputFncBlkDef, AOSimBlkImpl>(site);
        case 5:
            return BuildWith<AVFncBlkDef>(site, MakeAVSimBlock);
        case 6:
            return BuildWith<DVFncBlkDef>(site, MakeDVSimBlock);
        case 8:
            return Build<PIDFncBlkDef, PIDSimBlkImpl>(site);
        case 9:
            return Build<PWMFncBlkDef, PWMSimBlkImpl>(site);
        case 10:
            return Build<LVDFncBlkDef, LVDSimBlkImpl>(site);
        case 11:
            return Build<PULFncBlkDef, PULSimBlkImpl>(site);
        case 12:
            return Build<CTRFncBlkDef, CTRSimBlkImpl>(site);
        case 17:
            return Build<SELFncBlkDef, SELSimBlkImpl>(site);
        case 18:
            return Build<SELDFncBlkDef, SELDSimBlkImpl>(site);
        case 19:
            return Build<TSTFncBlkDef, TSTSimBlkImpl>(site);
        case 20:
            return Build<GateFncBlkDef, ANDSimBlkImpl>(site);
        case 21:
            return Build<GateFncBlkDef, ORSimBlkImpl>(site);
        case 22:
            return Build<DLYFncBlkDef, DLYSimBlkImpl>(site);
        case 23:
            return Build<TBLFncBlkDef, TBLSimBlkImpl>(site);
        case 29:
            return Build<TXTFncBlkDef, TXTSimBlkImpl>(site);
        case 7:
        case 31:
            return Build<FXFncBlkDef, FXSimBlkImpl>(site);
        case 13:
            return BuildWith<SYSFncBlkDef>(site, MakeSYSSimBlock);
        case 25:
            return Build<CLKFncBlkDef, CLKSimBlkImpl>(site);
        case 32:
            return Build<RTCFncBlkDef, RTCSimBlkImpl>(site);
        case 33:
            return Build<SCHFncBlkDef, SCHSimBlkImpl>(site);
        case 27:
            return Build<WVFncBlkDef, rtWVBlkImpl>(site);
        case 28:
            return Build<WFVFncBlkDef, rtWFVBlkImpl>(site);
        case 38:
            return Build<EMFncBlkDef, EMSimBlkImpl>(site);
        case 41:
            return Build<STAFncBlkDef, STASimBlkImpl>(site);
        default:
            // Plain holders: DI, PIR, DSP, SNP, SCAN, Admin, LBR, unknown types, and the types
            // simulated elsewhere.
            return new SimBlkImpl(site.Index(), site.Def());
    }
}

}  // namespace

int32_t SimBlockSlotCount(DeviceDef* device) {
    return device ? std::min(device->CountBlocks(63), kSimMaxBlocks) : 0;
}

SimBlockHandle createSimBlock(DeviceDef* device, int32_t index, StatusText* status, RTdata* rt) {
    StatusText local;
    StatusText* note = status ? status : &local;
    note->Set(101001, "%s", "");
    if (!device) {
        note->Set(101005, "No device definition to build simulated block %d from.", static_cast<int>(index));
        return {};
    }
    const int32_t count = device->CountBlocks(63);
    if (index < 0 || index >= count) {
        note->Set(101005, "Device \"%s\" has no block %d (it has %d blocks).", device->GetName(),
                  static_cast<int>(index), static_cast<int>(count));
        return {};
    }
    if (index >= kSimMaxBlocks) {
        note->Set(101005,
                  "Block %d of device \"%s\" is not simulated: a simulated device runs only its first %d of "
                  "%d blocks.",
                  static_cast<int>(index), device->GetName(), static_cast<int>(kSimMaxBlocks),
                  static_cast<int>(count));
        return {};
    }
    BlockHandle def;
    device->BlockAt(&def, index);
    if (!def) {
        note->Set(101005, "Device \"%s\" holds no definition for block %d.", device->GetName(),
                  static_cast<int>(index));
        return {};
    }
    const SimBlockSite site(device, index, def.Get(), SimBlockSlotCount(device), note);
    SimBlockHandle block(BuildForType(site, rt));
    if (note->text[0]) {
        if (auto* base = dynamic_cast<SimBlkImpl*>(block.Get())) base->PostMsg(kMsgWarning, "%s", note->text);
    }
    return block;
}
