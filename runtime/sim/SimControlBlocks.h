#pragma once
// The simulated control blocks: a PID loop whose output is a percentage, and a pulse-width block that
// turns a duty cycle into an on/off output of a given period.

#include "runtime/sim/SimBlockSite.h"
#include "runtime/sim/SimStopwatch.h"

class PIDSimBlkImpl : public SimComputingBlk {
public:
    explicit PIDSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    // Inputs in the definition's order: the two operands of the error, P, I (per second), D, the dead
    // bands for a non-negative and a negative error, direction, rate limit (per second), enable.
    SimBlkInput inputs_[10];
    SimStopwatch stopwatch_;
    // The loop's state is kept in double, so that large gains on finite inputs cannot overflow into
    // infinities that would later cancel to NaN.
    double integral_ = 0.0;
    double previousError_ = 0.0;
    double derivative_ = 0.0;
    double softStartSeconds_ = 0.0;
    double softStartLeft_ = 0.0;
    bool running_ = false;
};

class PWMSimBlkImpl : public SimComputingBlk {
public:
    explicit PWMSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput duty_;
    SimBlkInput period_;
    uint32_t periodUnit_ = 2;
    bool invert_ = false;
    SimStopwatch stopwatch_;
    double onTime_ = 0.0;
    double offTime_ = 0.0;
};
