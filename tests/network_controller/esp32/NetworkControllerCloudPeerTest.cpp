// The upload application's network-controller transport through the cloud relay: a name server of
// our own on loopback, the controller simulator registered there as a virtual node.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/NetworkControllerNet.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/vnode/RelayedNetCtl.h"

namespace {

using netctl_bench::kReadTwoRegisters;

// Sets up one controller with a single device behind it. The tests reach that device only when
// they use the same password, "relay-pw", and ask for the address given here.
fieldsim::NetCtlOptions PasswordedControllerWithDeviceAt(uint8_t address) {
    fieldsim::NetCtlOptions options;
    options.password = "relay-pw";
    fieldsim::DeviceSetup device;
    device.address = address;
    options.field.devices.push_back(device);
    return options;
}

TEST(NetworkControllerCloud, ReachesADeviceBehindTheControllerByItsConnectName) {
    std::string error;
    vnodetest::RelayedNetCtl relay("Plant-ESP-7", PasswordedControllerWithDeviceAt(5), &error);
    // An assertion rather than an expectation: without a registered relay, each later failure
    // would only repeat this one.
    ASSERT_EQ(error, "");
    NetworkControllerNet net;
    // The address and port are for the local network only: through the relay they are not used.
    net.Configure("192.0.2.1", 1, "relay-pw", "Plant-ESP-7", 1);
    // The last argument of Configure, 1 here, selects the relay path, so the controller is
    // described by its connect name and not by 192.0.2.1.
    EXPECT_STREQ(net.Describe(), "Plant-ESP-7");
    // Three requests on one net, so that the command list below can show that only the first of
    // them brings a probe.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<MBResult> result(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 300));
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        // A Modbus reply to function 3: the function code, 4 data bytes, then two registers of two
        // bytes each, high byte first, both holding 2.
        EXPECT_EQ(std::vector<uint8_t>(result->Pdu(), result->Pdu() + result->PduLength()),
                  (std::vector<uint8_t>{3, 4, 0, 2, 0, 2}));
    }
    // The relay's thread counts a reply after it has passed it on: wait for its counters.
    EXPECT_TRUE(EventuallyTrue([&] {
        // Lower bounds, so a datagram relayed beyond the three requests, such as the probe, does
        // not fail the wait.
        return relay.Link().Forwarded() >= 3u && relay.Link().Answered() >= 3u;
    })) << "forwarded "
        << relay.Link().Forwarded() << ", answered " << relay.Link().Answered();
    // Compared whole and in order: a second probe or a repeated request would fail here.
    EXPECT_EQ(relay.Controller().Commands(),
              (std::vector<uint32_t>{dev32::kGetESP32AliveStatus, 0x1019, 0x1019, 0x1019}))
        << "connecting asks the controller whether it is alive";
}

TEST(NetworkControllerCloud, WhatStopsTheRelayPathIsReportedBeforeAnythingIsSent) {
    std::string error;
    vnodetest::RelayedNetCtl relay("Plant-ESP-8", PasswordedControllerWithDeviceAt(5), &error);
    ASSERT_EQ(error, "");
    NetworkControllerNet blankName;
    // Two spaces rather than an empty string: a name of blanks alone must count as no name.
    blankName.Configure("", 5002, "relay-pw", "  ", 1);
    std::unique_ptr<MBResult> result(blankName.Transact(5, kReadTwoRegisters.data(), 5, 1, 300));
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(result->ErrorText(),
                 "No network controller connect name: enter the name it has at the cloud relay");

    // Before start-up installs a virtual-node client there is no relay to go through.
    UDPVNodeCli* installed = SetCurrentVNodeCli(nullptr);
    NetworkControllerNet noClient;
    noClient.Configure("", 5002, "relay-pw", "Plant-ESP-8", 1);
    // The caller owns each result, so reset frees the one from the blank name before this one is
    // checked.
    result.reset(noClient.Transact(5, kReadTwoRegisters.data(), 5, 1, 300));
    // Put back before the checks, with no assertion since the swap that could return early and
    // leave later tests without a client.
    SetCurrentVNodeCli(installed);
    EXPECT_EQ(result->Status(), kMBNotSent);
    EXPECT_STREQ(
        result->ErrorText(),
        "Cannot reach the cloud relay: UDPVNodeMgr Not Init; check the name server host in the cloud "
        "settings");
    // This controller was registered and reachable throughout, so an empty list shows that both
    // requests were refused before anything reached it.
    EXPECT_TRUE(relay.Controller().Commands().empty());
}

TEST(NetworkControllerCloud, AnUnknownConnectNameOrAWrongPasswordSaysWhatToCheck) {
    std::string error;
    vnodetest::RelayedNetCtl relay("Plant-ESP-9", PasswordedControllerWithDeviceAt(5), &error);
    ASSERT_EQ(error, "");
    // Each case has one thing wrong: the first an unregistered name with the right password, the
    // second the registered name with a wrong password.
    const struct {
        const char* name;
        const char* password;
    } cases[] = {{"No-Such-Controller", "relay-pw"}, {"Plant-ESP-9", "not-the-pw"}};
    for (const auto& c : cases) {
        NetworkControllerNet net;
        net.Configure("", 5002, c.password, c.name, 1);
        std::unique_ptr<MBResult> result(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 100));
        EXPECT_EQ(result->Status(), kMBNotSent);
        const std::string text = result->ErrorText();
        // rfind from position 0 yields 0 only when the text starts with this string, so the reason
        // after the colon is left open.
        EXPECT_EQ(text.rfind(std::string("The network controller ") + c.name +
                                 " through the cloud relay does not "
                                 "answer (GET_ESP32_ALIVE_STATUS:",
                             0),
                  0u)
            << text;
        // Both cases expect the same advice, naming the connect name and the password together,
        // because either mistake shows only as a probe without an answer.
        EXPECT_NE(text.find("check its connect name, and that the password set here is its password"),
                  std::string::npos)
            << text;
    }
    EXPECT_TRUE(relay.Controller().Commands().empty()) << "no probe opened under a wrong password";
}

}  // namespace
