// What the network controller transport's guards against late answers and repeated replies cost in
// time, each against its control, through the controller simulator on loopback answering in 40 ms:
// - reads of registers 100 to 109 in turn, answered under a constant time word, where three of every
//   four hold 0 (a reply equal to another request's answer is held briefly), against the same reads
//   where each register holds a value of its own (reg*7+3);
// - a read of a device that is absent, the controller saying "MB Timeout" after the whole line wait it
//   was told (600 ms), against a device that answers after 600 ms.
// The tests count the holds and waits (ControllerReplyHabitsCost, ESP32ovNet); this measures their time.
// Each iteration is one read; the counters give the holds the transport reports.
//
//   bench_network_controller_guards [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32GuardCounts.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/NetCtlBench.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kDevice = 5;
constexpr int32_t kAbsentDevice = 9;
constexpr int kControllerMs = 40;
constexpr int kLateDeviceMs = 600;
// A Modbus record on the controller's line: {u32 wait, u8 flag, u32 device, u32 n, n PDU bytes} after
// its 12-byte header; the PDU's length is at 21, the PDU at 25.
constexpr size_t kRecordPduLength = 21;
constexpr size_t kRecordPdu = 25;
constexpr uint32_t kConstantWordLow = 0x2B3C4D5E;
constexpr uint32_t kConstantWordHigh = 0x01DB4E1A;

void Put32(Bytes* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

fieldsim::SimOptions OneDevice() {
    fieldsim::SimOptions options;
    fieldsim::DeviceSetup device;
    device.address = static_cast<uint8_t>(kDevice);
    options.devices.push_back(device);
    return options;
}

// The controller answers a read of register `reg` with reg*7+3, or with 0 for three of every four
// registers when `mostlyOff`.
void AnswerReads(netctl_bench::Bench& bench, bool mostlyOff) {
    bench.sim->SetHandler(dev32::kBlocksDoMbTransaction, [mostlyOff](const fieldsim::NetFrame& request,
                                                                     fieldsim::NetFrame* reply) {
        const Bytes& in = request.payload;
        if (in.size() < kRecordPdu + 5) return false;
        const uint16_t reg = static_cast<uint16_t>(in[kRecordPdu + 1] << 8 | in[kRecordPdu + 2]);
        const uint16_t value = mostlyOff && reg % 4 != 0 ? 0 : static_cast<uint16_t>(reg * 7 + 3);
        Bytes record(in.begin(), in.begin() + kRecordPdu);
        const Bytes pdu = {0x03, 0x02, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
        Put32(&record, 8, static_cast<uint32_t>(kRecordPdu - 12 + pdu.size()));
        Put32(&record, kRecordPduLength, static_cast<uint32_t>(pdu.size()));
        record.insert(record.end(), pdu.begin(), pdu.end());
        reply->command = request.command + dev32::kDataReply;
        reply->payload = record;
        // A controller that does not echo the request's time word: only then may a reply equal to
        // another request's answer be a copy of it.
        reply->timeLow = kConstantWordLow;
        reply->timeHigh = kConstantWordHigh;
        return true;
    });
}

void Report(benchmark::State& state, netctl_bench::Bench& bench) {
    const Dev32GuardCounts counts = bench.intf.GuardCounts();
    state.counters["requests"] = counts.requestsSent;
    state.counters["owedWaits"] = counts.owedWaits;
    state.counters["holds"] = counts.earlyHolds + counts.copyHolds + counts.briefHolds +
                              counts.lateAnswerHolds + counts.wholeWaitHolds;
    state.counters["briefHolds"] = counts.briefHolds;
    state.SetItemsProcessed(state.iterations());
}

void Registers(benchmark::State& state, bool mostlyOff) {
    netctl_bench::Bench bench;
    if (!bench.sim) {
        state.SkipWithError("the controller simulator did not start");
        return;
    }
    AnswerReads(bench, mostlyOff);
    netctl_bench::NetCtlFault delay = netctl_bench::Fault(netctl_bench::NetCtlFault::kDelay);
    delay.delayMs = kControllerMs;
    bench.sim->SetFault(delay);
    ESP32ovNetImpl net(&bench.intf);
    uint8_t reg = 100;
    for (auto _ : state) {
        const uint8_t read[] = {0x03, 0x00, reg, 0x00, 0x01};
        std::unique_ptr<MBResult> result(net.Transact(kDevice, read, sizeof read, 1, 100));
        if (result->Status() != kMBComplete) {
            state.SkipWithError(result->ErrorText());
            break;
        }
        reg = reg == 109 ? 100 : static_cast<uint8_t>(reg + 1);
    }
    Report(state, bench);
}

void BM_RegistersOfTheirOwn(benchmark::State& state) {
    Registers(state, false);
}

void BM_MostlyOffRegisters(benchmark::State& state) {
    Registers(state, true);
}

void Device(benchmark::State& state, bool absent) {
    netctl_bench::Bench bench("", "", false, OneDevice());
    if (!bench.sim) {
        state.SkipWithError("the controller simulator did not start");
        return;
    }
    if (absent)
        bench.sim->SetFault(netctl_bench::Fault(netctl_bench::NetCtlFault::kFullLineWait));
    else
        bench.sim->SetFieldFault(kDevice,
                                 netctl_bench::FieldFault(fieldsim::FaultKind::kDelay, kLateDeviceMs));
    ESP32ovNetImpl net(&bench.intf);
    for (auto _ : state) {
        std::unique_ptr<MBResult> result(net.Transact(absent ? kAbsentDevice : kDevice,
                                                      netctl_bench::kReadTwoRegisters.data(), 5, 1, 100));
        if (result->Status() != (absent ? kMBError : kMBComplete)) {
            state.SkipWithError(result->ErrorText());
            break;
        }
    }
    Report(state, bench);
}

void BM_DeviceAnsweringLate(benchmark::State& state) {
    Device(state, false);
}

void BM_AbsentDevice(benchmark::State& state) {
    Device(state, true);
}

// Reads per second of wall time, three runs of each.
BENCHMARK(BM_RegistersOfTheirOwn)->MinTime(2.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_MostlyOffRegisters)->MinTime(2.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_DeviceAnsweringLate)->Iterations(8)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_AbsentDevice)->Iterations(8)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
