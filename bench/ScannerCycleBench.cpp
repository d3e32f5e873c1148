// Scanner cycle time of a physical comm port with 1, 8 and 32 devices against fieldsim on a pty
// that takes as long as a real line at 19200 or 115200 baud, against the protocol's own cost per
// request: the request's and the reply's bytes on the wire at 10 bits per byte ("wire_ratio" is the
// time per request against it), and that plus the 20 ms pause before each request, the protocol's
// floor ("floor_ratio"; with the devices' own time to answer where they take one). The third and
// fourth arguments, when not 0, make each device answer its data scan (function 70, sub-function 4)
// or its manual-override scan (sub-function 34) that many ms late and every other request at once,
// as a device that takes its time over one kind of request does; "soon_lines_per_cycle" counts the
// transport's log lines of an answer much sooner than the device's usual time.
// The scanner's own cost per request is read from the simulator's
// timestamps: from each reply to the next request, beyond the protocol's 20 ms pause and the
// Modbus gap after a reply whose length its structure does not fix, as a median and a 90th
// percentile over at least kMinRequests requests (a pause between cycles is left out).
// Real clock, one measured run of whole cycles after two cycles of warm-up.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/LineTimes.h"
#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "runtime/CommRTDev.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "transports/modbus/ModbusFunctions.h"

namespace {

constexpr int64_t kProgramId = 0x0102030405060708;
constexpr int kWarmUpCycles = 2;
constexpr int kMinCycles = 3;
constexpr int kMaxCycles = 40;
constexpr size_t kMinRequests = 60;
// A gap from a reply to the next request this long is the pause between two cycles.
constexpr double kCycleBreakMs = 95;

class PortKeeper : public CommRTMaker {
public:
    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata* data, PointAddress cord,
                       double parameter) override {
        CommRT* made = DefaultCommRTMaker()->MakeCommRT(channel, kind, data, cord, parameter);
        port = dynamic_cast<CommRTDev*>(made);
        return made;
    }
    CommRT* MakeInternal(CommDef*, DeviceDef*, RTdata*, PointAddress, double) override { return nullptr; }
    CommRTDev* port = nullptr;
};

bool WaitForCycles(CommRTDev* port, int64_t cycles) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (port->CompletedCycles() < cycles) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The next cycle notes the work time of this one as soon as it begins its pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

// Whether the frame is a device-protocol request of this sub-function.
bool IsDeviceRequest(const std::vector<uint8_t>& frame, uint8_t subFunction) {
    return frame.size() >= 3 && frame[1] == kDeviceFunction && frame[2] == subFunction;
}

int CountSoonLines(RecordingMsgMgr& msgs) {
    int n = 0;
    for (const MsgRecord& r : msgs.Records())
        if (std::strstr(r.text, "answered after") != nullptr) ++n;
    return n;
}

void BM_ScannerCycle(benchmark::State& state) {
    const int devices = static_cast<int>(state.range(0));
    const int baud = static_cast<int>(state.range(1));
    // The time each device takes over its data scan and its manual-override scan.
    const int scanAnswerMs = static_cast<int>(state.range(2));
    const int overrideAnswerMs = static_cast<int>(state.range(3));
    fieldsim::SimOptions options;
    options.paceBaud = baud;
    for (int a = 1; a <= devices; ++a) {
        if (scanAnswerMs > 0 || overrideAnswerMs > 0) {
            fieldsim::Fault slow;
            slow.kind = fieldsim::FaultKind::kDelay;
            slow.param = scanAnswerMs > 0 ? scanAnswerMs : overrideAnswerMs;
            slow.subCommand = scanAnswerMs > 0 ? 4 : 34;
            options.faults.emplace_back(a, slow);
        }
        fieldsim::DeviceSetup setup;
        setup.address = static_cast<uint8_t>(a);
        setup.serialNumber = 100000u + static_cast<uint32_t>(a);
        setup.programId = kProgramId;
        setup.scanSize = 12;
        setup.overrideSize = 4;
        options.devices.push_back(setup);
    }
    std::string error;
    auto sim = fieldsim::StartPtyFieldSim(options, &error);
    if (!sim) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Bench"));
    def->DeleteComm(def->IndexOfComm(kInternalCommChannel));
    CommHandle comm(new CommDefImpl(kPortSerial, 1, "COM1"));
    SerialPortDef* serial = comm->GetPortDef()->GetSerial();
    serial->SetPortName(sim->SlavePath().c_str());
    serial->SetBaud(static_cast<uint32_t>(baud));
    serial->SetTimeOut(250);
    for (int a = 1; a <= devices; ++a)
        comm->InsertDevice(DeviceHandle(rttest::MakeDeviceDef(a, {1, 5, 1}, 1, kProgramId).release()), -1);
    def->AddComm(comm, -1);
    def->CompareAndSetStamp(-1, 0x1111);

    rttest::ScopedNullRecorder recorder;
    RecordingMsgMgr msgs;
    PortKeeper maker;
    ControllerRTLocalImpl rt(&maker);
    rt.SyncDef(def.get(), nullptr);
    if (!maker.port || !WaitForCycles(maker.port, kWarmUpCycles)) {
        state.SkipWithError("the port did not cycle");
        return;
    }

    for (auto _ : state) {
        sim->ClearTranscript();
        const int soonLinesBefore = CountSoonLines(msgs);
        // The CPU of the port and the simulator: this thread only looks at the cycle count.
        const double cpuStart = linetimes::ProcessCpuMs() - linetimes::ThisThreadCpuMs();
        const int64_t first = maker.port->CompletedCycles() + 1;
        double workMs = 0;
        int cycles = 0;
        std::vector<double> overheads;
        // Whole cycles until enough requests were seen: the first began after the transcript was cleared.
        while (cycles < kMinCycles || (overheads.size() < kMinRequests && cycles < kMaxCycles)) {
            if (!WaitForCycles(maker.port, first + cycles)) {
                state.SkipWithError("a cycle did not end");
                return;
            }
            workMs += maker.port->GetCycleTime();
            ++cycles;
            overheads = linetimes::Overheads(sim->Transcript(), static_cast<uint32_t>(baud), kCycleBreakMs);
        }
        const double cpuMs = linetimes::ProcessCpuMs() - linetimes::ThisThreadCpuMs() - cpuStart;
        int requests = 0;
        int64_t bytes = 0;
        double deviceMs = 0;  // the devices' own time to answer
        for (const fieldsim::TranscriptEntry& e : sim->Transcript()) {
            if (e.direction == fieldsim::TranscriptEntry::kReceived) ++requests;
            if (e.direction == fieldsim::TranscriptEntry::kReceived) {
                if (IsDeviceRequest(e.bytes, 4)) deviceMs += scanAnswerMs;
                if (IsDeviceRequest(e.bytes, 34)) deviceMs += overrideAnswerMs;
            }
            if (e.direction != fieldsim::TranscriptEntry::kNote)
                bytes += static_cast<int64_t>(e.bytes.size());
        }
        state.SetIterationTime(workMs / cycles / 1000.0);
        const double perRequestMs = requests ? workMs / requests : 0;
        const double wireMs = requests ? static_cast<double>(bytes) * 10.0 * 1000.0 / baud / requests : 0;
        state.counters["requests_per_cycle"] = static_cast<double>(requests) / cycles;
        state.counters["ms_per_request"] = perRequestMs;
        state.counters["wire_ms_per_request"] = wireMs;
        state.counters["wire_ratio"] = wireMs > 0 ? perRequestMs / wireMs : 0;
        const double answerMs = requests ? deviceMs / requests : 0;
        state.counters["floor_ratio"] = perRequestMs / (wireMs + kDeviceRequestPauseMs + answerMs);
        state.counters["soon_lines_per_cycle"] =
            static_cast<double>(CountSoonLines(msgs) - soonLinesBefore) / cycles;
        linetimes::Report(state, overheads, cpuMs, requests);
    }
    maker.port->StopScanning();
}

BENCHMARK(BM_ScannerCycle)
    ->ArgsProduct({{1, 8, 32}, {19200, 115200}, {0}, {0}})
    ->Args({1, 19200, 80, 0})
    ->Args({1, 19200, 0, 80})
    ->Args({8, 19200, 80, 0})
    ->Args({8, 19200, 0, 80})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
