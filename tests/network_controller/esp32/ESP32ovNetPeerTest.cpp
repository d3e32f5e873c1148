// Modbus to field devices behind the network-controller simulator.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device_access/StoppableNet.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "network_controller/esp32/Dev32GuardCounts.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "tests/network_controller/esp32/NetCtlBench.h"

namespace {

using netctl_bench::kReadTwoRegisters;

using fieldsim::NetCtlFault;
using netctl_bench::Bench;
using netctl_bench::Fault;

fieldsim::SimOptions OneDeviceAt(uint8_t address) {
    fieldsim::SimOptions options;
    fieldsim::DeviceSetup device;
    device.address = address;
    options.devices.push_back(device);
    return options;
}

TEST(ESP32ovNet, ReadsRegistersOfADeviceBehindTheController) {
    Bench bench("", "", false, OneDeviceAt(5));
    ESP32ovNetImpl net(&bench.intf);
    std::unique_ptr<MBResult> result(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 300));
    ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(result->UnitId(), 5);
    EXPECT_EQ(result->TransactionId(), 1);
    ASSERT_EQ(result->PduLength(), 6);
    EXPECT_EQ(result->FrameLength(), 6);
    EXPECT_EQ(std::vector<uint8_t>(result->Pdu(), result->Pdu() + 6),
              (std::vector<uint8_t>{3, 4, 0, 2, 0, 2}));

    // A device the controller cannot reach is the controller's error reply.
    std::unique_ptr<MBResult> absent(net.Transact(9, kReadTwoRegisters.data(), 5, 1, 300));
    EXPECT_EQ(absent->Status(), kMBError);
    EXPECT_STREQ(absent->ErrorText(), "BlocksDoMbTransaction:RspErr(MB Timeout)");
}

TEST(ESP32ovNet, SilentControllerIsATimeOutOfItsOwn) {
    Bench bench("", "", false, OneDeviceAt(5));
    bench.sim->SetFault(Fault(NetCtlFault::kSilent));
    ESP32ovNetImpl net(&bench.intf);
    std::unique_ptr<MBResult> result(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 100));
    EXPECT_EQ(result->Status(), kMBTimeout);
    EXPECT_STREQ(result->ErrorText(), "BlocksDoMbTransaction:Timeout");
}

TEST(ESP32ovNet, TellsTheControllerItsWaitAndRefusesOversizedReplies) {
    Bench bench;
    std::atomic<uint32_t> toldMs{0};
    bench.sim->SetHandler(dev32::kBlocksDoMbTransaction,
                          [&toldMs](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                              toldMs = request.payload[12] | request.payload[13] << 8;
                              // A record whose PDU length claims 300 bytes.
                              reply->command = request.command + dev32::kDataReply;
                              reply->payload = request.payload;
                              reply->payload[21] = 0x2C;
                              reply->payload[22] = 0x01;
                              return true;
                          });
    ESP32ovNetImpl net(&bench.intf);
    std::unique_ptr<MBResult> result(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 1500));
    EXPECT_EQ(toldMs.load(), 2000u);
    EXPECT_EQ(result->Status(), kMBError);
    EXPECT_STREQ(result->ErrorText(), "BlocksDoMbTransaction:reply PDU longer than 256 bytes");

    std::unique_ptr<MBResult> refused(net.Transact(300, kReadTwoRegisters.data(), 5, 1, 100));
    EXPECT_EQ(refused->Status(), kMBNotSent);
}

// A device that is absent answers "MB Timeout" at every cycle once the controller's wait passed: each of
// its requests costs that answer and nothing more, as a device answering at the same time does: it asks
// the controller once, waits for no answer owed and holds no reply. (Their times are measured by
// bench_network_controller.)
TEST(ESP32ovNet, AnAbsentDeviceCostsWhatADeviceAnsweringAsLateCosts) {
    constexpr int kCycles = 4;
    const auto cycles = [](bool absent) {
        Bench bench("", "", false, OneDeviceAt(5));
        if (absent)
            bench.sim->SetFault(Fault(NetCtlFault::kFullLineWait));
        else
            bench.sim->SetFieldFault(5, netctl_bench::FieldFault(fieldsim::FaultKind::kDelay, 600));
        ESP32ovNetImpl net(&bench.intf);
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            std::unique_ptr<MBResult> result(
                net.Transact(absent ? 9 : 5, kReadTwoRegisters.data(), 5, 1, 100));
            EXPECT_EQ(result->Status(), absent ? kMBError : kMBComplete) << result->ErrorText();
        }
        return std::make_pair(bench.intf.GuardCounts(), bench.sim->Commands().size());
    };
    const auto [controlCounts, controlRequests] = cycles(false);
    const auto [absentCounts, absentRequests] = cycles(true);
    EXPECT_EQ(absentRequests, controlRequests);
    EXPECT_EQ(absentCounts.requestsSent, kCycles);
    EXPECT_EQ(absentCounts.owedWaits, 0);
    EXPECT_EQ(absentCounts.earlyHolds + absentCounts.copyHolds + absentCounts.briefHolds +
                  absentCounts.lateAnswerHolds + absentCounts.wholeWaitHolds,
              0);
    EXPECT_EQ(controlCounts.requestsSent, kCycles);
    EXPECT_EQ(controlCounts.owedWaits, 0);
}

// After no reply came in our wait the device may still answer (2600 ms after the request here, 600 ms
// after we gave up): its next request waits for that answer before it goes out, and is not sent at all
// when the job was stopped. The wait is counted where the transport makes it.
TEST(ESP32ovNet, TheNextRequestAfterATimeOutWaitsOutItsLateAnswerUnlessStopped) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "not stopped");
        Bench bench("", "", false, OneDeviceAt(5));
        bench.sim->SetFieldFault(5, netctl_bench::FieldFault(fieldsim::FaultKind::kDelay, 2600, 1));
        ESP32ovNetImpl net(&bench.intf);
        std::unique_ptr<MBResult> late(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 100));
        ASSERT_STREQ(late->ErrorText(), "BlocksDoMbTransaction:Timeout");
        EXPECT_EQ(bench.intf.GuardCounts().owedWaits, 0);
        const size_t sent = bench.sim->Commands().size();
        WaitableEvent jobStop(true, stop);
        RequestStopScope scope(&jobStop);
        std::unique_ptr<MBResult> again(net.Transact(5, kReadTwoRegisters.data(), 5, 1, 100));
        EXPECT_EQ(bench.intf.GuardCounts().owedWaits, 1);
        if (stop) {
            EXPECT_EQ(again->Status(), kMBNotSent) << again->ErrorText();
            EXPECT_EQ(bench.sim->Commands().size(), sent) << "sent after the stop";
        } else {
            EXPECT_EQ(again->Status(), kMBComplete) << again->ErrorText();
            EXPECT_EQ(bench.sim->Commands().size(), sent + 1);
        }
    }
}

}  // namespace
