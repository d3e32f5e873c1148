// A local controller's physical comm port against fieldsim on a pty: its scanner cycle, values read
// and written through the controller, identification, reset, clock, repeated addresses and a device
// that falls silent and comes back.

#include <atomic>
#include <cstring>

#include "device_access/DeviceProtocol.h"
#include "tests/support/runtime/FieldSimPortTest.h"
#include "transports/modbus/MBResult.h"

namespace {

using porttest::BlockCord;
using porttest::CountRequests;
using porttest::RunCycles;

class CommPortPeer : public porttest::FieldSimPortTest {
protected:
    CommPortPeer() : FieldSimPortTest(120, "comm port against fieldsim") {}

    void Start(const std::vector<uint8_t>& simAddresses, const std::vector<int32_t>& defAddresses) {
        fieldsim::SimOptions options;
        for (uint8_t address : simAddresses) options.devices.push_back(porttest::SimDevice(address));
        StartController(options, defAddresses);
    }

    float ScanAreaFloat(int address, int index) {
        std::vector<uint8_t> area;
        sim->WithDevice(address, [&](fieldsim::SimDevice& d) { area = d.ScanArea(); });
        float v = 0;
        std::memcpy(&v, &area[4 * static_cast<size_t>(index)], 4);
        return v;
    }
};

TEST_F(CommPortPeer, ScansEachDeviceOncePerCycleAndServesValuesThroughTheController) {
    Start({3, 5}, {3, 5});
    ASSERT_TRUE(RunCycles(clock, port, 1));  // identification and the first scan
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 3));
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 3);
    EXPECT_EQ(CountRequests(*sim, 5, porttest::ScanSubCommands()), 3);
    EXPECT_EQ(CountRequests(*sim, 5, {fieldsim::kSubIdent}), 0);  // identified once
    EXPECT_EQ(port->Phase(), 1);

    float value = 0;
    ASSERT_EQ(rt->DevGetV(BlockCord(def.get(), "COM1", 5, 0), &value).code, kRTDone);
    EXPECT_EQ(value, ScanAreaFloat(5, 0));
    ASSERT_EQ(rt->DevSetV(BlockCord(def.get(), "COM1", 5, 1), 19.25f).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 1));
    ASSERT_EQ(rt->DevGetV(BlockCord(def.get(), "COM1", 5, 1), &value).code, kRTDone);
    EXPECT_EQ(value, 19.25f);  // read back from the device by the scanner

    // A cord that names no device, one for a device the port does not have, a stale device stamp.
    StatusText result = rt->DevGetV(rttest::Cord(def.get(), "COM1"), &value);
    EXPECT_EQ(result.code, kRTNotFound);
    EXPECT_STREQ(result.text, "Cord(Ctl.COM1) doesn't specifiy a Device node");
    result = rt->DevGetV(BlockCord(def.get(), "COM1", 9, 0), &value);
    EXPECT_EQ(result.code, kRTDeviceNotSynced);
    EXPECT_STREQ(result.text, "Device node(Ctl.COM1.DevAddr(9)) not found");
    PointAddress stale = BlockCord(def.get(), "COM1", 5, 0);
    stale.stamps[1] = 12345;
    EXPECT_STREQ(rt->DevGetV(stale, &value).text, "Device node(Ctl.COM1.DevAddr(5)) not synced");
}

TEST_F(CommPortPeer, IdentifiesResetsAndReadsTheClockThroughPortRequests) {
    Start({5, 7}, {5});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    PointAddress comm = rttest::Cord(def.get(), "COM1");
    DevIdent ident;
    ASSERT_EQ(rt->CommScanIdent(comm, 5, &ident).code, kRTDone);
    EXPECT_EQ(ident.serialNumber, 100005u);
    EXPECT_EQ(ident.programId, porttest::kProgramId);
    EXPECT_EQ(ident.scanning, 1);  // scanned, in sync, no errors
    DevIdent other;
    ASSERT_EQ(rt->CommScanIdent(comm, 7, &other).code, kRTDone);  // on the line, not in the definition
    EXPECT_EQ(other.serialNumber, 100007u);
    EXPECT_EQ(other.scanning, 0);

    ASSERT_EQ(rt->CommSendReset(comm, 7).code, kRTDone);
    int resets = -1;
    sim->WithDevice(7, [&](fieldsim::SimDevice& d) { resets = d.ResetCount(); });
    EXPECT_EQ(resets, 1);

    SYSTEMTIME time{};
    EXPECT_EQ(rt->DevReadRTC(BlockCord(def.get(), "COM1", 5, -1), &time).code, kRTDone);
    EXPECT_GE(time.wMonth, 1);

    const uint8_t readRegisters[] = {3, 0, 0, 0, 1};
    MBResult* reply = nullptr;
    ASSERT_EQ(rt->CommMBTransaction(comm, 5, readRegisters, 5, &reply, 1).code, kRTDone);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Status(), kMBComplete);
    delete reply;
}

// The cord names the device to move and the argument is the address it is to take (the
// device takes it at its next reset).
TEST_F(CommPortPeer, ChangeAddressMovesTheDeviceTheCordNamesToTheNewAddress) {
    Start({5, 7}, {5});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    const StatusText refused = rt->DevChangeAddress(BlockCord(def.get(), "COM1", 7, -1), 248);
    EXPECT_EQ(refused.code, kRTNotFound);
    ASSERT_STREQ(refused.text, "The new address 248 is not a number from 1 to 247: nothing was sent");

    const PointAddress comm = rttest::Cord(def.get(), "COM1");
    ASSERT_EQ(rt->DevChangeAddress(BlockCord(def.get(), "COM1", 7, -1), 9).code, kRTDone);
    ASSERT_EQ(rt->CommSendReset(comm, 7).code, kRTDone);
    DevIdent moved;
    ASSERT_EQ(rt->CommScanIdent(comm, 9, &moved).code, kRTDone);
    EXPECT_EQ(moved.serialNumber, 100007u);
}

std::atomic<int> g_pausesOf20Ms{0};

// A raw Modbus request rests on the line as the device requests do, through the one installable pause
// (on the active clock unless a test installs another), never a sleep that a stop cannot see.
TEST_F(CommPortPeer, ARawModbusRequestPausesThroughTheInstalledPause) {
    Start({5}, {5});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    const DeviceRequestPauseFn previous =
        SetDeviceRequestPause([](int32_t ms) { g_pausesOf20Ms += ms == 20; });
    const uint8_t readRegisters[] = {3, 0, 0, 0, 1};
    MBResult* reply = nullptr;
    const StatusText result =
        rt->CommMBTransaction(rttest::Cord(def.get(), "COM1"), 5, readRegisters, 5, &reply, 1);
    SetDeviceRequestPause(previous);
    ASSERT_EQ(result.code, kRTDone);
    delete reply;
    EXPECT_EQ(g_pausesOf20Ms.load(), 1);
}

TEST_F(CommPortPeer, RepeatedAddressesStillEndThePassWithEachDeviceVisitedOnce) {
    Start({3, 5}, {3, 3, 5});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 4);  // two devices, two cycles
    EXPECT_EQ(CountRequests(*sim, 5, porttest::ScanSubCommands()), 2);
}

TEST_F(CommPortPeer, ASilentDeviceIsHeldOffAndScannedAgainWhenItAnswers) {
    Start({3, 5}, {3, 5});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    fieldsim::Fault silent;
    silent.kind = fieldsim::FaultKind::kSilent;
    sim->SetFault(5, silent);
    ASSERT_TRUE(RunCycles(clock, port, 4));  // three failures start the hold-off
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 3));
    EXPECT_EQ(
        CountRequests(*sim, 5, porttest::ScanSubCommands()) + CountRequests(*sim, 5, {fieldsim::kSubIdent}),
        0);
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 3);  // its neighbour goes on

    sim->ClearFaults();
    clock.Advance(61000);  // past the hold-off; the cycles themselves are paced by the clock too
    ASSERT_TRUE(RunCycles(clock, port, 2));
    float value = 0;
    EXPECT_EQ(rt->DevGetV(BlockCord(def.get(), "COM1", 5, 0), &value).code, kRTDone);
    EXPECT_GT(CountRequests(*sim, 5, porttest::ScanSubCommands()), 0);
}

TEST_F(CommPortPeer, StopsAtOnceAndIsNotRestarted) {
    Start({3}, {3});
    ASSERT_TRUE(RunCycles(clock, port, 1));
    EXPECT_TRUE(port->StopScanning());
    EXPECT_TRUE(port->StopScanning());  // acknowledged already
    const int64_t cycles = port->CompletedCycles();
    clock.Advance(5000);
    EXPECT_EQ(port->CompletedCycles(), cycles);
}

}  // namespace
