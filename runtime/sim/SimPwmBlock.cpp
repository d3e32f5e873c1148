/*
 * Turns an output on for a duty percentage of each period, adding up the time between steps for
 * the current phase and switching once that phase has lasted long enough.
 */
#include "project_model/ControlBlocks.h"
#include "runtime/sim/SimControlBlocks.h"

PWMSimBlkImpl::PWMSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<PWMFncBlkDef*>(site.Def());
    duty_ = site.Input(def->input1);
    period_ = site.Input(def->input2);
    periodUnit_ = static_cast<uint32_t>(def->input2.kind);
    invert_ = def->param != 0;
}

bool PWMSimBlkImpl::Step(float* values) {
    float duty = 0.0f, period = 0.0f;
    if (!duty_.Read(values, &duty) || !period_.Read(values, &period)) return WriteValue(values);
    const double periodSeconds = SecondsInUnit(period, periodUnit_);
    // The phase comes from the value array, so a value set from outside moves the block to the other phase.
    const bool onPhase = StateFromOutput(values[index_], invert_);
    const double dt = stopwatch_.ElapsedSeconds(true);

    bool next;
    if (onPhase) {
        onTime_ += dt;
        next = true;
        // With a period of 10 s and a duty of 30, the on phase ends at 3 s and the off phase once
        // it passes 7 s. A duty of 100 restarts the on phase, and a duty of 0 restarts the off
        // phase.
        if (onTime_ >= periodSeconds * duty / 100.0) {
            onTime_ = offTime_ = 0.0;
            next = duty >= 100.0f;
        }
    } else {
        offTime_ += dt;
        next = false;
        if (offTime_ > (100.0 - duty) * periodSeconds / 100.0) {
            onTime_ = offTime_ = 0.0;
            next = duty > 0.0f;
        }
    }
    value_ = OnOff(next != invert_);
    return WriteValue(values);
}
