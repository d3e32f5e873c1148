#pragma once
// The simulated blocks that turn signals into timed or counted outputs: pulse, delay, counter and
// the test block (a comparison with switch-on and switch-off differentials and a delay).

#include "runtime/sim/SimBlockSite.h"
#include "runtime/sim/SimStopwatch.h"

class PULSimBlkImpl : public SimComputingBlk {
public:
    explicit PULSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput trigger_;
    SimBlkInput duration_;
    uint32_t durationUnit_ = 2;
    bool invertOutput_ = false;
    SimEdgeDetector edge_;
    bool active_ = false;
    SimStopwatch stopwatch_;
};

class DLYSimBlkImpl : public SimComputingBlk {
public:
    explicit DLYSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput signal_;
    SimBlkInput onDelay_;
    SimBlkInput offDelay_;
    uint32_t onUnit_ = 2;
    uint32_t offUnit_ = 2;
    bool invert_ = false;
    double accumulated_ = 0.0;
    SimStopwatch stopwatch_;
};

// Counts edges of one block and is cleared by edges of another. Only a retained count is settable,
// so only a retained count goes into the device's non-volatile values.
class CTRSimBlkImpl : public SimComputingBlk {
public:
    explicit CTRSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    int32_t count_ = -1;
    int32_t reset_ = -1;
    SimEdgeDetector countEdge_;
    SimEdgeDetector resetEdge_;
};

class TSTSimBlkImpl : public SimComputingBlk {
public:
    explicit TSTSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput a_, b_, onDifferential_, offDifferential_, delay_, direction_;
    uint32_t delayUnit_ = 2;
    bool invert_ = false;
    // Shared by both directions and cleared only by a switch, so short spells add up.
    double accumulated_ = 0.0;
    SimStopwatch stopwatch_;
};
