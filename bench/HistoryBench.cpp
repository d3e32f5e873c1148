// What one device-hour of recording costs: a device of 100 points sampled every second and recorded
// at the default period of 10 s for one hour, on a manual clock. Reports the bytes the recorder
// counts against its 10,000,000-byte cap, the heap the history really takes (levels and
// bookkeeping included), and how many such device-hours fit under the cap.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "history/HistRecorderRTImpl.h"
#include "tests/support/clock/ManualClock.h"

namespace {

constexpr int32_t kPoints = 100;
constexpr uint32_t kPeriodSeconds = 10;

void RecorderDeviceHour(benchmark::State& state) {
    MutableOVPointDefListImpl points;
    for (int32_t p = 0; p < kPoints; ++p) points.Add(("P" + std::to_string(p)).c_str(), OVPointDef());
    std::vector<float> values(kPoints, 21.5f);
    DeviceCord cord;
    std::snprintf(cord.controller, sizeof cord.controller, "Bench");
    uint64_t counted = 0;
    size_t heap = 0;
    for (auto _ : state) {
        ManualClock clock;
        ScopedActiveClock useClock(clock);
        const size_t before = mallinfo2().uordblks;
        auto recorder = std::make_unique<HistRecorderRTImpl>(false);
        recorder->AddDevice(nullptr, &cord, &points, 1);
        recorder->Start(kPeriodSeconds, 1);
        for (int second = 0; second < 3600; ++second) {
            recorder->AddSample(&cord, values.data(), kPoints);
            clock.Advance(1000);
            recorder->PeriodStep();
        }
        recorder->GetSpan(&counted);
        heap = mallinfo2().uordblks - before;
        benchmark::DoNotOptimize(counted);
    }
    state.counters["counted_bytes_per_device_hour"] = static_cast<double>(counted);
    state.counters["heap_bytes_per_device_hour"] = static_cast<double>(heap);
    state.counters["device_hours_under_cap"] =
        static_cast<double>(kHistMemoryCap) / static_cast<double>(counted);
}
BENCHMARK(RecorderDeviceHour)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
