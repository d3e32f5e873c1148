/*
 * Runs a PID controller whose output stays between 0 and 100. Each step reads the operands and
 * gains, forms the error, follows the enable input, and then applies the dead band, the three
 * terms, the rate limit and the soft start in that order. The integral, filtered derivative and
 * previous error carry over between steps until the block is disabled.
 */
#include <algorithm>
#include <cmath>

#include "project_model/ControlBlocks.h"
#include "runtime/sim/SimControlBlocks.h"

PIDSimBlkImpl::PIDSimBlkImpl(const SimBlockSite& site) : SimComputingBlk(site.Index(), site.Def()) {
    auto* def = static_cast<PIDFncBlkDef*>(site.Def());
    // The order must match the enum in Step, which indexes inputs_.
    const BlockInputRef* refs[10] = {&def->input1, &def->input2, &def->input3, &def->input4, &def->input5,
                                     &def->input6, &def->input7, &def->input8, &def->input9, &def->input10};
    for (int i = 0; i < 10; ++i) inputs_[i] = site.Input(*refs[i]);
    softStartSeconds_ = def->flag ? static_cast<double>(def->factor) * 60.0 : def->factor;
}

bool PIDSimBlkImpl::Step(float* values) {
    enum { kA, kB, kP, kI, kD, kBandPlus, kBandMinus, kDirection, kRate, kEnable };
    float in[7];
    for (int i = kA; i <= kBandMinus; ++i) {
        // A NaN or infinite operand or gain reads as no value: the NaN it would make of the integral
        // would stay there for good.
        if (!inputs_[i].Read(values, &in[i]) || !std::isfinite(in[i])) return WriteValue(values);
    }
    // Read before the enable and band checks, so time spent disabled or inside the band does not
    // reach the integral later.
    const double dt = stopwatch_.ElapsedSeconds(true);

    float direction = 0.0f;
    const bool direct = inputs_[kDirection].Read(values, &direction) && direction != 0.0f;
    const double e = direct ? static_cast<double>(in[kA]) - in[kB] : static_cast<double>(in[kB]) - in[kA];

    float enable = 0.0f;
    // With no readable enable input the block runs.
    const bool enabled = !inputs_[kEnable].Read(values, &enable) || enable != 0.0f;
    if (!running_ && enabled) {
        running_ = true;
        softStartLeft_ = softStartSeconds_;
    } else if (running_ && !enabled) {
        running_ = false;
        integral_ = previousError_ = derivative_ = 0.0;
        value_ = 0.0f;
    }
    if (!running_) return WriteValue(values);

    // An error equal to the limit is inside the band; there the output and all terms stand still.
    const bool outsideBand = e < 0 ? in[kBandMinus] < -e : in[kBandPlus] < e;
    if (!outsideBand) return WriteValue(values);

    integral_ = std::clamp(e * dt * in[kI] + integral_, 0.0, 100.0);
    // A step that took no measurable time gives no slope: the derivative waits for the next step.
    if (dt > 0.0) {
        // A tenth of the new slope joins nine tenths of the old: an error rising from 4 to 5 in
        // 0.5 s with D = 2 adds 0.4.
        derivative_ = ((e - previousError_) * in[kD] / dt) * 0.1 + derivative_ * 0.9;
        previousError_ = e;
    }
    double out = e * in[kP] + integral_ + derivative_;

    float rate = 0.0f;
    if (inputs_[kRate].Read(values, &rate)) {
        // Limits movement from the value in the slot: at rate 10 and dt 0.5, going from 40 towards
        // 60 stops at 45.
        const double current = values[index_];
        const double most = dt * rate;
        if (out > current)
            out = current + std::min(out - current, most);
        else if (out < current)
            out = current - std::min(current - out, most);
    }
    out = std::clamp(out, 0.0, 100.0);

    // Uses the time left before this step, so the ramp starts at 0; with 45 of 60 s left, 80
    // becomes 20.
    const double left = softStartLeft_;
    if (left > 0.0) {
        softStartLeft_ = left - dt;
        out = out * (softStartSeconds_ - left) / softStartSeconds_;
    }
    value_ = static_cast<float>(out);
    return WriteValue(values);
}
