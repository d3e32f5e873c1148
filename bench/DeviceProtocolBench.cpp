// Wall time of one device request over the serial transport against a simulated device on a pty,
// next to the time the protocol itself takes: the 20 ms pause, both frames at the line's baud rate
// (11 bits a character; the simulator holds its reply that long) and, for a reply whose length its
// structure does not fix (the identity), the Modbus gap that ends it. "overhead_ms" is what
// our code and the pty add per request, on average; the "overhead_median_ms" and "overhead_p90_ms"
// counters read it from the simulator's own timestamps. The identity is what the upload utility's
// device scan sends to each address, one per 50 ms tick of its window when the wire is free:
// "gui_ticks_per_address" is the ticks a present address takes at the measured time per request.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/LineTimes.h"
#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"

namespace {

constexpr int kBaud = 19200;
constexpr double kWindowTickMs = 50;

struct Line {
    std::unique_ptr<fieldsim::FieldSim> sim;
    std::unique_ptr<CommNetImpl> net;
};

Line OpenLine(int paceBaud) {
    fieldsim::SimOptions options;
    fieldsim::DeviceSetup device;
    device.address = 5;
    options.devices.push_back(device);
    options.paceBaud = paceBaud;
    std::string error;
    Line line;
    line.sim = fieldsim::StartPtyFieldSim(options, &error);
    line.net = std::make_unique<CommNetImpl>();
    if (line.sim)
        line.net->Configure(line.sim->SlavePath().c_str(), paceBaud > 0 ? paceBaud : kBaud, 500, 'N');
    return line;
}

// `silenceMs`: the transport's wait for the end of a reply whose length its structure does not fix.
double ProtocolMs(int requestBytes, int replyBytes, int paceBaud, double silenceMs) {
    double frames = paceBaud > 0 ? (requestBytes + replyBytes) * 11 * 1000.0 / paceBaud : 0.0;
    return kDeviceRequestPauseMs + frames + silenceMs;
}

void Report(benchmark::State& state, double totalMs, double protocolMs) {
    double perRequest = totalMs / static_cast<double>(state.iterations());
    state.counters["request_ms"] = perRequest;
    state.counters["protocol_ms"] = protocolMs;
    state.counters["overhead_ms"] = perRequest - protocolMs;
    state.counters["ratio"] = perRequest / protocolMs;
    state.counters["gui_ticks_per_address"] = std::ceil(perRequest / kWindowTickMs);
}

// The Modbus gap that ends a reply of no fixed length on the benchmark's line.
double GapMs(int paceBaud) {
    return static_cast<double>(ModbusGapNs(static_cast<uint32_t>(paceBaud > 0 ? paceBaud : kBaud), 10)) / 1e6;
}

template <typename Request>
void RunRequests(benchmark::State& state, int requestBytes, int replyBytes, bool endsAtGap, Request request) {
    const int pace = static_cast<int>(state.range(0));
    const double silenceMs = endsAtGap ? GapMs(pace) : 0;
    Line line = OpenLine(pace);
    if (!line.sim) {
        state.SkipWithError("cannot start the simulator");
        return;
    }
    double totalMs = 0;
    line.sim->ClearTranscript();
    const double cpuStart = linetimes::ProcessCpuMs();
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        StatusText status = request(line.net.get());
        totalMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (status.code != kRTDone) {
            state.SkipWithError(status.text);
            return;
        }
    }
    const double cpuMs = linetimes::ProcessCpuMs() - cpuStart;
    Report(state, totalMs, ProtocolMs(requestBytes, replyBytes, pace, silenceMs));
    linetimes::Report(
        state, linetimes::Overheads(line.sim->Transcript(), static_cast<uint32_t>(pace > 0 ? pace : kBaud)),
        cpuMs, static_cast<int>(state.iterations()));
}

void BM_IdentScan(benchmark::State& state) {
    DevIdent ident;
    // Request: address, 46 03, CRC. Reply: address, 46 'C', 58 data bytes, CRC.
    RunRequests(state, 5, 63, true, [&](ovNet* net) { return IdentScan(net, 5, &ident); });
}

void BM_ProgramUploadPage(benchmark::State& state) {
    uint8_t page[64];
    for (int i = 0; i < 64; ++i) page[i] = static_cast<uint8_t>(i);
    // Request: address, 46 06, page, count, bytes, 64 data bytes, CRC. Reply: address, 46 'A', CRC,
    // complete once its five bytes are in.
    RunRequests(state, 72, 5, false, [&](ovNet* net) { return ProgramUpload(net, 5, page, 64, 0, 8); });
}

// Argument: the baud rate the simulator paces its replies at (0: no pacing, the pty's own speed).
BENCHMARK(BM_IdentScan)
    ->Arg(kBaud)
    ->Arg(115200)
    ->Arg(0)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramUploadPage)
    ->Arg(kBaud)
    ->Arg(0)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
