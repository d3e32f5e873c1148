/*
 * Builds and steps the blocks that hold or copy a value. Held values start from the definition,
 * and the two Make functions choose that start. The copying blocks resolve their source to an
 * index once and read it from the value array on each step, keeping their last value when there is
 * no source.
 */
#include "runtime/sim/SimValueBlocks.h"

#include <cstring>

#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/ValueBlocks.h"

AISimBlkImpl::AISimBlkImpl(const SimBlockSite& site)
    : SimBlkImpl(site.Index(), site.Def(), site.Def()->valueFormat.min) {}

AOSimBlkImpl::AOSimBlkImpl(const SimBlockSite& site)
    : SimComputingBlk(site.Index(), site.Def()),
      source_(site.BlockIndex(static_cast<SourceOutputFncBlkDef*>(site.Def())->source)) {}

bool AOSimBlkImpl::Step(float* values) {
    if (source_ >= 0) value_ = values[source_];
    return WriteValue(values);
}

AVSimBlkImpl::AVSimBlkImpl(const SimBlockSite& site, float initial)
    : SimBlkImpl(site.Index(), site.Def(), initial), initial_(initial) {}

void AVSimBlkImpl::Reset() {
    // A block that isn't settable keeps its value through a reset.
    if (settable_) value_ = initial_;
}

RtSimBlk* MakeAVSimBlock(const SimBlockSite& site) {
    auto* def = static_cast<AVFncBlkDef*>(site.Def());
    if (!def->flag) {
        auto* block = new AVSimBlkImpl(site, 0.0f);
        block->SetValue(def->valueFormat.min);
        return block;
    }
    float initial;  // the stored word is the float's bit pattern
    // Copying the bytes avoids reading an integer through a float pointer, which breaks the
    // aliasing rules. The word 0x3F800000 gives 1.0.
    std::memcpy(&initial, &def->param, sizeof initial);
    return new AVSimBlkImpl(site, initial);
}

RtSimBlk* MakeDVSimBlock(const SimBlockSite& site) {
    auto* def = static_cast<DVFncBlkDef*>(site.Def());
    return new DVSimBlkImpl(site, def->flag1 && def->flag2 ? 1.0f : 0.0f);
}

TXTSimBlkImpl::TXTSimBlkImpl(const SimBlockSite& site)
    : SimComputingBlk(site.Index(), site.Def()),
      source_(site.BlockIndex(static_cast<TXTFncBlkDef*>(site.Def())->input.source)) {}

bool TXTSimBlkImpl::Step(float* values) {
    if (source_ >= 0) value_ = values[source_];
    // A NaN never equals itself, so it counts as a change.
    const bool changed = !(values[index_] == value_);
    values[index_] = value_;
    return changed;
}
