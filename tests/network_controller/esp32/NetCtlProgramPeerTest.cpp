// The fieldsim program as a network controller with a password, reached by the program's own stack:
// Modbus through ESP32ovNetImpl and a command whose reply comes back enciphered.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/process/ChildProgram.h"

namespace {

TEST(NetCtlProgram, ServesDevicesBehindAPasswordedController) {
    testproc::RunningProgram sim = testproc::StartProgram(
        {FIELDSIM_PROGRAM, "--netctl", "0", "--password", "pw1", "--device", "addr=7"});
    ASSERT_EQ(sim.firstLine.rfind("127.0.0.1:", 0), 0u) << sim.firstLine;
    const uint16_t port = static_cast<uint16_t>(std::stoi(sim.firstLine.substr(10)));

    Dev32IntfImpl intf;
    intf.SetTransport(CreateDEV32Net("127.0.0.1", port, new netctl_bench::LoopbackSocket(false), "pw1", 0));
    const char* err = nullptr;
    uint8_t alive[4] = {};
    EXPECT_TRUE(intf.SendCmdGetData(dev32::kGetESP32AliveStatus, nullptr, 0, alive, 4, &err)) << err;

    ESP32ovNetImpl net(&intf);
    const uint8_t readRegister12[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    std::unique_ptr<MBResult> result(net.Transact(7, readRegister12, 5, 1, 300));
    EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(result->UnitId(), 7);
    EXPECT_EQ(testproc::StopProgram(sim, 5000), 0);
}

}  // namespace
