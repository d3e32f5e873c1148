/*
 * Steps the pulse, delay, counter and test blocks, each of which turns its inputs into a value
 * written at its own index. The constructors resolve inputs and time units from the definition,
 * and Step then works from the value array alone. The delay and test blocks read their state back
 * from their own last output and add up the time between steps, while the pulse keeps a flag and
 * measures from its last edge. Durations are converted to seconds before they are compared, so
 * switching happens on a step, not between steps.
 */
#include "runtime/sim/SimTimedBlocks.h"

#include "project_model/ControlBlocks.h"
#include "project_model/LogicBlocks.h"

namespace {

// An optional input: 0 when it has no value.
float ValueOrZero(const SimBlkInput& input, const float* values) {
    float v = 0.0f;
    input.Read(values, &v);
    return v;
}

}  // namespace

PULSimBlkImpl::PULSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<PULFncBlkDef*>(site.Def());
    trigger_ = site.Input(def->input1);
    duration_ = site.Input(def->input2);
    durationUnit_ = static_cast<uint32_t>(def->input2.kind);
    invertOutput_ = def->param2 != 0;
    edge_ = SimEdgeDetector(def->param1);
}

bool PULSimBlkImpl::Step(float* values) {
    float trigger = 0.0f, duration = 0.0f;
    // With an input missing, the last value is written again and the edge detector sees nothing.
    if (!trigger_.Read(values, &trigger) || !duration_.Read(values, &duration)) return WriteValue(values);
    if (edge_.Evaluate(trigger)) {
        // An edge during a pulse starts its time again.
        active_ = true;
        stopwatch_.Restart();
    } else if (active_ && SecondsInUnit(duration, durationUnit_) <= stopwatch_.ElapsedSeconds()) {
        // The branch is skipped on the step with the edge, so even a pulse of zero duration stays
        // active until the next step.
        active_ = false;
    }
    value_ = OnOff(active_ != invertOutput_);
    return WriteValue(values);
}

DLYSimBlkImpl::DLYSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<DLYFncBlkDef*>(site.Def());
    signal_ = site.Input(def->input1);
    onDelay_ = site.Input(def->input2);
    offDelay_ = site.Input(def->input3);
    onUnit_ = static_cast<uint32_t>(def->input2.kind);
    offUnit_ = static_cast<uint32_t>(def->input3.kind);
    invert_ = def->param != 0;
}

bool DLYSimBlkImpl::Step(float* values) {
    // Taken before the early return, so time spent without a signal value isn't added later.
    const double dt = stopwatch_.ElapsedSeconds(true);
    float signal = 0.0f;
    if (!signal_.Read(values, &signal)) return WriteValue(values);
    const double onDelay = SecondsInUnit(ValueOrZero(onDelay_, values), onUnit_);
    const double offDelay = SecondsInUnit(ValueOrZero(offDelay_, values), offUnit_);

    // The state comes from the value array, so a value put there from outside is what the delay
    // continues from.
    bool state = StateFromOutput(values[index_], invert_);
    // The signal agrees with the state: nothing to wait for.
    if ((signal != 0.0f) == state) {
        accumulated_ = 0.0;
    } else {
        accumulated_ += dt;
        // Strictly greater: with one-second steps and a delay of 3 s, the sums 1, 2 and 3 wait and
        // 4 switches. A step on which signal and state agree starts the sum over.
        if (accumulated_ > (state ? offDelay : onDelay)) {
            state = !state;
            accumulated_ = 0.0;
        }
    }
    value_ = OnOff(state != invert_);
    return WriteValue(values);
}

CTRSimBlkImpl::CTRSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<CTRFncBlkDef*>(site.Def());
    count_ = site.BlockIndex(def->input1);
    reset_ = site.BlockIndex(def->input2);
    countEdge_ = SimEdgeDetector(def->param1);
    resetEdge_ = SimEdgeDetector(def->param2);
    // Only a retained count is settable, and so kept with the device's non-volatile values.
    settable_ = def->settable ? 1 : 0;
}

bool CTRSimBlkImpl::Step(float* values) {
    if (count_ >= 0) {
        // Counts on from the value in the array, not from value_, so a count set there is
        // continued. Without a count source neither edge is evaluated.
        if (countEdge_.Evaluate(values[count_])) value_ = values[index_] + 1.0f;
        // A reset in the same step as a count wins.
        if (reset_ >= 0 && resetEdge_.Evaluate(values[reset_])) value_ = 0.0f;
    }
    const bool changed = settable_ && !(values[index_] == value_);
    values[index_] = value_;
    return changed;
}

TSTSimBlkImpl::TSTSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<TSTFncBlkDef*>(site.Def());
    a_ = site.Input(def->input1);
    b_ = site.Input(def->input2);
    onDifferential_ = site.Input(def->input3);
    offDifferential_ = site.Input(def->input4);
    delay_ = site.Input(def->input5);
    direction_ = site.Input(def->input6);
    delayUnit_ = static_cast<uint32_t>(def->input5.kind);
    invert_ = def->param != 0;
}

bool TSTSimBlkImpl::Step(float* values) {
    const double dt = stopwatch_.ElapsedSeconds(true);
    float a = 0.0f, b = 0.0f;
    if (!a_.Read(values, &a) || !b_.Read(values, &b)) return WriteValue(values);
    const double onDifferential = ValueOrZero(onDifferential_, values);
    const double offDifferential = ValueOrZero(offDifferential_, values);
    const double delay = SecondsInUnit(ValueOrZero(delay_, values), delayUnit_);
    float direction = 0.0f;
    const bool direct = direction_.Read(values, &direction) && direction != 0.0f;
    // Positive means towards on: a above b when direct, a below b otherwise.
    const double diff = direct ? static_cast<double>(a) - b : static_cast<double>(b) - a;

    bool state = StateFromOutput(values[index_], invert_);
    // Not direct, with b at 20 and both differentials at 1, the block wants on at a = 19 or less
    // and off at a = 21 or more. In between it keeps its state.
    const bool wantsSwitch = state ? -diff >= offDifferential : diff >= onDifferential;
    if (wantsSwitch) {
        accumulated_ += dt;
        if (accumulated_ > delay) {
            state = !state;
            accumulated_ = 0.0;
        }
    }
    value_ = OnOff(state != invert_);
    return WriteValue(values);
}
