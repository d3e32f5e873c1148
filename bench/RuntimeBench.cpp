// Per-request cost of the local controller's routing (guard, read of the configuration lock, stamp
// checks, the comm run-time's answer) with fake ports that do no line work, and the cost of adding
// one record to a device history of 100 points, decimation included.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "history/HistDataRAM.h"
#include "project_model/ControllerDef.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "tests/support/runtime/FakeCommRT.h"
#include "tests/support/runtime/NullHistRecorder.h"

namespace {

// A controller with four channels of 30 devices each.
std::unique_ptr<ControllerDef> MakeController() {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Bench"));
    int32_t address = 1;
    for (int32_t c = 0; c < 4; ++c) {
        CommHandle comm(new CommDefImpl(kPortSerial, 1, ("COM" + std::to_string(c)).c_str()));
        for (int32_t d = 0; d < 30; ++d)
            comm->InsertDevice(DeviceHandle(CreateDefaultIODevice(14, "IO", address++, 1)), -1);
        def->AddComm(comm, -1);
    }
    return def;
}

// The controller running over fake ports.
struct RunningController {
    RunningController() { rt.SyncDef(def.get(), nullptr); }
    rttest::ScopedNullRecorder recorder;
    rttest::FakeCommRTMaker maker;
    std::unique_ptr<ControllerDef> def = MakeController();
    ControllerRTLocalImpl rt{&maker};
};

void BM_RoutedDevGetV(benchmark::State& state) {
    RunningController running;
    ControllerDef* def = running.def.get();
    ControllerRTLocalImpl& rt = running.rt;
    CommDef* comm = def->CommAt(def->IndexOfComm("COM3"));
    PointAddress cord;
    comm->DeviceAt(29)->MakePointAddress(&cord);
    cord.level = kLevelBlock;
    cord.blockNumber = 3;
    float value = 0;
    for (auto _ : state) {
        const StatusText r = rt.DevGetV(cord, &value);
        benchmark::DoNotOptimize(r.code);
        if (r.code != kRTDone) state.SkipWithError(r.text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoutedDevGetV);

void BM_GuardOnly(benchmark::State& state) {
    RunningController running;
    for (auto _ : state) {
        CommRTGuard guard = running.rt.LockDeviceCommByAddressReverse(120);
        benchmark::DoNotOptimize(guard.comm);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardOnly);

void BM_HistoryAddRecord100Points(benchmark::State& state) {
    MutableOVPointDefListImpl defs;
    for (int32_t p = 0; p < 100; ++p)
        defs.Add(("P" + std::to_string(p)).c_str(), OVPointDef::Analog(p, "C", 1, 0, 100));
    DeviceCord cord;
    HistDataRAM history(cord, &defs);
    std::vector<HistValue> values(100, HistValue{20.5f, 20.0f, 21.0f});
    uint64_t t = kHistNoTime;
    for (auto _ : state) {
        t += 10000000ull;
        history.AddRecord(t, values.data());
        // Keep a day of 1 s records, as the recorder trims its stores.
        if (history.RecordCount(0) > 86400) history.TrimBefore(t - 86400ull * 10000000ull);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HistoryAddRecord100Points);

}  // namespace
