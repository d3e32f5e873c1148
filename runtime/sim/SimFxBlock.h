#pragma once
// The formula block (FX, types 7 and 31): the formula is compiled once when the block is built and
// its statements run over the device's value array at every step; variable 0 is the block's value.

#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/sim/SimBlockSite.h"
#include "runtime/sim/SimStopwatch.h"

class FxVar {
public:
    virtual ~FxVar() = default;
    virtual float GetValue() = 0;
    virtual void Store(float v) = 0;
    void SetBool(bool b) { Store(b ? 1.0f : 0.0f); }
    void SetDouble(double d) { Store(static_cast<float>(d)); }
    void SetFloat(float f) { Store(f); }
};

// A constant or a temporary of the formula.
class TempVar : public FxVar {
public:
    explicit TempVar(float v = 0.0f) : value_(v) {}
    float GetValue() override { return value_; }
    void Store(float v) override { value_ = v; }

private:
    float value_;
};

// The value of a block of the same device, found by name when the formula was built. A name no built
// block has, or a slot without a value yet, reads as 0; storing through it then changes nothing.
class DevVar : public FxVar {
public:
    DevVar(int32_t index, float* const* values) : index_(index), values_(values) {}
    float GetValue() override;
    void Store(float v) override;

private:
    int32_t index_;
    float* const* values_;
};

struct FxStatement {
    uint32_t opcode = 0;
    FxVar* a = nullptr;
    FxVar* b = nullptr;
    FxVar* c = nullptr;
    FxVar* d = nullptr;
};

// Runs one statement; `dt` is the seconds since the block's previous evaluation.
void executeFxStatement(const FxStatement& statement, float dt);

// Settable is the formula block's own option, not its type's.
class FXSimBlkImpl : public SimBlkImpl {
public:
    explicit FXSimBlkImpl(const SimBlockSite& site);

    // True when a settable block's value differs from what its slot held.
    bool Execute(float* values) override;

    bool Compiled() const { return compiled_; }

private:
    bool compiled_ = false;
    std::vector<std::unique_ptr<FxVar>> variables_;
    std::vector<FxStatement> statements_;
    float* values_ = nullptr;
    SimStopwatch stopwatch_;
};
