// Stray replies through a network controller on an enciphered link: a device that answers after the
// client gave up, a controller that uses its whole line wait, a damaged datagram before the good
// one, a reply naming another device. Every request gets its own device's answer or a clear
// failure, never another request's answer.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/NetCtlBench.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::Bench;
using netctl_bench::Fault;
using netctl_bench::FieldFault;

constexpr uint32_t kDone = 101001;

fieldsim::SimOptions Devices(std::initializer_list<uint8_t> addresses) {
    fieldsim::SimOptions options;
    for (uint8_t address : addresses) {
        fieldsim::DeviceSetup device;
        device.address = address;
        device.serialNumber = 1111u * address;
        options.devices.push_back(device);
    }
    return options;
}

struct StrayCase {
    const char* name;
    std::function<void(fieldsim::NetCtlSim&)> disturb;
    // The first request and what it must give: empty for its own answer, else a text its failure holds.
    int32_t firstAddress;
    int32_t firstTimeoutMs;
    const char* firstFailure;
};
void PrintTo(const StrayCase& c, std::ostream* out) {
    *out << c.name;
}

class ESP32ovNetStrayReplies : public ::testing::TestWithParam<StrayCase> {};

TEST_P(ESP32ovNetStrayReplies, EveryRequestGetsItsOwnDevicesAnswer) {
    const StrayCase& c = GetParam();
    Bench bench("s3cret", "s3cret", false, Devices({1, 3, 4}));
    ESP32ovNetImpl net(&bench.intf);
    c.disturb(*bench.sim);

    const uint8_t ident[] = {0x46, 3};
    std::unique_ptr<MBResult> first(net.Transact(c.firstAddress, ident, 2, 1, c.firstTimeoutMs));
    if (*c.firstFailure == 0) {
        ASSERT_EQ(first->Status(), kMBComplete) << first->ErrorText();
        EXPECT_EQ(first->UnitId(), c.firstAddress);
    } else {
        EXPECT_NE(first->Status(), kMBComplete);
        EXPECT_NE(std::string(first->ErrorText()).find(c.firstFailure), std::string::npos)
            << first->ErrorText();
    }
    for (int32_t address : {3, 4, 3}) {
        DevIdent identity;
        const StatusText status = IdentScan(&net, address, &identity);
        ASSERT_EQ(status.code, kDone) << "device " << address << ": " << status.text;
        EXPECT_EQ(identity.serialNumber, 1111u * static_cast<uint32_t>(address))
            << "device " << address << " was credited with another device's identity";
    }
}

INSTANTIATE_TEST_SUITE_P(
    NetworkController, ESP32ovNetStrayReplies,
    ::testing::Values(
        // The client waits 2000 ms for a request that tells the controller 500 ms.
        StrayCase{"DeviceAnswersAfterTheClientGaveUp",
                  [](fieldsim::NetCtlSim& sim) {
                      sim.SetFieldFault(1, FieldFault(fieldsim::FaultKind::kDelay, 2600, 1));
                  },
                  1, 0, "BlocksDoMbTransaction:Timeout"},
        StrayCase{"ReplyNamesAnotherDevice",
                  [](fieldsim::NetCtlSim& sim) {
                      sim.SetFieldFault(1, FieldFault(fieldsim::FaultKind::kWrongAddress, 0, 1));
                  },
                  1, 0, "BlocksDoMbTransaction:Timeout"},
        StrayCase{"ControllerUsesItsWholeLineWait",
                  [](fieldsim::NetCtlSim& sim) { sim.SetFault(Fault(NetCtlFault::kFullLineWait)); }, 2, 1500,
                  "RspErr(MB Timeout)"},
        StrayCase{"DamagedDatagramBeforeTheGoodOne",
                  [](fieldsim::NetCtlSim& sim) { sim.SetFault(Fault(NetCtlFault::kDamagedFirst, "", 1)); }, 1,
                  0, ""}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

// Only the echoed time word tells a late reply of the same device and function from the answer.
TEST(ESP32ovNet, ALateReplyOfTheSameDeviceIsNotTakenForItsNextRequest) {
    Bench bench("s3cret", "s3cret", false, Devices({3}));
    ESP32ovNetImpl net(&bench.intf);
    bench.sim->SetFieldFault(3, FieldFault(fieldsim::FaultKind::kDelay, 2600, 1));
    const uint8_t readOne[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    std::unique_ptr<MBResult> late(net.Transact(3, readOne, 5, 1, 0));
    EXPECT_EQ(late->Status(), kMBTimeout) << late->ErrorText();
    const uint8_t readTwo[] = {0x03, 0x00, 0x0C, 0x00, 0x02};
    std::unique_ptr<MBResult> next(net.Transact(3, readTwo, 5, 1, 0));
    ASSERT_EQ(next->Status(), kMBComplete) << next->ErrorText();
    EXPECT_EQ(std::vector<uint8_t>(next->Pdu(), next->Pdu() + next->PduLength()),
              (std::vector<uint8_t>{3, 4, 0, 2, 0, 2}));
}

// The controller's reply is judged as every transport's is: a read whose data falls short of its byte
// count is no answer; the next request gets its own.
TEST(ESP32ovNet, AReplyThatDoesNotFitTheRequestIsNoAnswer) {
    Bench bench("s3cret", "s3cret", false, Devices({3}));
    ESP32ovNetImpl net(&bench.intf);
    const std::vector<uint8_t> readOne = {0x03, 0x00, 0x0C, 0x00, 0x01};
    const struct {
        const char* what;
        fieldsim::FaultKind fault;
        int param;
        const std::vector<uint8_t>& request;
    } cases[] = {
        {"read whose data is cut", fieldsim::FaultKind::kShortData, 1, readOne},
        {"read whose data is gone", fieldsim::FaultKind::kShortData, 0, readOne},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bench.sim->SetFieldFault(3, FieldFault(c.fault, c.param, 1));
        std::unique_ptr<MBResult> misfit(
            net.Transact(3, c.request.data(), static_cast<int32_t>(c.request.size()), 1, 0));
        EXPECT_EQ(misfit->Status(), kMBBadFrame) << misfit->ErrorText();
        EXPECT_NE(std::string(misfit->ErrorText()).find("does not answer the request"), std::string::npos)
            << misfit->ErrorText();
        std::unique_ptr<MBResult> next(net.Transact(3, readOne.data(), 5, 1, 0));
        ASSERT_EQ(next->Status(), kMBComplete) << next->ErrorText();
        EXPECT_EQ(next->PduLength(), 4);
    }
}

}  // namespace

namespace {

// Anyone on the path can make a plain reply: under a password it answers nothing, and the time-out
// says what came instead. The wait is seconds long: the plain reply comes at once, and only a machine
// that holds the simulator back that long ends the wait before it.
TEST(Dev32Commands, APlainReplyOnAnEncipheredLinkIsRefused) {
    Bench bench("s3cret", "s3cret");
    bench.sim->SetFault(Fault(NetCtlFault::kPlainReply, "", 1));
    const char* err = nullptr;
    EXPECT_FALSE(bench.intf.SendCmdAck(dev32::kResetDevice, 3000, &err));
    EXPECT_STREQ(err,
                 "RESET_DEVICE:Timeout; what came could not be read (Response Frame Error:a plain reply on a "
                 "link with a password): check the password");
    EXPECT_TRUE(bench.intf.SendCmdAck(dev32::kResetDevice, 2000, &err)) << err;
}

// The controller echoes the request's time word: an old enciphered reply sent again names an earlier
// request and answers nothing.
TEST(Dev32Commands, AnOldEncipheredReplySentAgainIsNotTheAnswer) {
    Bench bench("s3cret", "s3cret");
    auto served = std::make_shared<uint8_t>(0);
    bench.sim->SetHandler(dev32::kGetCloudName,
                          [served](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                              reply->command = request.command + dev32::kDataReply;
                              reply->payload = {static_cast<uint8_t>('0' + ++*served), 0};
                              return true;
                          });
    const char* err = nullptr;
    ASSERT_TRUE(bench.intf.SendCmdGetReply(dev32::kGetCloudName, 2000, &err)) << err;
    EXPECT_EQ(bench.intf.Reply().Payload()[0], '1');
    bench.sim->SetFault(Fault(NetCtlFault::kReplayPrevious, "", 1));
    ASSERT_TRUE(bench.intf.SendCmdGetReply(dev32::kGetCloudName, 2000, &err)) << err;
    EXPECT_EQ(bench.intf.Reply().Payload()[0], '2') << "the replayed first reply was taken";
}

}  // namespace
