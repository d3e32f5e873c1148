/*
 * Tells whether a block's type number and its C++ class agree. The number picks the one class
 * expected for it, and a run-time cast tests the object against that class.
 */
#include "device_images/BlockClasses.h"

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"

namespace {

// The pointer form of the cast gives null on a mismatch instead of throwing. An object of a class
// derived from T passes too.
template <typename T>
bool Is(FncBlkDef* block) {
    return dynamic_cast<T*>(block) != nullptr;
}

}  // namespace

// The block must not be null, since its type is read before any test. True means that a cast to
// the class listed for the type holds; for example, type 8 on an object that is no PIDFncBlkDef
// gives false.
bool BlockClassFitsType(FncBlkDef* block) {
    switch (block->GetType()) {
        case 1:
            return Is<AIFncBlkDef>(block);
        case 2:
            return Is<AOFncBlkDef>(block);
        case 3:
            return Is<DIFncBlkDef>(block);
        case 4:
            return Is<DOFncBlkDef>(block);
        case 5:
            return Is<AVFncBlkDef>(block);
        case 6:
            return Is<DVFncBlkDef>(block);
        // Types 7 and 31 share one class, so the class alone does not tell the type; the same goes
        // for 14 and 15, 20 and 21, and 36 and 37.
        case 7:
        case 31:
            return Is<FXFncBlkDef>(block);
        case 8:
            return Is<PIDFncBlkDef>(block);
        case 9:
            return Is<PWMFncBlkDef>(block);
        case 10:
            return Is<LVDFncBlkDef>(block);
        case 11:
            return Is<PULFncBlkDef>(block);
        case 12:
            return Is<CTRFncBlkDef>(block);
        case 13:
            return Is<SYSFncBlkDef>(block);
        case 14:
        case 15:
            return Is<RVFncBlkDef>(block);
        case 16:
            return Is<PIRFncBlkDef>(block);
        case 17:
            return Is<SELFncBlkDef>(block);
        case 18:
            return Is<SELDFncBlkDef>(block);
        case 19:
            return Is<TSTFncBlkDef>(block);
        case 20:
        case 21:
            return Is<GateFncBlkDef>(block);
        case 22:
            return Is<DLYFncBlkDef>(block);
        case 23:
            return Is<TBLFncBlkDef>(block);
        case 24:
            return Is<DSPFncBlkDef>(block);
        case 25:
            return Is<CLKFncBlkDef>(block);
        case 26:
            return Is<SNPFncBlkDef>(block);
        case 27:
            return Is<WVFncBlkDef>(block);
        case 28:
            return Is<WFVFncBlkDef>(block);
        case 29:
            return Is<TXTFncBlkDef>(block);
        case 30:
            return Is<SCANFncBlkDef>(block);
        case 32:
            return Is<RTCFncBlkDef>(block);
        case 33:
            return Is<SCHFncBlkDef>(block);
        case 34:
            return Is<CIFncBlkDef>(block);
        case 35:
            return Is<FIFncBlkDef>(block);
        case 36:
        case 37:
            return Is<WRVFncBlkDef>(block);
        case 38:
            return Is<EMFncBlkDef>(block);
        case 39:
            return Is<LCDADMINFncBlkDef>(block);
        case 40:
            return Is<LCDBRIGHTNESSFncBlkDef>(block);
        case 41:
            return Is<STAFncBlkDef>(block);
        // A number outside 1 to 41 fits no class, so a new type is refused until it gets a case
        // here.
        default:
            return false;
    }
}
