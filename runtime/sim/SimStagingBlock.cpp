/*
 * Turns a demand in percent into a mask of running stages and writes that mask as the block's
 * value. Each Execute first credits the elapsed time to the stages that were on, then drops
 * disabled stages, and then follows one branch: reset, stage up, stage down or rotation. Shares
 * and bands are compared as whole hundredths of a percent, while delays compare steady-clock times
 * kept in members. The accumulated run times decide which stage starts or stops next, until a
 * reset clears them.
 */
#include "runtime/sim/SimStagingBlock.h"

#include <cmath>

#include "project_model/ControlBlocks.h"

// 33.336 gives 3334.1 and so 3334, while -0.2 gives -19.5 and so -19. The limits are tested before
// the cast because converting an out-of-range double to int32_t is undefined.
int32_t StagingHundredths(double x) {
    const double h = x * 100.0 + 0.5;
    if (std::isnan(h)) return 0;
    if (h >= 2147483647.0) return INT32_MAX;
    if (h <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(h);
}

double STASimBlkImpl::TimeInput::Seconds(const float* values) const {
    float v = 0.0f;
    if (!input.Read(values, &v)) return 0.0;
    return static_cast<double>(v) * scale;
}

STASimBlkImpl::STASimBlkImpl(const SimBlockSite& site)
    : SimBlkImpl(site.Index(), site.Def()), resetEdge_(static_cast<STAFncBlkDef*>(site.Def())->param) {
    auto* def = static_cast<STAFncBlkDef*>(site.Def());
    const auto timeInput = [&site](const BlockInputRef& ref) {
        return TimeInput{site.Input(ref), SecondsInUnit(1.0, static_cast<uint32_t>(ref.kind))};
    };
    demand_ = site.Input(def->input1);
    upDelay_ = timeInput(def->input2);
    downDelay_ = timeInput(def->input3);
    rotation_ = timeInput(def->input4);
    upBand_ = site.Input(def->input5);
    downBand_ = site.Input(def->input6);
    for (int i = 0; i < kStages; ++i) {
        configured_[i] = def->stageFlags[i] != 0;
        // An unconfigured stage can't be enabled and stays out of configuredCount_, the divisor in
        // Percent. A configured stage counts there even while its enable input is off.
        if (configured_[i]) {
            enable_[i] = site.Input(def->stageInputA[i]);
            ++configuredCount_;
        }
        divider_[i] = site.Input(def->stageInputB[i]);
    }
    resetIndex_ = site.BlockIndex(def->trigger);
    StagingReset();
}

// Also run by the constructor. Setting all three times to now makes the full delays and rotation
// period pass again before the next switch.
void STASimBlkImpl::StagingReset() {
    value_ = 0.0f;
    stopwatch_.Restart();
    for (int i = 0; i < kStages; ++i) {
        on_[i] = false;
        runTime_[i] = 0.0;
    }
    lastUp_ = lastDown_ = lastChange_ = ActiveClock().SteadyMs();
}

bool STASimBlkImpl::Enabled(int stage, const float* values) const {
    if (!configured_[stage]) return false;
    float v = 0.0f;
    if (!enable_[stage].Read(values, &v)) return false;
    return v != 0.0f;  // NaN counts as enabled
}

int STASimBlkImpl::CountOn() const {
    int n = 0;
    for (bool s : on_) n += s ? 1 : 0;
    return n;
}

// With three stages configured, two on give 6667. The early return avoids a division by zero.
int32_t STASimBlkImpl::Percent(int stagesOn) const {
    if (configuredCount_ == 0) return stagesOn > 0 ? INT32_MAX : 0;
    const float p = static_cast<float>(stagesOn) * 100.0f / static_cast<float>(configuredCount_);
    return StagingHundredths(p);
}

// With four stages, a demand of 60 and a band of 10, two on (5000 <= 6000 - 1000) call for
// another. The 64-bit subtraction can't overflow at the limits held by StagingHundredths.
bool STASimBlkImpl::StageUpWanted(const float* values, int32_t demand) const {
    float band = 0.0f;
    if (upBand_.Read(values, &band) && StagingHundredths(band) > 0)
        return static_cast<int64_t>(Percent(CountOn())) <=
               static_cast<int64_t>(demand) - StagingHundredths(band);
    return demand_.HasValue() && Percent(CountOn()) < demand;
}

// Looks at the share left after one stage goes. With three of four stages on and no band, a demand
// of 60 keeps them (5000 < 6000), and a stage goes once demand falls to 50.
bool STASimBlkImpl::StageDownWanted(const float* values, int32_t demand) const {
    const int on = CountOn();
    float raw = 0.0f;
    const bool hasDemand = demand_.Read(values, &raw);
    if (on > 0 && (!hasDemand || StagingHundredths(raw) <= 0)) return true;
    if (Percent(on) <= demand) return false;
    float band = 0.0f;
    const int32_t downBand = downBand_.Read(values, &band) ? StagingHundredths(band) : 0;
    return static_cast<int64_t>(Percent(on - 1)) >= static_cast<int64_t>(demand) + downBand;
}

// The strict comparison leaves ties to the lowest index, so after a reset the first enabled stage
// starts first.
int STASimBlkImpl::StageToStart(const bool* on, const float* values) const {
    int best = -1;
    for (int i = 0; i < kStages; ++i)
        if (!on[i] && Enabled(i, values) && (best < 0 || runTime_[i] < runTime_[best])) best = i;
    return best;
}

int STASimBlkImpl::StageToStop(const bool* on) const {
    int best = -1;
    for (int i = 0; i < kStages; ++i)
        if (on[i] && (best < 0 || runTime_[i] > runTime_[best])) best = i;
    return best;
}

void STASimBlkImpl::TimedStageUp(const float* values, uint64_t now) {
    if (SecondsBetween(lastUp_, now) < upDelay_.Seconds(values)) return;
    const int stage = StageToStart(on_, values);
    if (stage >= 0) on_[stage] = true;
    lastUp_ = lastChange_ = now;
}

// True means that the delay had passed, which lets Execute go on to the second half of a rotation.
bool STASimBlkImpl::TimedStageDown(const float* values, uint64_t now) {
    if (SecondsBetween(lastDown_, now) < downDelay_.Seconds(values)) return false;
    const int stage = StageToStop(on_);
    if (stage >= 0) on_[stage] = false;
    lastDown_ = lastChange_ = now;
    return true;
}

bool STASimBlkImpl::RotationDue(const float* values, uint64_t now) const {
    const double period = rotation_.Seconds(values);
    if (!rotation_.input.HasValue() || period == 0.0) return false;
    bool restingMayRun = false;
    for (int i = 0; i < kStages; ++i) restingMayRun = restingMayRun || (!on_[i] && Enabled(i, values));
    if (!restingMayRun) return false;
    if (SecondsBetween(lastChange_, now) < period) return false;
    bool swapped[kStages];
    for (int i = 0; i < kStages; ++i) swapped[i] = on_[i];
    const int stop = StageToStop(swapped);
    if (stop >= 0) swapped[stop] = false;
    // Chosen from on_, not from the trial copy, so the stage just stopped there can't be its own
    // replacement.
    const int start = StageToStart(on_, values);
    if (start >= 0) swapped[start] = true;
    for (int i = 0; i < kStages; ++i)
        if (swapped[i] != on_[i]) return true;
    return false;
}

bool STASimBlkImpl::Execute(float* values) {
    // Read before any stage changes, so the time goes to the stages that ran since the previous
    // step.
    const double dt = stopwatch_.ElapsedSeconds(true);
    for (int i = 0; i < kStages; ++i) {
        if (!on_[i]) continue;
        float w = 0.0f;
        // A divider of 2 makes 10 s count as 5 s, so that stage gets to run longer. A missing,
        // zero, negative or NaN divider counts as 1.
        const double f = divider_[i].Read(values, &w) && w > 0.0f ? 1.0 / w : 1.0;
        runTime_[i] += dt * f;
    }
    // Disabled stages go off without a delay, before the shares are computed.
    for (int i = 0; i < kStages; ++i)
        if (!Enabled(i, values)) on_[i] = false;

    // Delays run on the steady count: a wall clock set back or forward neither holds nor hurries them.
    const uint64_t now = ActiveClock().SteadyMs();
    bool reset = false;
    if (resetIndex_ >= 0) reset = resetEdge_.Evaluate(values[resetIndex_]);
    if (reset) {
        StagingReset();
    } else {
        float raw = 0.0f;
        const int32_t demand = demand_.Read(values, &raw) ? StagingHundredths(raw) : 0;
        if (StageUpWanted(values, demand)) {
            TimedStageUp(values, now);
        } else if (StageDownWanted(values, demand)) {
            TimedStageDown(values, now);
        } else if (RotationDue(values, now) && TimedStageDown(values, now)) {
            TimedStageUp(values, now);
        }
    }
    uint32_t mask = 0;
    for (int i = 0; i < kStages; ++i)
        if (on_[i]) mask |= 1u << i;
    // Stages 0 and 2 on give 5. A float holds all 16-bit masks exactly.
    value_ = static_cast<float>(mask);
    return WriteValue(values);
}
