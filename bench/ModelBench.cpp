// Clones of devices of 20, 100 and 500 blocks; inserting devices with remote blocks into one channel,
// where every insertion tells every other device of the channel (quadratic in the device count); and
// building and writing the medium synthetic project.

#include <benchmark/benchmark.h>

#include <memory>

#include "project_model/CommDef.h"
#include "project_model/DeviceCopy.h"
#include "tests/support/projectgen/ProjectGen.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/RecordStream.h"

namespace {

void BM_CloneDevice(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    const int32_t blocks = static_cast<int32_t>(state.range(0));
    DeviceHandle device = projectgen::MakeDevice(2, blocks, 4, "Line1", 1, 1);
    // Each clone is freed at the end of its own iteration, so the reported time covers the copy
    // and its destruction, while building the source device stays outside.
    for (auto _ : state) {
        std::unique_ptr<DeviceDef> clone(CloneDeviceDef(device.Get()));
        benchmark::DoNotOptimize(clone.get());
    }
    state.counters["blocks"] = blocks;
}
BENCHMARK(BM_CloneDevice)->Arg(20)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_InsertRemoteDevices(benchmark::State& state) {
    projectgen::DeterministicModel fixed;
    const int32_t count = static_cast<int32_t>(state.range(0));
    std::vector<DeviceHandle> devices;
    for (int32_t d = 0; d < count; ++d)
        devices.push_back(projectgen::MakeDevice(d + 1, 20, 4, "Line1", d, 1));
    // The same devices are inserted again in every iteration, so each pass must leave them without
    // a parent before the next channel takes them.
    for (auto _ : state) {
        CommDefImpl comm(kPortSerial, 0, "Line1");
        for (DeviceHandle& d : devices) comm.InsertDevice(d, -1);
        benchmark::DoNotOptimize(comm.DeviceCount());
        // Detaching is kept off the clock, but it has to happen while comm still exists; comm's
        // own destruction follows ResumeTiming and is timed.
        state.PauseTiming();
        for (DeviceHandle& d : devices) d->SetParent(nullptr);
        state.ResumeTiming();
    }
    state.counters["devices"] = count;
}
// Each step doubles the devices: 50 make 50*49/2 = 1,225 pairs and 400 make 79,800, so quadratic
// cost shows as roughly fourfold time per step.
BENCHMARK(BM_InsertRemoteDevices)->Arg(50)->Arg(100)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);

void BM_MediumProject(benchmark::State& state) {
    size_t bytes = 0;
    for (auto _ : state) {
        // Generation sits inside the loop, so it is timed together with the writing.
        projectgen::DeterministicModel fixed;
        auto project = projectgen::MakeProject(projectgen::Medium());
        std::unique_ptr<bStreamPlus> out(CreatebStreamPlus(4096));
        {
            // The inner braces destroy the writer before out->Size() is read.
            pStreamWriter w(out.get(), 1123456789, 5607);
            for (auto& c : project) c->Save(&w, true);
        }
        bytes = static_cast<size_t>(out->Size());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MediumProject)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
