// Connecting to a network controller on the local network asks it whether it is alive: an absent
// controller or a wrong password is reported as such, before any device behind it is tried.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device_access/StoppableNet.h"
#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/NetworkControllerNet.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/support/udp/RawUdpPeer.h"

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
    // A privileged port the system never gives out: nothing listens there, and no neighbouring test's
    // controller can be given it (as one could be the port of a controller stopped here).
    const uint16_t nobody = 1;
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
    // Readied apart from the request, so that a job's stop meanwhile keeps the request back.
    const size_t before = sim->Commands().size();
    std::unique_ptr<MBResult> notReady(net.Prepare({}, nullptr));
    EXPECT_EQ(notReady, nullptr) << notReady->ErrorText();
    const std::vector<uint32_t> readied = sim->Commands();
    EXPECT_EQ(std::vector<uint32_t>(readied.begin() + static_cast<std::ptrdiff_t>(before), readied.end()),
              std::vector<uint32_t>{dev32::kGetESP32AliveStatus})
        << "the probe alone";
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<MBResult> result(net.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    }
    const std::vector<uint32_t> commands = sim->Commands();
    EXPECT_EQ(std::vector<uint32_t>(commands.end() - 3, commands.end()),
              (std::vector<uint32_t>{dev32::kGetESP32AliveStatus, 0x1019, 0x1019}))
        << "one probe, then the requests";
}

// A failed request through the controller says who did not answer, or what the controller answered,
// with the command interface's own text behind it.
TEST(NetworkControllerNet, FailuresThroughTheControllerAreSaidInWords) {
    const std::string who = "the network controller at 10.0.0.7";
    const struct {
        bool timedOut;
        const char* errorReply;
        const char* text;
        const char* words;
    } cases[] = {
        {true, "", "BlocksDoMbTransaction:Timeout",
         "The network controller at 10.0.0.7 did not answer in time (BlocksDoMbTransaction:Timeout)"},
        {false, "MB Timeout", "BlocksDoMbTransaction:RspErr(MB Timeout)",
         "Device 9 did not answer the network controller at 10.0.0.7 (BlocksDoMbTransaction:RspErr(MB "
         "Timeout))"},
        {false, "line 100% busy", "BlocksDoMbTransaction:RspErr(line 100% busy)",
         "The network controller at 10.0.0.7 could not ask device 9 (BlocksDoMbTransaction:RspErr(line 100% "
         "busy))"},
        {false, "", "BlocksDoMbTransaction:reply PDU longer than 256 bytes",
         "BlocksDoMbTransaction:reply PDU longer than 256 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ControllerFailureText(who, 9, c.timedOut, c.errorReply, c.text), c.words) << c.text;
}

// Through a real controller: a device it does not reach, and a request it answers with an error; a
// request to a device it reaches after them is answered as ever.
TEST(NetworkControllerNet, ADeviceTheControllerDoesNotReachIsNamed) {
    auto sim = ControllerWithDeviceAt(5, "s3cret");
    NetworkControllerNet net;
    net.Configure("127.0.0.1", sim->Port(), "s3cret", "", 0);
    std::unique_ptr<MBResult> absent(net.Transact(9, kConnectReadTwoRegisters.data(), 5, 1, 100));
    EXPECT_EQ(absent->Status(), kMBError);
    EXPECT_STREQ(absent->ErrorText(),
                 "Device 9 did not answer the network controller at 127.0.0.1 "
                 "(BlocksDoMbTransaction:RspErr(MB Timeout))");
    std::unique_ptr<MBResult> present(net.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
    EXPECT_EQ(present->Status(), kMBComplete) << present->ErrorText();

    sim->SetHandler(dev32::kBlocksDoMbTransaction,
                    [](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                        const std::string busy = "line busy";
                        reply->command = request.command + dev32::kDataReply + dev32::kErrorReply;
                        reply->payload.assign(busy.begin(), busy.end());
                        return true;
                    });
    std::unique_ptr<MBResult> refused(net.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
    EXPECT_EQ(refused->Status(), kMBError);
    EXPECT_STREQ(refused->ErrorText(),
                 "The network controller at 127.0.0.1 could not ask device 5 "
                 "(BlocksDoMbTransaction:RspErr(line busy))");
}

// The connect step is the alive probe. A stop before it sends nothing; a stop while it waits for a
// controller that does not answer ends it at once, and nothing more goes out: no request, and through
// the relay not the probe's second sending either. (A probe the stop left waiting sends its request or
// its second sending, which the silent peer sees; the 10 s bound only catches a hang.)
TEST(NetworkControllerNet, AStopBeforeOrDuringTheProbeEndsItAndNothingMoreGoesOut) {
    for (bool stopFirst : {true, false}) {
        SCOPED_TRACE(stopFirst ? "stopped before" : "stopped while the probe waits");
        udptest::RawUdpPeer silent;
        NetworkControllerNet controller;
        controller.Configure("127.0.0.1", silent.Port(), "s3cret", "", 0);
        StoppableNet job(&controller);
        if (stopFirst) job.Stop();
        auto request = std::async(std::launch::async, [&job] {
            return std::unique_ptr<MBResult>(job.Transact(5, kConnectReadTwoRegisters.data(), 5, 1, 100));
        });
        if (!stopFirst) {
            ASSERT_TRUE(silent.Receive(5000)) << "the probe did not go out";
            job.Stop();
        }
        const auto stopped = std::chrono::steady_clock::now();
        const std::unique_ptr<MBResult> result = request.get();
        EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10))
            << "the stop waited out the probe";
        EXPECT_EQ(result->Status(), kMBNotSent);
        EXPECT_STREQ(result->ErrorText(), kStoppedNotSentText);
        EXPECT_FALSE(silent.Receive(0)) << "something went out after the stop";
    }
}

TEST(NetworkControllerNet, AStopDuringTheProbeThroughTheRelayKeepsItsSecondSendingBack) {
    udptest::RawUdpPeer silent;
    Dev32IntfImpl intf;
    intf.SetTransport(
        CreateDEV32Net("127.0.0.1", silent.Port(), new netctl_bench::LoopbackSocket(true), "", 0));
    WaitableEvent stop(true, false);
    auto probe = std::async(std::launch::async, [&intf, &stop] {
        const char* err = nullptr;
        return intf.ProbeAlive(&stop, &err) != nullptr;
    });
    ASSERT_TRUE(silent.Receive(5000)) << "the probe did not go out";
    stop.Set();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_FALSE(probe.get());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(10))
        << "the stop waited out the probe";
    EXPECT_FALSE(silent.Receive(0)) << "the probe was sent again after the stop";
}

}  // namespace
