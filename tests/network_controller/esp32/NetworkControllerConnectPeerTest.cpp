// Connecting to a network controller on the local network asks it whether it is alive: an absent
// controller or a wrong password is reported as such, before any device behind it is tried.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/NetworkControllerNet.h"

namespace {

const std::vector<uint8_t> kConnectReadTwoRegisters = {0x03, 0x00, 0x0C, 0x00, 0x02};

std::unique_ptr<fieldsim::NetCtlSim> ControllerWithDeviceAt(uint8_t address, const char* password) {
    fieldsim::NetCtlOptions options;
    options.password = password;
    fieldsim::DeviceSetup device;
    device.address = address;
    options.field.devices.push_back(device);
    std::string error;
    auto sim = fieldsim::StartNetCtlSim(options, 0, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

TEST(NetworkControllerNet, AnAbsentControllerOrAWrongPasswordSaysWhatToCheck) {
    auto sim = ControllerWithDeviceAt(5, "s3cret");
    auto stopped = ControllerWithDeviceAt(5, "s3cret");
    const uint16_t nobody = stopped->Port();
    stopped.reset();
    const struct {
        const char* what;
        uint16_t port;
        const char* password;
    } cases[] = {{"nothing listens", nobody, "s3cret"},
                 {"wrong password", sim->Port(), "other"},
                 {"no password", sim->Port(), ""}};
    for (const auto& c : cases) {
        NetworkControllerNet net;
        net.Configure("127.0.0.1", c.port, c.password, "", 0);
        std::unique_ptr<MBResult> result(net.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
        EXPECT_EQ(result->Status(), kMBNotSent) << c.what;
        const std::string text = result->ErrorText();
        EXPECT_EQ(text.rfind("The network controller at 127.0.0.1 port " + std::to_string(c.port) +
                                 " does not answer (GET_ESP32_ALIVE_STATUS:Timeout",
                             0),
                  0u)
            << c.what << ": " << text;
        EXPECT_NE(text.find("check its address and port, and that the password set here is its password"),
                  std::string::npos)
            << c.what << ": " << text;
    }
    for (uint32_t command : sim->Commands()) EXPECT_EQ(command, dev32::kGetESP32AliveStatus);

    NetworkControllerNet net;
    net.Configure("127.0.0.1", sim->Port(), "s3cret", "", 0);
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<MBResult> result(net.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    }
    const std::vector<uint32_t> commands = sim->Commands();
    EXPECT_EQ(std::vector<uint32_t>(commands.end() - 3, commands.end()),
              (std::vector<uint32_t>{dev32::kGetESP32AliveStatus, 0x1019, 0x1019}))
        << "one probe, then the requests";
}

}  // namespace
