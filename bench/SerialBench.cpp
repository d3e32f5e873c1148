// Modbus CRC-16 over 1 MiB, ours against libmodbus's table CRC in the same run, and the round trip
// of an 8-byte read request through the serial port to a libmodbus RTU slave on a pty pair.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "tests/support/serial/PtyPair.h"
#include "transports/modbus/ModbusCrc16.h"
#include "transports/serial_port/CommPort.h"

namespace {

// libmodbus keeps its CRC routine private; its RTU backend table (exported) reaches it through the
// hook that closes a frame. Only the leading fields of that table are declared here, and they are
// checked against known values before use.
struct LibmodbusBackendHead {
    unsigned int backendType;
    unsigned int headerLength;
    unsigned int checksumLength;
    unsigned int maxAduLength;
    void* setSlave;
    void* buildRequestBasis;
    void* buildResponseBasis;
    void* prepareResponseTid;
    int (*sendMsgPre)(uint8_t* req, int reqLength);
};
extern "C" const LibmodbusBackendHead _modbus_rtu_backend;

bool LibmodbusCrcReachable() {
    const LibmodbusBackendHead& b = _modbus_rtu_backend;
    if (b.backendType != 0 || b.headerLength != 1 || b.checksumLength != 2 || b.maxAduLength != 256)
        return false;
    uint8_t frame[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0, 0};
    return b.sendMsgPre(frame, 6) == 8 && frame[6] == 0x84 && frame[7] == 0x0A;
}

constexpr size_t kTotal = 1 << 20;
constexpr size_t kChunk = 32768;  // libmodbus takes at most 65535 bytes at a time
constexpr size_t kChunks = kTotal / kChunk;

// 1 MiB of random bytes in 32 KiB chunks, each followed by two bytes where libmodbus puts its CRC.
std::vector<uint8_t>& Data() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> bytes(kChunks * (kChunk + 2));
        std::mt19937 random(7);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
        return bytes;
    }();
    return data;
}

void BM_Crc16Ours(benchmark::State& state) {
    std::vector<uint8_t>& data = Data();
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t i = 0; i < kChunks; ++i) sum += ModbusCrc16::Of(data.data() + i * (kChunk + 2), kChunk);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Crc16Ours);

void BM_Crc16Libmodbus(benchmark::State& state) {
    if (!LibmodbusCrcReachable()) {
        state.SkipWithError("libmodbus's RTU backend does not have the expected layout");
        return;
    }
    std::vector<uint8_t>& data = Data();
    for (auto _ : state) {
        for (size_t i = 0; i < kChunks; ++i)
            _modbus_rtu_backend.sendMsgPre(data.data() + i * (kChunk + 2), kChunk);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}
BENCHMARK(BM_Crc16Libmodbus);

class ReplyWaiter : public CommSink {
public:
    void OnFirstChar() override {}
    void OnData(const uint8_t*, uint32_t n) override {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_ = n;
        done_ = true;
        changed_.notify_all();
    }
    void OnError(int32_t, const char*) override {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = true;
        changed_.notify_all();
    }
    void Arm() {
        std::lock_guard<std::mutex> guard(lock_);
        done_ = false;
        bytes_ = 0;
    }
    uint32_t Wait() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, std::chrono::seconds(2), [&] { return done_; });
        return bytes_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool done_ = false;
    uint32_t bytes_ = 0;
};

// state.range(0): the byte count that ends the burst (7: the exact reply; 0: up to 2000, so the
// burst ends after the 2 ms interval of quiet).
void BM_RtuRoundTripOnPty(benchmark::State& state) {
    PtyPair pty;
    RtuSlave slave(pty.MasterFd(), 1);
    std::unique_ptr<CommPort> port(CreateCommPort());
    if (!pty.Ok() || !slave.Start() || !port) {
        state.SkipWithError("no pty pair or slave");
        return;
    }
    port->Configure(pty.SlavePath().c_str(), 115200, 'N', 8, 1, 2);
    uint8_t request[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0, 0};
    ModbusCrc16::Append(request, 6);
    ReplyWaiter waiter;
    const int32_t maxBytes = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        waiter.Arm();
        port->StartRead(&waiter, maxBytes, 0);
        const char* err = nullptr;
        if (!port->Write(request, sizeof request, &err) || waiter.Wait() != 7) {
            state.SkipWithError("no reply");
            break;
        }
    }
    port->StopRead();
}
BENCHMARK(BM_RtuRoundTripOnPty)->Arg(7)->Arg(0)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
