// The factory that turns a block record into the block of its record type.

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/FncBlkDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tools/tools_src/RecordStream.h"

namespace {

template <typename T, typename Arg>
FncBlkDef* Make(Arg arg) {
    return new T(arg);
}

// Builds the block of a known type from either a block record or a name.
template <typename Arg>
FncBlkDef* MakeOfType(int32_t type, Arg arg) {
    switch (type) {
        case 1:
            return Make<AIFncBlkDef>(arg);
        case 2:
            return Make<AOFncBlkDef>(arg);
        case 3:
            return Make<DIFncBlkDef>(arg);
        case 4:
            return Make<DOFncBlkDef>(arg);
        case 5:
            return Make<AVFncBlkDef>(arg);
        case 6:
            return Make<DVFncBlkDef>(arg);
        case 7:
            return Make<FXFncBlkDef>(arg);
        case 8:
            return Make<PIDFncBlkDef>(arg);
        case 9:
            return Make<PWMFncBlkDef>(arg);
        case 10:
            return Make<LVDFncBlkDef>(arg);
        case 11:
            return Make<PULFncBlkDef>(arg);
        case 12:
            return Make<CTRFncBlkDef>(arg);
        case 13:
            return Make<SYSFncBlkDef>(arg);
        case 14:
            return Make<RAVFncBlkDef>(arg);
        case 15:
            return Make<RDVFncBlkDef>(arg);
        case 16:
            return Make<PIRFncBlkDef>(arg);
        case 17:
            return Make<SELFncBlkDef>(arg);
        case 18:
            return Make<SELDFncBlkDef>(arg);
        case 19:
            return Make<TSTFncBlkDef>(arg);
        case 20:
            return Make<ANDFncBlkDef>(arg);
        case 21:
            return Make<ORFncBlkDef>(arg);
        case 22:
            return Make<DLYFncBlkDef>(arg);
        case 23:
            return Make<TBLFncBlkDef>(arg);
        case 24:
            return Make<DSPFncBlkDef>(arg);
        case 25:
            return Make<CLKFncBlkDef>(arg);
        case 26:
            return Make<SNPFncBlkDef>(arg);
        case 27:
            return Make<WVFncBlkDef>(arg);
        case 28:
            return Make<WFVFncBlkDef>(arg);
        case 29:
            return Make<TXTFncBlkDef>(arg);
        case 30:
            return Make<SCANFncBlkDef>(arg);
        case 31:
            return Make<FXDFncBlkDef>(arg);
        case 32:
            return Make<RTCFncBlkDef>(arg);
        case 33:
            return Make<SCHFncBlkDef>(arg);
        case 34:
            return Make<CIFncBlkDef>(arg);
        case 35:
            return Make<FIFncBlkDef>(arg);
        case 36:
            return Make<WAVFncBlkDef>(arg);
        case 37:
            return Make<WDVFncBlkDef>(arg);
        case 38:
            return Make<EMFncBlkDef>(arg);
        case 39:
            return Make<LCDADMINFncBlkDef>(arg);
        case 40:
            return Make<LCDBRIGHTNESSFncBlkDef>(arg);
        case 41:
            return Make<STAFncBlkDef>(arg);
        default:
            return nullptr;
    }
}

}  // namespace

FncBlkDef* CreateFncBlkDef(pStreamR* parent) {
    pStreamR blockRecord(parent);
    if (blockRecord.IsEmpty()) return nullptr;
    const int64_t type = static_cast<int64_t>(blockRecord.Type()) - 1100;
    if (type >= 1 && type <= kBlockTypeCount) return MakeOfType(static_cast<int32_t>(type), &blockRecord);
    return new NEWUNKOWNFncBlkDef(&blockRecord, static_cast<int32_t>(type));
}

FncBlkDef* CreateNewFncBlkDef(int32_t type, const char* name) {
    return MakeOfType(type, name);
}
