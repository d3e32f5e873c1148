// A physical comm port against fieldsim on a pty, around its construction and reconfiguration: the
// BC phase sending an internal-device value, scan requests between devices of one port made in
// either order, the line rebuilt when the port settings change, and the BC value read from the
// controller's simulated internal device.

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "project_model/ValueBlocks.h"
#include "tests/runtime/sim/SimHome.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/FakeCommRT.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

using porttest::CountRequests;
using porttest::RunCycles;

// An internal device whose block "Setpoint" holds 1.5.
class InternalSetpoint : public rttest::FakeCommRT {
public:
    explicit InternalSetpoint(CommDef* channel) : FakeCommRT(channel, kCommInternal, nullptr) {}
    StatusText* GetV(StatusText* out, PointAddress cord, float* value, uint64_t* time) override {
        if (std::strcmp(cord.blockName, "Setpoint") != 0) {
            out->Set(kRTDeviceNotFound, "Block(%s) not found", cord.blockName);
            return out;
        }
        *value = 1.5f;
        *time = 1;
        *out = RTDone();
        return out;
    }
};

class PortsWithInternalDevice : public porttest::RecordingPortMaker {
public:
    using RecordingPortMaker::RecordingPortMaker;
    CommRT* MakeInternal(CommDef* channel, DeviceDef*, RTdata*, PointAddress, double) override {
        return new InternalSetpoint(channel);
    }
};

std::unique_ptr<fieldsim::FieldSim> StartSim(const std::vector<fieldsim::DeviceSetup>& devices) {
    fieldsim::SimOptions options;
    options.devices = devices;
    std::string error;
    auto sim = fieldsim::StartPtyFieldSim(options, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// Frames on the line addressed to `address` with function 70 and sub-command `sub`.
std::vector<std::vector<uint8_t>> FramesTo(const fieldsim::FieldSim& sim, int address, uint8_t sub) {
    std::vector<std::vector<uint8_t>> frames;
    for (const fieldsim::TranscriptEntry& e : sim.Transcript())
        if (e.direction == fieldsim::TranscriptEntry::kReceived && e.bytes.size() >= 3 &&
            e.bytes[0] == address && e.bytes[1] == fieldsim::kFunctionDevice && e.bytes[2] == sub)
            frames.push_back(e.bytes);
    return frames;
}

class CommPortLifecycle : public ::testing::Test {
protected:
    void Sync(ControllerDef* def) {
        if (!rt) rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def, nullptr).code, kRTDone);
        ASSERT_FALSE(maker.ports.empty());
        port = maker.ports.back();
    }

    rttest::Watchdog watchdog{120, "comm port lifecycle against fieldsim"};
    WaitersClock clock;
    ScopedActiveClock useClock{clock};
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    PortsWithInternalDevice maker{&clock};
    std::unique_ptr<ControllerRTLocalImpl> rt;
    CommRTDev* port = nullptr;
};

TEST_F(CommPortLifecycle, AnInternalValueBoundByTwoDevicesGoesOutOncePerCycleToTheOwnAddress) {
    std::vector<fieldsim::DeviceSetup> devices = {porttest::SimDevice(3), porttest::SimDevice(5)};
    for (auto& d : devices) d.scanSize = 16;  // the three blocks and the remote one
    auto sim = StartSim(devices);
    ASSERT_TRUE(sim);
    // The default controller: its internal channel (device 247, the controller's own address) first.
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {3, 5}, 2000, kScanAlways,
                               [](DeviceDefImpl* d) { rttest::AddInternalRead(d, "Setpoint", 0x0102); });
    def->CompareAndSetStamp(-1, 0x1111);
    Sync(def.get());
    // The simulator notes a frame once the line falls quiet after it: wait for each cycle's frame.
    auto sentFrames = [&] { return FramesTo(*sim, 247, fieldsim::kSubValueWrite).size(); };
    ASSERT_TRUE(RunCycles(clock, port, 1));
    ASSERT_TRUE(EventuallyTrue([&] { return sentFrames() == 1; }, 5000));
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 3));
    ASSERT_TRUE(EventuallyTrue([&] { return sentFrames() >= 3; }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // and no more come

    const auto frames = FramesTo(*sim, 247, fieldsim::kSubValueWrite);
    ASSERT_EQ(frames.size(), 3u);
    const std::vector<uint8_t> expected = {247, 0x46, 0x0D, 0x01, 0x02, 0x00, 0x00, 0xC0, 0x3F};
    EXPECT_EQ(std::vector<uint8_t>(frames[0].begin(), frames[0].begin() + 9), expected);
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 3);  // scanning goes on beside it
}

// The same binding served by the simulated internal device: the value set on its block is what
// goes out, and the read never fails.
TEST(CommPortWithInternalDevice, TheInternalDevicesBlockValueGoesOutToTheOwnAddress) {
    rttest::Watchdog watchdog{120, "BC scan from the simulated internal device"};
    ScopedSimHome home;  // the internal device's data file
    WaitersClock clock;
    ScopedActiveClock useClock{clock};
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    RecordingMsgMgr messages;
    porttest::RecordingPortMaker maker{&clock};
    maker.withInternal = true;

    fieldsim::DeviceSetup field = porttest::SimDevice(5);
    field.scanSize = 16;  // the three blocks and the remote one
    auto sim = StartSim({field});
    ASSERT_TRUE(sim);
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    DeviceDef* internal = def->CommAt(def->IndexOfComm(kInternalCommChannel))->DeviceAt(0);
    ASSERT_NE(internal, nullptr);
    internal->AddBlock(BlockHandle(new AVFncBlkDef("Setpoint")));
    porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {5}, porttest::kPeerReplyTimeoutMs,
                               kScanAlways,
                               [](DeviceDefImpl* d) { rttest::AddInternalRead(d, "Setpoint", 0x0102); });
    def->CompareAndSetStamp(-1, 0x1111);
    ControllerRTLocalImpl rt(&maker);
    ASSERT_EQ(rt.SyncDef(def.get(), nullptr).code, kRTDone);
    ASSERT_TRUE(rt.HasInternalDevice());
    ASSERT_EQ(maker.ports.size(), 1u);

    PointAddress setpoint;
    setpoint.Clear();
    setpoint.Init("Ctl", kInternalCommChannel, internal->GetAddress(), "Setpoint");
    setpoint.level = kLevelBlock;
    setpoint.stamps[1] = -1;
    ASSERT_EQ(rt.DevSetV(setpoint, 19.25f).code, kRTDone);
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, maker.ports[0], 2));
    const int own = internal->GetAddress();
    ASSERT_TRUE(
        EventuallyTrue([&] { return FramesTo(*sim, own, fieldsim::kSubValueWrite).size() >= 2; }, 5000));
    // 19.25 = 0x419A0000, least significant byte first.
    const std::vector<uint8_t> expected = {
        static_cast<uint8_t>(own), 0x46, 0x0D, 0x01, 0x02, 0x00, 0x00, 0x9A, 0x41};
    for (const auto& frame : FramesTo(*sim, own, fieldsim::kSubValueWrite))
        EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 9), expected);
    for (const MsgRecord& r : messages.Records())
        EXPECT_EQ(std::string(r.text).find("BCScan"), std::string::npos) << r.text;
}

TEST_F(CommPortLifecycle, AScanRequestOfADeviceMadeEarlierReachesOneMadeLater) {
    auto sim = StartSim({porttest::SimDevice(3), porttest::SimDevice(5)});
    ASSERT_TRUE(sim);
    auto def = porttest::MakeControllerDef();
    // Device 3 is made first and reads a block of device 5, which is scanned only on request.
    CommDef* comm = porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {3},
                                               porttest::kPeerReplyTimeoutMs, kScanAlways,
                                               [](DeviceDefImpl* d) { rttest::AddRemoteRead(d, 5, "COM1"); });
    auto five = rttest::MakeDeviceDef(5, {1, 5, 1}, kScanOnRequest, porttest::kProgramId);
    comm->InsertDevice(DeviceHandle(five.release()), -1);
    def->CompareAndSetStamp(-1, 0x1111);
    Sync(def.get());
    ASSERT_TRUE(RunCycles(clock, port, 2));
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_EQ(CountRequests(*sim, 5, porttest::ScanSubCommands()), 2);
}

TEST_F(CommPortLifecycle, NewPortSettingsRebuildTheLineAndScanningGoesOnThere) {
    auto lineA = StartSim({porttest::SimDevice(3)});
    auto lineB = StartSim({porttest::SimDevice(3)});
    ASSERT_TRUE(lineA && lineB);
    auto first = porttest::MakeControllerDef();
    porttest::AddSerialChannel(first.get(), "COM1", lineA->SlavePath(), {3}, porttest::kPeerReplyTimeoutMs);
    first->CompareAndSetStamp(-1, 0x1111);
    Sync(first.get());
    ASSERT_TRUE(RunCycles(clock, port, 2));
    RTIds scratch;
    const RTIds before = *port->GetIds(&scratch);

    // The same line with another reply time-out: the old descriptor closes before the new one opens.
    auto second = porttest::MakeControllerDef();
    porttest::AddSerialChannel(second.get(), "COM1", lineA->SlavePath(), {3}, 300);
    second->CompareAndSetStamp(-1, 0x2222);
    Sync(second.get());
    ASSERT_EQ(maker.ports.size(), 1u);  // the port stays; its line is rebuilt
    EXPECT_NE(port->GetIds(&scratch)->first, before.first);
    lineA->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_EQ(CountRequests(*lineA, 3, porttest::ScanSubCommands()), 2);

    auto third = porttest::MakeControllerDef();
    porttest::AddSerialChannel(third.get(), "COM1", lineB->SlavePath(), {3}, 300);
    third->CompareAndSetStamp(-1, 0x3333);
    Sync(third.get());
    lineA->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_GE(CountRequests(*lineB, 3, porttest::ScanSubCommands()), 1);
    EXPECT_TRUE(lineA->Transcript().empty());
    float value = 0;
    EXPECT_EQ(rt->DevGetV(porttest::BlockCord(third.get(), "COM1", 3, 0), &value).code, kRTDone);
}

// A channel behind a Modbus TCP gateway scans its devices like a serial one, and a value set through
// the controller reaches the device behind the gateway.
TEST_F(CommPortLifecycle, AGatewayChannelScansAndWritesDevicesBehindTheGateway) {
    fieldsim::SimOptions options;
    options.devices = {porttest::SimDevice(3), porttest::SimDevice(5)};
    std::string error;
    auto gateway = fieldsim::StartTcpFieldSim(options, 0, &error);
    ASSERT_TRUE(gateway) << error;
    const float values[3] = {21.5f, 4.0f, -3.25f};
    std::vector<uint8_t> area(sizeof values);
    std::memcpy(area.data(), values, sizeof values);
    gateway->WithDevice(5, [&](fieldsim::SimDevice& d) { d.SetScanArea(area); });

    auto def = porttest::MakeControllerDef();
    CommHandle comm(new CommDefImpl(kPortMBGateway, 1, "GW1"));
    MBGatewayDef* settings = comm->GetPortDef()->GetMBGateway();
    settings->SetHost("127.0.0.1");
    settings->SetPort(gateway->Port());
    for (int32_t address : {3, 5})
        comm->InsertDevice(
            DeviceHandle(
                rttest::MakeDeviceDef(address, {1, 5, 1}, kScanAlways, porttest::kProgramId).release()),
            -1);
    def->AddComm(comm, -1);
    def->CompareAndSetStamp(-1, 0x1111);
    Sync(def.get());
    ASSERT_TRUE(RunCycles(clock, port, 2));

    float value = 0;  // from the scan image the gateway passed on
    ASSERT_EQ(rt->DevGetV(porttest::BlockCord(def.get(), "GW1", 5, 2), &value).code, kRTDone);
    EXPECT_EQ(value, -3.25f);
    ASSERT_EQ(rt->DevGetV(porttest::BlockCord(def.get(), "GW1", 3, 0), &value).code, kRTDone);
    ASSERT_EQ(rt->DevSetV(porttest::BlockCord(def.get(), "GW1", 5, 1), 19.25f).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 2));
    std::vector<uint8_t> now;
    gateway->WithDevice(5, [&](fieldsim::SimDevice& d) { now = d.ScanArea(); });
    float written = 0;
    std::memcpy(&written, &now[4], 4);
    EXPECT_EQ(written, 19.25f);
}

// A serial line that goes away (its pty closes, as an unplugged adapter's device does) and comes back
// under the same name (the link the channel names now leads to a new pty) is opened again by name
// and carries requests again, without a restart. Real time: the requests wait for real replies.
TEST(CommPortLine, ALineThatGoesAwayAndComesBackUnderItsNameIsUsedAgain) {
    rttest::Watchdog watchdog(120, "a serial line unplugged and plugged back");
    rttest::ScopedNullRecorder recorder;
    // A channel keeps at most 31 characters of its port's name: the link lives in a short folder of
    // its own, wherever TMPDIR points.
    char pattern[] = "/tmp/replugXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path link = folder / "line";
    auto pointLinkAt = [&](const std::string& target) {
        const std::filesystem::path fresh = folder / "line.new";
        std::filesystem::remove(fresh);
        std::filesystem::create_symlink(target, fresh);
        std::filesystem::rename(fresh, link);  // atomic, as udev replaces a by-id link
    };
    auto lineA = StartSim({porttest::SimDevice(3)});
    ASSERT_TRUE(lineA);
    pointLinkAt(lineA->SlavePath());
    auto def = porttest::MakeControllerDef();
    porttest::AddSerialChannel(def.get(), "COM1", link.string(), {3}, porttest::kPeerReplyTimeoutMs);
    def->CompareAndSetStamp(-1, 0x1111);
    porttest::RecordingPortMaker maker;
    ControllerRTLocalImpl rt(&maker);
    ASSERT_EQ(rt.SyncDef(def.get(), nullptr).code, kRTDone);
    auto identify = [&] {
        DevIdent ident;
        return rt.CommScanIdent(rttest::Cord(def.get(), "COM1"), 3, &ident);
    };
    auto answersWithin = [&](int tries) {
        for (int i = 0; i < tries; ++i)
            if (identify().code == kRTDone) return true;
        return false;
    };
    ASSERT_TRUE(answersWithin(20)) << identify().text;

    // Unplugged: the descriptor the port holds is dead, and the name goes with the line, as udev takes
    // a by-id link away with its device. A link left naming the closed pty would lead the port, opening
    // by name again, to whichever pty the kernel numbers so next: another test's, on a busy machine.
    // The name goes first, so that no reopen between the two finds it.
    std::filesystem::remove(link);
    lineA.reset();
    const StatusText gone = identify();
    EXPECT_NE(gone.code, kRTDone) << gone.text;

    auto lineB = StartSim({porttest::SimDevice(3)});
    ASSERT_TRUE(lineB);
    pointLinkAt(lineB->SlavePath());
    EXPECT_TRUE(answersWithin(20)) << identify().text;
    EXPECT_GE(CountRequests(*lineB, 3, {fieldsim::kSubIdent}), 1);
    EXPECT_EQ(rt.Reset().code, kRTDone);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace
