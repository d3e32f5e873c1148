#pragma once
// The simulated function block: the interface every simulated block answers, the base that holds a
// block's value, name, settable and manual flags, and the frame that every computing block follows.
//
// All blocks of one simulated device share one array of floats, the device's value array: block i
// keeps its value at values[i] and reads its inputs from the slots of the blocks they name. The
// device hands that array to `RtSimBlk::Execute` on every step; it holds at least as many floats as
// the device has built blocks (never more than kSimMaxBlocks), and no block reaches past that.

#include <cstdint>
#include <functional>

#include "tools/tools_src/MsgBase.h"

// A simulated device runs at most this many blocks; blocks past it are not built.
constexpr int32_t kSimMaxBlocks = 512;
// The mark of a value that has not been computed yet, and the limit at or below which a value counts
// as that mark.
constexpr float kSimNoValue = -1e37f;
constexpr float kSimNoValueLimit = -1e36f;

inline bool IsSimNoValue(float v) {
    return v <= kSimNoValueLimit;
}

class RtSimBlk {
public:
    virtual ~RtSimBlk() = default;
    // One step: writes the block's value into values[index]; true asks the device to mark its
    // non-volatile values as changed.
    virtual bool Execute(float* values) = 0;
    virtual void SetValue(float v) = 0;
    virtual float GetValue() = 0;
    virtual const char* GetName() = 0;
    // The name and value of a settable block (what the device keeps in its non-volatile file).
    virtual bool GetNameValue(const char** name, float* value) = 0;
    virtual bool SetValueIfSettable(float v) = 0;
    virtual uint8_t SetHold(uint8_t hold) = 0;
    virtual void Reset() = 0;
    // Waits, before a step and without any lock, for what the block's step needs from outside (the
    // weather of its location) until the steady time `deadlineMs` or until `stopped` answers true.
    virtual void AwaitInputs(uint64_t deadlineMs, const std::function<bool()>& stopped) {
        (void)deadlineMs;
        (void)stopped;
    }
};

class FncBlkDef;

class SimBlkImpl : public RtSimBlk, public MsgBase {
public:
    // Name and settable flag come from the block definition (the type's settable bit).
    SimBlkImpl(int32_t index, FncBlkDef* def, float initialValue = 0.0f);

    bool Execute(float* values) override;
    void SetValue(float v) override { value_ = v; }
    float GetValue() override { return value_; }
    const char* GetName() override { return name_; }
    bool GetNameValue(const char** name, float* value) override;
    bool SetValueIfSettable(float v) override;
    uint8_t SetHold(uint8_t hold) override { return hold_ = hold; }
    void Reset() override;

    int32_t Index() const { return index_; }
    bool IsSettable() const { return settable_ != 0; }

protected:
    // Writes the value into the block's slot; false, as a plain step returns.
    bool WriteValue(float* values) {
        values[index_] = value_;
        return false;
    }

    int32_t index_;
    float value_;
    char name_[64] = {};
    uint8_t settable_;
    uint8_t hold_ = 0;
};

// The frame of every computing block: a held (manual) block only writes the value it was given;
// otherwise `Step` computes, stores the value and writes it.
class SimComputingBlk : public SimBlkImpl {
public:
    using SimBlkImpl::SimBlkImpl;
    bool Execute(float* values) final {
        if (hold_) return WriteValue(values);
        return Step(values);
    }

protected:
    virtual bool Step(float* values) = 0;
};

// The on/off state of a block whose own output in the value array says which phase it is in, the
// output being that state inverted when `invert` is set. A value not computed yet (a fresh device
// image) is the off state, so the block starts at rest whatever the fresh image holds.
inline bool StateFromOutput(float output, bool invert) {
    if (IsSimNoValue(output)) return false;
    return (output != 0.0f) != invert;
}

inline float OnOff(bool on) {
    return on ? 1.0f : 0.0f;
}

// A duration in seconds from a value in a definition's time unit: 0 hours, 1 minutes, other seconds.
inline double SecondsInUnit(double value, uint32_t unit) {
    if (unit == 0) return value * 3600.0;
    if (unit == 1) return value * 60.0;
    return value;
}

// Detects an edge of an on/off signal: mode 0 a rising edge, any other mode a falling one. A signal
// that is already in its after-edge state at start does not count; neither does a value not computed
// yet, which counts as off.
class SimEdgeDetector {
public:
    explicit SimEdgeDetector(uint32_t mode = 0) : mode_(mode), previous_(mode == 0) {}
    bool Evaluate(float signal) {
        const bool on = !IsSimNoValue(signal) && signal != 0.0f;
        const bool edge = mode_ == 0 ? (!previous_ && on) : (previous_ && !on);
        previous_ = on;
        return edge;
    }

private:
    uint32_t mode_;
    bool previous_;
};
