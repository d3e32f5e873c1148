#pragma once
// The stateless simulated blocks: AND and OR of two inputs, the level detector, the analog and
// digital selectors, and the lookup table with linear interpolation.

#include "runtime/sim/SimBlockSite.h"

// AND (type 20) and OR (type 21).
class GateSimBlkImpl : public SimComputingBlk {
public:
    GateSimBlkImpl(const SimBlockSite& site, bool isAnd);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput a_, b_;
    bool isAnd_;
    bool invert_ = false;
};

class ANDSimBlkImpl : public GateSimBlkImpl {
public:
    explicit ANDSimBlkImpl(const SimBlockSite& site) : GateSimBlkImpl(site, true) {}
};

class ORSimBlkImpl : public GateSimBlkImpl {
public:
    explicit ORSimBlkImpl(const SimBlockSite& site) : GateSimBlkImpl(site, false) {}
};

class LVDSimBlkImpl : public SimComputingBlk {
public:
    explicit LVDSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    SimBlkInput level_, threshold_;
    bool invert_ = false;
};

// SEL passes the chosen input on; SELD (type 18) gives 1.0 or 0.0 for it, inverted on request.
class SELSimBlkImpl : public SimComputingBlk {
public:
    explicit SELSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;
    // The input the selector picks, false when the selector is not wired or the input has no value.
    bool Selected(const float* values, float* out) const;

private:
    SimBlkInput first_, second_;
    int32_t selector_ = -1;
    bool invertSelection_ = false;
};

class SELDSimBlkImpl : public SELSimBlkImpl {
public:
    explicit SELDSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    bool invertOutput_;
};

class TBLSimBlkImpl : public SimComputingBlk {
public:
    static constexpr int32_t kMaxPoints = 128;
    explicit TBLSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    struct Point {
        float x, y;
    };
    int32_t source_;
    Point points_[kMaxPoints] = {};
    int32_t count_ = 0;
};
