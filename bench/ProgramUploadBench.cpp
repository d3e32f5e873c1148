// A whole program upload through the device programmer against a simulated device on a pty: the
// device check, then every page of the largest image the one-byte page protocol takes (255 pages of
// 64 bytes). The simulator holds each reply as long as both frames take at the line's baud rate.
// "protocol_ms" is the protocol's own cost of the pages: per page the 20 ms pause and both frames at
// 11 bits a character (the acknowledgement's length is known, so no silence ends it);
// "overhead_per_page_ms" is what our code and the pty add to it, on average; "overhead_median_ms" and
// "overhead_p90_ms" read it per page from the simulator's own timestamps. "wire_ratio" is the pages'
// time against the time their frames take on the wire at 10 bits a byte.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/LineTimes.h"
#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "device_access/OVProgrammer.h"
#include "fieldsim/FieldSim.h"
#include "image_builders/HwProg.h"

namespace {

constexpr int kAddress = 5;
constexpr uint8_t kHardwareType = 20, kVersion = 28;
// Request: address, 46 06, page, count, bytes, 64 data bytes, CRC. Reply: address, 46 'A', CRC.
constexpr int kPageRequestBytes = 72, kPageReplyBytes = 5;

// An image with the PIC18 header, filling every page the protocol can number.
std::unique_ptr<HwProgBuf> LargestImage() {
    std::vector<uint8_t> image(static_cast<size_t>(kMaxProgramPages * kProgramPageSize));
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
    image[2] = 29;
    image[3] = 0;
    image[22] = kHardwareType;
    image[23] = kVersion;
    image[24] = kVersion;
    return std::unique_ptr<HwProgBuf>(CreateHwProgBuf(image.data(), static_cast<int32_t>(image.size())));
}

double ProtocolPageMs(int baud) {
    const double frames = (kPageRequestBytes + kPageReplyBytes) * 11 * 1000.0 / baud;
    return kDeviceRequestPauseMs + frames;
}

void BM_UploadLargestProgram(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    fieldsim::SimOptions options;
    fieldsim::DeviceSetup device;
    device.address = kAddress;
    device.preConfig = {kHardwareType, 0, 0, 0, kVersion};
    options.devices.push_back(device);
    options.paceBaud = baud;
    std::string error;
    std::unique_ptr<fieldsim::FieldSim> sim = fieldsim::StartPtyFieldSim(options, &error);
    if (!sim) {
        state.SkipWithError(error.c_str());
        return;
    }
    CommNetImpl net;
    net.Configure(sim->SlavePath().c_str(), baud, 500, 'N');
    std::unique_ptr<OVProgrammer> programmer(CreateOVProgrammer(&net, kAddress));
    std::unique_ptr<HwProgBuf> image = LargestImage();
    if (!programmer->SetProgram(image.get())) {
        state.SkipWithError(programmer->ErrorText());
        return;
    }
    const int pages = programmer->PageCount();
    double totalMs = 0, pagesMs = 0, cpuMs = 0;
    std::vector<double> overheads;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!programmer->CheckDevice(nullptr)) {
            state.SkipWithError(programmer->ErrorText());
            return;
        }
        const auto checked = std::chrono::steady_clock::now();
        sim->ClearTranscript();
        const double cpuStart = linetimes::ProcessCpuMs();
        for (int page = 0; page < pages; ++page) {
            if (!programmer->SendPage(page, nullptr)) {
                state.SkipWithError(programmer->ErrorText());
                return;
            }
        }
        const auto end = std::chrono::steady_clock::now();
        cpuMs += linetimes::ProcessCpuMs() - cpuStart;
        const std::vector<double> run = linetimes::Overheads(sim->Transcript(), static_cast<uint32_t>(baud));
        overheads.insert(overheads.end(), run.begin(), run.end());
        totalMs += std::chrono::duration<double, std::milli>(end - start).count();
        pagesMs += std::chrono::duration<double, std::milli>(end - checked).count();
    }
    int received = 0;
    sim->WithDevice(kAddress, [&](fieldsim::SimDevice& d) { received = d.ProgramsReceived(); });
    if (received != static_cast<int>(state.iterations())) {
        state.SkipWithError("the device did not take every upload");
        return;
    }
    const double runs = static_cast<double>(state.iterations());
    const double protocolMs = pages * ProtocolPageMs(baud);
    state.counters["pages"] = pages;
    state.counters["image_bytes"] = image->Size();
    state.counters["upload_ms"] = totalMs / runs;
    state.counters["pages_ms"] = pagesMs / runs;
    state.counters["protocol_ms"] = protocolMs;
    state.counters["page_ms"] = pagesMs / runs / pages;
    state.counters["overhead_per_page_ms"] = (pagesMs / runs - protocolMs) / pages;
    const double wireMs = pages * (kPageRequestBytes + kPageReplyBytes) * 10 * 1000.0 / baud;
    state.counters["wire_ms"] = wireMs;
    state.counters["wire_ratio"] = pagesMs / runs / wireMs;
    linetimes::Report(state, overheads, cpuMs, pages * static_cast<int>(state.iterations()));
}

// Argument: the line's baud rate, at which the simulator paces its replies.
BENCHMARK(BM_UploadLargestProgram)
    ->Arg(19200)
    ->Arg(115200)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
