/*
 * Computes gates, a level detector, selectors and a lookup table from other blocks' values. Each
 * constructor resolves its input references once, and Step reads them from the value array,
 * updates value_ and hands it on through WriteValue. When an input a block needs has no value, the
 * gates, the level detector and the digital selector leave value_ as it was, so the last result
 * stands.
 */
#include "runtime/sim/SimLogicBlocks.h"

#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/LogicBlocks.h"

// Non-zero below includes NaN.

GateSimBlkImpl::GateSimBlkImpl(const SimBlockSite& site, bool isAnd)
    : SimComputingBlk(site.Index(), site.Def()), isAnd_(isAnd) {
    auto* def = static_cast<GateFncBlkDef*>(site.Def());
    a_ = site.Input(def->input1);
    b_ = site.Input(def->input2);
    invert_ = def->param != 0;
}

bool GateSimBlkImpl::Step(float* values) {
    float a = 0.0f, b = 0.0f;
    // Both inputs are needed even where one would settle the result: an OR with one input on and
    // the other without a value keeps its last state.
    if (!a_.Read(values, &a) || !b_.Read(values, &b)) return WriteValue(values);
    const bool on = isAnd_ ? (a != 0.0f && b != 0.0f) : (a != 0.0f || b != 0.0f);
    // The inequality acts as exclusive or: with invert_ set, AND becomes NAND and OR becomes NOR.
    value_ = OnOff(on != invert_);
    return WriteValue(values);
}

LVDSimBlkImpl::LVDSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<LVDFncBlkDef*>(site.Def());
    level_ = site.Input(def->input1);
    threshold_ = site.Input(def->input2);
    invert_ = def->param != 0;
}

bool LVDSimBlkImpl::Step(float* values) {
    float x = 0.0f, t = 0.0f;
    if (!level_.Read(values, &x) || !threshold_.Read(values, &t)) return WriteValue(values);
    // The comparison is strict: x = 5 against t = 5 is off, or on when inverted.
    value_ = OnOff((x > t) != invert_);
    return WriteValue(values);
}

SELSimBlkImpl::SELSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<SELFncBlkDef*>(site.Def());
    first_ = site.Input(def->input1);
    second_ = site.Input(def->input2);
    selector_ = site.BlockIndex(def->select);
    invertSelection_ = def->param != 0;
}

bool SELSimBlkImpl::Selected(const float* values, float* out) const {
    if (selector_ < 0) return false;
    // Zero picks the first input and anything else, NaN included, the second; invertSelection_
    // swaps them.
    const bool first = (values[selector_] == 0.0f) != invertSelection_;
    return (first ? first_ : second_).Read(values, out);
}

bool SELSimBlkImpl::Step(float* values) {
    Selected(values, &value_);
    return WriteValue(values);
}

// param swaps the selection in the base class, while param2 inverts the output here.
SELDSimBlkImpl::SELDSimBlkImpl(const SimBlockSite& site)
    : SELSimBlkImpl(site), invertOutput_(static_cast<SELDFncBlkDef*>(site.Def())->param2 != 0) {}

bool SELDSimBlkImpl::Step(float* values) {
    float chosen = 0.0f;
    if (Selected(values, &chosen)) value_ = OnOff((chosen != 0.0f) != invertOutput_);
    return WriteValue(values);
}

TBLSimBlkImpl::TBLSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<TBLFncBlkDef*>(site.Def());
    source_ = site.BlockIndex(def->source);
    const size_t defined = def->points.size();
    count_ = static_cast<int32_t>(defined < kMaxPoints ? defined : kMaxPoints);
    for (int32_t i = 0; i < count_; ++i) points_[i] = {def->points[i].x, def->points[i].y};
    if (defined > kMaxPoints)
        site.NoteLimit("Table block \"%s\" has %zu points; only the first %d are used.", name_, defined,
                       kMaxPoints);
}

// Expects the points in ascending x; inputs beyond either end get the end point's y.
bool TBLSimBlkImpl::Step(float* values) {
    if (source_ < 0) return WriteValue(values);
    const float x = values[source_];
    if (count_ == 0) {
        // An empty table passes its input through.
        value_ = x;
    } else if (x <= points_[0].x) {
        value_ = points_[0].y;
    } else if (x >= points_[count_ - 1].x) {
        value_ = points_[count_ - 1].y;
    } else {
        // For a numeric x the search ends with lo.x < x <= hi.x, so points sharing an x cannot
        // make the divisor zero. With (0,0), (10,100), (20,120) and x = 15, i stops at 2 and the
        // result is 100 + 20 * 5 / 10 = 110.
        int32_t i = 1;
        while (i < count_ - 1 && !(x <= points_[i].x)) ++i;
        const Point& lo = points_[i - 1];
        const Point& hi = points_[i];
        value_ = lo.y + (hi.y - lo.y) * (x - lo.x) / (hi.x - lo.x);
    }
    return WriteValue(values);
}
