#pragma once
// The simple simulated blocks: holders of a value set from outside, outputs that follow their
// source, analog and digital values that return to their initial value, and the text block.

#include "runtime/sim/SimBlockSite.h"

// AI, CI and FI: plain holders that start at the low end of the block's range.
class AISimBlkImpl : public SimBlkImpl {
public:
    explicit AISimBlkImpl(const SimBlockSite& site);
};
using CISimBlkImpl = AISimBlkImpl;
using FISimBlkImpl = AISimBlkImpl;

// AO and DO: the value follows the source block.
class AOSimBlkImpl : public SimComputingBlk {
public:
    explicit AOSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    int32_t source_;
};

// AV and DV: hold a value; a reset (the device's clear of its non-volatile values) returns them to
// their initial value.
class AVSimBlkImpl : public SimBlkImpl {
public:
    AVSimBlkImpl(const SimBlockSite& site, float initial);
    void Reset() override;

private:
    float initial_;
};
using DVSimBlkImpl = AVSimBlkImpl;

// AV: the initial value from the definition, else 0 (and the low end of the range until a reset).
RtSimBlk* MakeAVSimBlock(const SimBlockSite& site);
// DV: 1.0 when the definition starts it on, else 0.0.
RtSimBlk* MakeDVSimBlock(const SimBlockSite& site);

// TXT: copies its source and reports a change, so that the device saves the new value.
class TXTSimBlkImpl : public SimComputingBlk {
public:
    explicit TXTSimBlkImpl(const SimBlockSite& site);

protected:
    bool Step(float* values) override;

private:
    int32_t source_;
};
