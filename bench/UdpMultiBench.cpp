// Multi-frame throughput between two transports on loopback, from the first frame sent to the whole
// message handed to the receiver: 1,000,000 bytes in the paced class (748 frames with 249 pauses of
// 9 ms, so about 2.24 s is the floor the pacing sets) and 10,000 bytes in the unpaced class.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "transports/udp_multiframe/UDPMulti.h"

namespace {

class Arrivals : public qdUdpReceiver {
public:
    void Receive(const uint8_t*, int32_t length, const char*, uint16_t) override {
        std::lock_guard<std::mutex> guard(lock_);
        lastLength_ = length;
        ++count_;
        arrived_.notify_all();
    }
    void OnError(const char*) override {}
    void OnClosed() override {}
    // Waits for one more message than `seen`; its length, or -1 after the time-out.
    int32_t WaitNext(int seen) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!arrived_.wait_for(guard, std::chrono::seconds(10), [&] { return count_ > seen; })) return -1;
        return lastLength_;
    }
    int Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return count_;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    int count_ = 0;
    int32_t lastLength_ = 0;
};

std::unique_ptr<UDPMultiImpl> Transport(int32_t sizeClass) {
    const char* error = nullptr;
    qdUdp* socket = CreateqdUdp(0, &error);
    return socket ? std::make_unique<UDPMultiImpl>(socket, sizeClass, 0, "bench") : nullptr;
}

void MultiFrameMessage(benchmark::State& state) {
    const auto sizeClass = static_cast<int32_t>(state.range(0));
    const auto length = static_cast<int32_t>(state.range(1));
    auto sender = Transport(sizeClass), receiver = Transport(kUdpmLargeClass);
    if (!sender || !receiver) {
        state.SkipWithError("no UDP socket on loopback");
        return;
    }
    Arrivals arrivals;
    receiver->SetReceiver(&arrivals);
    const std::vector<uint8_t> message(static_cast<size_t>(length), 0x5A);
    for (auto _ : state) {
        const int seen = arrivals.Count();
        const char* error = nullptr;
        if (!sender->Send(message.data(), length, "127.0.0.1", receiver->Port(), &error)) {
            state.SkipWithError(error);
            break;
        }
        if (arrivals.WaitNext(seen) != length) {
            state.SkipWithError("the message did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(MultiFrameMessage)
    ->Args({kUdpmLargeClass, 1000000})
    ->Args({kUdpmSmallClass, 10000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
