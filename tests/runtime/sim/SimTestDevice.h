#pragma once
// A device definition with its simulated blocks and a value array, stepped the way a simulated device
// steps them (every block in definition order on one shared array that starts as a fresh image),
// over a manual clock so that a test moves simulated time instead of waiting.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "runtime/sim/SimBlockFactory.h"
#include "tests/support/clock/ManualClock.h"
#include "tools/tools_src/StatusText.h"

class SimTestDevice {
public:
    SimTestDevice(int32_t hwType = 1, int32_t address = 3)
        : device_(std::make_unique<DeviceDefImpl>(hwType, "SimDev", address, 0)) {}

    // Adds a block definition; the device orders its blocks by type, so look slots up by name.
    template <typename Def>
    Def* Add(Def* def) {
        device_->AddBlock(BlockHandle(def));
        return def;
    }
    // An analog value block to drive other blocks' inputs from the test.
    void AddSource(const char* name, float value = 0.0f) {
        Add(new AVFncBlkDef(name));
        sources_.push_back({name, value});
    }

    // Builds every block (after the last Add) on a fresh image; stopwatches start now.
    void Build() {
        const int32_t count = SimBlockSlotCount(device_.get());
        values.assign(static_cast<size_t>(count), kSimNoValue);
        blocks.clear();
        for (int32_t i = 0; i < count; ++i) {
            StatusText status;
            blocks.push_back(createSimBlock(device_.get(), i, &status, rt));
            notes.push_back(status.text);
            ASSERT_TRUE(blocks.back()) << status.text;
        }
        for (const auto& s : sources_) Set(s.name, s.value);
    }

    int32_t Slot(const char* name) {
        const int32_t i = device_->IndexOfBlockByName(name);
        EXPECT_GE(i, 0) << name;
        return i;
    }
    RtSimBlk* Block(const char* name) { return blocks.at(static_cast<size_t>(Slot(name))).Get(); }
    float Value(const char* name) { return values.at(static_cast<size_t>(Slot(name))); }
    // As the device sets a value from outside: the block takes it and so does the array.
    void Set(const char* name, float v) {
        Block(name)->SetValue(v);
        values.at(static_cast<size_t>(Slot(name))) = v;
    }
    // One step of every block; true when a block asked for its non-volatile values to be saved.
    bool Step() {
        // As the port's thread does before it takes its locks.
        for (auto& b : blocks)
            if (b) b->AwaitInputs(clock.SteadyMs() + 6000, [] { return false; });
        bool changed = false;
        for (auto& b : blocks)
            if (b && b->Execute(values.data())) changed = true;
        return changed;
    }
    // Advances simulated time by `ms`, then steps.
    bool StepAfter(uint64_t ms) {
        clock.Advance(ms);
        return Step();
    }

    DeviceDef* Def() { return device_.get(); }

    ManualClock clock;
    ScopedActiveClock active{clock};
    // The controller data the remote value blocks are built with (none: they are plain holders).
    RTdata* rt = nullptr;
    // Each block's build note (empty when it was built as defined).
    std::vector<std::string> notes;
    std::vector<float> values;
    std::vector<SimBlockHandle> blocks;

private:
    struct Source {
        const char* name;
        float value;
    };
    std::unique_ptr<DeviceDefImpl> device_;
    std::vector<Source> sources_;
};

// Wires an input of a block definition to the block of that name, or sets it to a constant.
template <typename Ref>
void Wire(Ref& input, const char* source) {
    input = Ref(source, 0.0, 1, input.kind);
}
template <typename Ref>
void Constant(Ref& input, double value) {
    input = Ref("", value, 0, input.kind);
}
