// Round trip of two event flags between two threads (set, wake, set back, wake) while other threads
// wait on events of their own: a set must cost the same however many threads wait elsewhere.
// Each round trip is timed on its own: the median and the 90th percentile stand against a loaded
// machine where the mean does not.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "tools/tools_src/WaitableEvent.h"

namespace {

// Threads that wait on their own events until released.
class IdleWaiters {
public:
    explicit IdleWaiters(int count) {
        for (int i = 0; i < count; ++i) {
            events_.push_back(std::make_unique<WaitableEvent>(false, false));
            WaitableEvent* event = events_.back().get();
            threads_.emplace_back([event] { WaitForEvent(event, kWaitForever); });
        }
    }
    ~IdleWaiters() {
        for (auto& event : events_) event->Set();
        for (std::thread& thread : threads_) thread.join();
    }

private:
    std::vector<std::unique_ptr<WaitableEvent>> events_;
    std::vector<std::thread> threads_;
};

void BM_EventRoundTrip(benchmark::State& state) {
    IdleWaiters idle(static_cast<int>(state.range(0)));
    WaitableEvent ping(false, false), pong(false, false), stop(true, false);
    std::thread echo([&] {
        WaitableEvent* events[2] = {&stop, &ping};
        while (WaitForEvents(events, 2, false, kWaitForever) == 1) pong.Set();
    });
    std::vector<double> tripsUs;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ping.Set();
        WaitForEvent(&pong, kWaitForever);
        tripsUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    stop.Set();
    echo.join();
    std::sort(tripsUs.begin(), tripsUs.end());
    if (!tripsUs.empty()) {
        state.counters["median_us"] = tripsUs[tripsUs.size() / 2];
        state.counters["p90_us"] = tripsUs[tripsUs.size() * 9 / 10];
    }
}
BENCHMARK(BM_EventRoundTrip)->Arg(0)->Arg(20)->Arg(100)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
