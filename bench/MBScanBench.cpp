// Register reads per second through the Modbus scan manager and the serial transport, against
// libmodbus's own client loop, both reading one holding register of the same libmodbus RTU slave
// on a pty pair in the same run. The scan manager's 20 ms pause before each request is left out
// (Arg 0) or kept (Arg 20), so that the figure shows the manager and transport themselves.

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <cstring>
#include <memory>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "runtime/MBScanMgr.h"
#include "tests/support/serial/PtyPair.h"

namespace {

int32_t g_pauseMs = 0;

void BenchPause(int32_t) {
    if (g_pauseMs > 0) usleep(static_cast<useconds_t>(g_pauseMs) * 1000);
}

void BM_ScanManagerReads(benchmark::State& state) {
    PtyPair pty;
    RtuSlave slave(pty.MasterFd(), 1);
    if (!pty.Ok() || !slave.Start()) {
        state.SkipWithError("no pty or slave");
        return;
    }
    g_pauseMs = static_cast<int32_t>(state.range(0));
    DeviceRequestPauseFn previous = SetDeviceRequestPause(BenchPause);
    CommNetImpl net;
    net.Configure(pty.SlavePath().c_str(), 115200, 500, 'N');
    std::unique_ptr<MBScanMgr> scan(CreateMBScanMgr());
    MBScanKey key;
    key.device = 1;
    key.function = 3;
    key.mbRegister = 5;
    std::strcpy(key.comm, "COM1");
    scan->Subscribe(1, key);
    int32_t value = 0;
    uint64_t time = 0;
    for (auto _ : state) {
        while (scan->ScanStep(&net)) {
        }
    }
    scan->GetValue(&value, &time, &key);
    if (value != 0x1004) state.SkipWithError("wrong value read");
    state.SetItemsProcessed(state.iterations());
    SetDeviceRequestPause(previous);
}

void BM_LibmodbusClientReads(benchmark::State& state) {
    PtyPair pty;
    RtuSlave slave(pty.MasterFd(), 1);
    if (!pty.Ok() || !slave.Start()) {
        state.SkipWithError("no pty or slave");
        return;
    }
    modbus_t* ctx = modbus_new_rtu(pty.SlavePath().c_str(), 115200, 'N', 8, 1);
    if (ctx == nullptr || modbus_connect(ctx) != 0) {
        state.SkipWithError("libmodbus client did not connect");
        if (ctx) modbus_free(ctx);
        return;
    }
    modbus_set_slave(ctx, 1);
    uint16_t reg = 0;
    for (auto _ : state) {
        if (modbus_read_registers(ctx, 4, 1, &reg) != 1) {
            state.SkipWithError("read failed");
            break;
        }
    }
    if (reg != 0x1004) state.SkipWithError("wrong value read");
    state.SetItemsProcessed(state.iterations());
    modbus_close(ctx);
    modbus_free(ctx);
}

}  // namespace

BENCHMARK(BM_ScanManagerReads)->Arg(0)->Arg(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibmodbusClientReads)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
