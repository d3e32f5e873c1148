/*
 * Checks that a block object has the class its type number calls for before code elsewhere casts
 * it. A table pairs each block type with a function that tests the object's class at run time, and
 * the lookup uses the type number as a position in that table. A compile-time check on the rows'
 * order is what allows that direct indexing.
 */
#include "image_builders/BlockClasses.h"

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"

namespace {

// On a pointer, dynamic_cast yields null for a mismatch instead of throwing. An object of a class
// derived from T passes as well.
template <typename T>
bool Is(FncBlkDef* block) {
    return dynamic_cast<T*>(block) != nullptr;
}

// The class a builder casts each type to; two types that share a layout share a class.
struct TypeClass {
    BlockType type;
    bool (*is)(FncBlkDef* block);
};

// The row for type n sits at index n - 1, so a new type needs its row at the matching place. AND
// and OR share GateFncBlkDef, for example.
constexpr TypeClass kTypeClasses[] = {
    {kBlockAI, Is<AIFncBlkDef>},          {kBlockAO, Is<AOFncBlkDef>},
    {kBlockDI, Is<DIFncBlkDef>},          {kBlockDO, Is<DOFncBlkDef>},
    {kBlockAV, Is<AVFncBlkDef>},          {kBlockDV, Is<DVFncBlkDef>},
    {kBlockFX, Is<FXFncBlkDef>},          {kBlockPID, Is<PIDFncBlkDef>},
    {kBlockPWM, Is<PWMFncBlkDef>},        {kBlockLVD, Is<LVDFncBlkDef>},
    {kBlockPUL, Is<PULFncBlkDef>},        {kBlockCTR, Is<CTRFncBlkDef>},
    {kBlockSYS, Is<SYSFncBlkDef>},        {kBlockRAV, Is<RVFncBlkDef>},
    {kBlockRDV, Is<RVFncBlkDef>},         {kBlockPIR, Is<PIRFncBlkDef>},
    {kBlockSEL, Is<SELFncBlkDef>},        {kBlockSELD, Is<SELDFncBlkDef>},
    {kBlockTST, Is<TSTFncBlkDef>},        {kBlockAND, Is<GateFncBlkDef>},
    {kBlockOR, Is<GateFncBlkDef>},        {kBlockDLY, Is<DLYFncBlkDef>},
    {kBlockTBL, Is<TBLFncBlkDef>},        {kBlockDSP, Is<DSPFncBlkDef>},
    {kBlockCLK, Is<CLKFncBlkDef>},        {kBlockSNP, Is<SNPFncBlkDef>},
    {kBlockWV, Is<WVFncBlkDef>},          {kBlockWFV, Is<WFVFncBlkDef>},
    {kBlockTXT, Is<TXTFncBlkDef>},        {kBlockSCAN, Is<SCANFncBlkDef>},
    {kBlockFXD, Is<FXFncBlkDef>},         {kBlockRTC, Is<RTCFncBlkDef>},
    {kBlockSCH, Is<SCHFncBlkDef>},        {kBlockCI, Is<CIFncBlkDef>},
    {kBlockFI, Is<FIFncBlkDef>},          {kBlockWAV, Is<WRVFncBlkDef>},
    {kBlockWDV, Is<WRVFncBlkDef>},        {kBlockEM, Is<EMFncBlkDef>},
    {kBlockAdmin, Is<LCDADMINFncBlkDef>}, {kBlockLBR, Is<LCDBRIGHTNESSFncBlkDef>},
    {kBlockSTA, Is<STAFncBlkDef>},
};

static_assert(HasARowPerTypeInOrder(kTypeClasses), "one row per block type, in type order");

}  // namespace

bool BlockClassFitsType(FncBlkDef* block) {
    const int32_t type = block->GetType();
    // The range test must come first: type 0 would otherwise read index -1.
    return type >= 1 && type <= kBlockTypeCount && kTypeClasses[type - 1].is(block);
}
