// Modbus TCP round trips on loopback (read two holding registers from a libmodbus TCP server): the
// gateway transport against libmodbus's own client, on the same server in the same run.

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <memory>

#include "device_access/GatewayNet.h"
#include "tests/support/modbustcp/LibmodbusTcpServer.h"

namespace {

LibmodbusTcpServer& Server() {
    static LibmodbusTcpServer* server = [] {
        auto* s = new LibmodbusTcpServer;
        s->Start();
        return s;
    }();
    return *server;
}

void BM_RoundTripGatewayNet(benchmark::State& state) {
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", Server().Port());
    const uint8_t read[] = {0x03, 0x00, 0x00, 0x00, 0x02};
    for (auto _ : state) {
        std::unique_ptr<MBResult> result(net->Transact(1, read, sizeof read, 1, 0));
        if (result->Status() != kMBComplete) {
            state.SkipWithError(result->ErrorText());
            break;
        }
        benchmark::DoNotOptimize(result->Pdu()[2]);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripLibmodbus(benchmark::State& state) {
    modbus_t* ctx = modbus_new_tcp("127.0.0.1", Server().Port());
    if (!ctx || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus cannot connect");
        if (ctx) modbus_free(ctx);
        return;
    }
    modbus_set_slave(ctx, 1);
    uint16_t values[2];
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 0, 2, values) != 2) {
            state.SkipWithError(modbus_strerror(errno));
            break;
        }
        benchmark::DoNotOptimize(values[0]);
    }
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

// Round trips per second of wall time, five runs of each.
BENCHMARK(BM_RoundTripGatewayNet)->MinTime(1.0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RoundTripLibmodbus)->MinTime(1.0)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
