#pragma once
// The staging block (STA): switches up to 16 stages so that the share of configured stages that are
// on follows a demand in percent, one stage at a time after its delay, with hysteresis bands,
// least-run-time first and rotation of a running stage for a resting one after a period.

#include <cstdint>

#include "runtime/sim/SimBlockSite.h"
#include "runtime/sim/SimStopwatch.h"

class STASimBlkImpl : public SimBlkImpl {
public:
    static constexpr int kStages = 16;

    explicit STASimBlkImpl(const SimBlockSite& site);
    // One staging step; the hold flag does not stop the staging.
    bool Execute(float* values) override;

    double RunTime(int stage) const { return runTime_[stage]; }

private:
    // A time input with the scale of its units (hours, minutes, seconds).
    struct TimeInput {
        SimBlkInput input;
        double scale = 1.0;
        // The duration in seconds; 0 when the input has no value.
        double Seconds(const float* values) const;
    };

    void StagingReset();
    bool Enabled(int stage, const float* values) const;
    int CountOn() const;
    int32_t Percent(int stagesOn) const;
    bool StageUpWanted(const float* values, int32_t demand) const;
    bool StageDownWanted(const float* values, int32_t demand) const;
    void TimedStageUp(const float* values, uint64_t now);
    bool TimedStageDown(const float* values, uint64_t now);
    bool RotationDue(const float* values, uint64_t now) const;
    // The stage to turn on (off stages that may run, least run-time) or off (on stages, most run-time).
    int StageToStart(const bool* on, const float* values) const;
    int StageToStop(const bool* on) const;

    SimBlkInput demand_;
    TimeInput upDelay_, downDelay_, rotation_;
    SimBlkInput upBand_, downBand_;
    SimBlkInput enable_[kStages];
    bool configured_[kStages] = {};
    SimBlkInput divider_[kStages];
    int32_t configuredCount_ = 0;
    int32_t resetIndex_ = -1;
    SimEdgeDetector resetEdge_;
    bool on_[kStages] = {};
    double runTime_[kStages] = {};
    SimStopwatch stopwatch_;
    // Steady counts (ms) of the last stage up, stage down and change.
    uint64_t lastUp_ = 0;
    uint64_t lastDown_ = 0;
    uint64_t lastChange_ = 0;
};

// The staging comparisons' rounding: hundredths, x * 100 + 0.5 truncated toward zero. A value that
// does not fit 32 bits is held at the nearest limit and NaN counts as 0.
int32_t StagingHundredths(double x);
