// Simulation steps per second of one simulated device of 500 blocks: value sources and every
// computing block type (PID, PWM, level, pulse, counter, selectors, test, gates, delay, table,
// outputs, text) wired to one another, all executed once a step on one value array.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/SimBenchDevice.h"
#include "runtime/sim/SimBlockFactory.h"

namespace {

using namespace simbench;

struct SimulatedDevice {
    SimulatedDevice() : def(MakeBenchDevice()) {
        const int32_t count = SimBlockSlotCount(def.get());
        values.assign(static_cast<size_t>(count), -1e37f);
        for (int32_t i = 0; i < count; ++i) blocks.push_back(createSimBlock(def.get(), i));
        for (int32_t i = 0; i < kSources; ++i) {
            const int32_t slot = def->IndexOfBlockByName(("V" + std::to_string(i)).c_str());
            blocks[static_cast<size_t>(slot)]->SetValue(static_cast<float>(i % 7));
        }
    }
    bool Step() {
        bool changed = false;
        for (auto& block : blocks) changed |= block->Execute(values.data());
        return changed;
    }

    std::unique_ptr<DeviceDefImpl> def;
    std::vector<float> values;
    std::vector<SimBlockHandle> blocks;
};

void BM_SimulatedDeviceStep(benchmark::State& state) {
    SimulatedDevice device;
    if (static_cast<int32_t>(device.blocks.size()) != kBlocks) {
        state.SkipWithError("the device did not build all of its blocks");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(device.Step());
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks"] = static_cast<double>(device.blocks.size());
}
BENCHMARK(BM_SimulatedDeviceStep);

}  // namespace
