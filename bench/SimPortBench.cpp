// Simulation steps per second of one simulated device of 500 blocks through the simulated port's
// step: the configuration read lock, the port lock, the hand-over queue, the blocks, the published
// copy of the values and the history sample. The port's thread adds its 500 ms pauses around this.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/SimBenchDevice.h"
#include "runtime/sim/SimPortCore.h"
#include "tools/tools_src/TextBasics.h"

namespace {

using namespace simbench;

void BM_SimulatedPortStep(benchmark::State& state) {
    std::unique_ptr<DeviceDefImpl> def = MakeBenchDevice();
    PointAddress cord;
    cord.Clear();
    cord.Init("Bench", "Sim1", -1, nullptr);
    auto device = std::make_shared<DevSimRTImpl>(def.get(), nullptr, cord, 1);
    if (device->BlockCount() != kBlocks) {
        state.SkipWithError("the device did not build all of its blocks");
        return;
    }
    for (int32_t i = 0; i < kSources; ++i) {
        PointAddress point = cord;
        point.deviceAddress = 1;
        point.level = kLevelBlock;
        point.stamps[1] = -1;
        CopyText(point.blockName, ("V" + std::to_string(i)).c_str());
        device->SetValue(point, static_cast<float>(i % 7));
    }
    // The internal device's kind of port: every call steps its device.
    SimPortCore port("Sim1", false);
    {
        SimPortHold hold(&port);
        port.ReplaceDevices({device});
    }
    for (auto _ : state) benchmark::DoNotOptimize(port.StepNext());
    state.SetItemsProcessed(state.iterations());
    state.counters["blocks"] = static_cast<double>(device->BlockCount());
}
BENCHMARK(BM_SimulatedPortStep);

}  // namespace
