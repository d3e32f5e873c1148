// Modbus transactions per second through a network controller on loopback: a read of two holding
// registers of a simulated device behind the controller simulator, sent by the upload application's
// transport, plain, sealed with a password, and through a name server of our own.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "network_controller/esp32/NetworkControllerNet.h"
#include "tests/support/vnode/RelayedNetCtl.h"

namespace {

const uint8_t kReadTwoRegisters[] = {0x03, 0x00, 0x0C, 0x00, 0x02};
constexpr int32_t kDevice = 5;

fieldsim::NetCtlOptions ControllerWithOneDevice(const std::string& password) {
    fieldsim::NetCtlOptions options;
    options.password = password;
    fieldsim::DeviceSetup device;
    device.address = kDevice;
    options.field.devices.push_back(device);
    return options;
}

void Transact(benchmark::State& state, NetworkControllerNet& net) {
    for (auto _ : state) {
        std::unique_ptr<MBResult> result(
            net.Transact(kDevice, kReadTwoRegisters, sizeof kReadTwoRegisters, 1, 500));
        if (result->Status() != kMBComplete) {
            state.SkipWithError(result->ErrorText());
            break;
        }
        benchmark::DoNotOptimize(result->Pdu()[2]);
    }
    state.SetItemsProcessed(state.iterations());
}

void OnTheLocalNetwork(benchmark::State& state, const std::string& password) {
    std::string error;
    std::unique_ptr<fieldsim::NetCtlSim> controller =
        fieldsim::StartNetCtlSim(ControllerWithOneDevice(password), 0, &error);
    if (!controller) {
        state.SkipWithError(error.c_str());
        return;
    }
    NetworkControllerNet net;
    net.Configure("127.0.0.1", controller->Port(), password.c_str(), "", 0);
    Transact(state, net);
}

void BM_ModbusThroughController(benchmark::State& state) {
    OnTheLocalNetwork(state, "");
}

void BM_ModbusThroughPasswordedController(benchmark::State& state) {
    OnTheLocalNetwork(state, "bench-pw");
}

void BM_ModbusThroughRelayedController(benchmark::State& state) {
    std::string error;
    vnodetest::RelayedNetCtl relay("Bench-Ctl", ControllerWithOneDevice("bench-pw"), &error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    NetworkControllerNet net;
    net.Configure("", 0, "bench-pw", "Bench-Ctl", 1);
    Transact(state, net);
}

// Transactions per second of wall time, five runs of each.
BENCHMARK(BM_ModbusThroughController)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ModbusThroughPasswordedController)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ModbusThroughRelayedController)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
