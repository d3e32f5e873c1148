// The device run-time against a simulated field device answering on a scripted line, with the
// injectable clock: identification, data scans into the image, reads and their refusals, writes,
// hold-offs, scan modes and the requests it passes to its port.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "fieldsim/SimDevice.h"
#include "runtime/DevRTImpl.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/DevRTFakes.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/ScriptedOvNet.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kProgram = 0x1122334455667788;

void NoPause(int32_t) {}
constexpr uint8_t kScanSubCommand = 4;

float FloatAt(const Bytes& area, size_t offset) {
    float v;
    std::memcpy(&v, &area[offset], 4);
    return v;
}

PointAddress Block(int32_t index) {
    PointAddress a;
    a.Init("Ctl", "COM1", 5, nullptr);
    a.level = kLevelBlock;
    a.blockNumber = index;
    return a;
}

class DevRTImplTest : public ::testing::Test {
protected:
    void SetUp() override { previousPause_ = SetDeviceRequestPause(NoPause); }
    void TearDown() override {
        device.reset();
        SetDeviceRequestPause(previousPause_);
    }

    // A device at address 5 with the given blocks, and a simulated device behind the line whose
    // scan area has the image's bit and float areas and whose program is `program`.
    void Make(const std::vector<int32_t>& types, int32_t mode = kScanAlways, int64_t program = kProgram) {
        def = rttest::MakeDeviceDef(5, types, mode, kProgram);
        BuildDevice(program);
    }
    void BuildDevice(int64_t program) {
        StatusText error;
        PointAddress comm;
        comm.Init("Ctl", "COM1", -1, nullptr);
        device.reset(dynamic_cast<DevRTImpl*>(CreateDevRT(def.get(), &parent, comm, 77, &error)));
        ASSERT_TRUE(device) << error.text;
        parent.devices = {device.get()};
        auto image = CreateRtDeviceScanBuffer(def.get(), 0, &error);
        fieldsim::DeviceSetup setup;
        setup.address = 5;
        setup.programId = program;
        setup.scanSize = image->size - 4 - image->autoManBytes;
        setup.overrideSize = image->autoManBytes;
        sim = std::make_unique<fieldsim::SimDevice>(setup);
        net.Answer(5, [this](const Bytes& request) -> Bytes {
            if (silent || (silentScans && request.size() > 1 && request[1] == kScanSubCommand)) return {};
            if (request.size() == 4 && request[0] == 0x46 && request[1] == 0x21) return {0x46, 'A'};
            return sim->Answer(request);
        });
    }
    StatusText Read(int32_t index, float* value) {
        uint64_t time = 0;
        return device->ReadBlockValue(Block(index), value, &time);
    }
    // What a value read and a bulk auto/manual read of block 0 answer.
    void ExpectRefusals(std::pair<uint32_t, const char*> read, std::pair<uint32_t, const char*> bulk) {
        float v = 0;
        StatusText s = Read(0, &v);
        EXPECT_EQ(s.code, read.first);
        EXPECT_STREQ(s.text, read.second);
        uint8_t states[kMaxImageBlocks];
        int32_t count = 0;
        s = device->GetBulkAutoMan(Block(0), &count, states);
        EXPECT_EQ(s.code, bulk.first);
        EXPECT_STREQ(s.text, bulk.second);
    }
    size_t SentWithSub(uint8_t sub) {
        size_t n = 0;
        for (const auto& e : net.Sent()) n += e.pdu.size() > 1 && e.pdu[0] == 0x46 && e.pdu[1] == sub ? 1 : 0;
        return n;
    }

    ManualClock clock;
    ScopedActiveClock active{clock};
    RecordingMsgMgr msgs;
    rttest::RecordingDevHistory history;
    rttest::FakeDevRTParent parent;
    rttest::ScriptedOvNet net;
    std::unique_ptr<DeviceDefImpl> def;
    std::unique_ptr<fieldsim::SimDevice> sim;
    std::unique_ptr<DevRTImpl> device;
    bool silent = false;
    bool silentScans = false;  // the device answers its identity, but not its data scan
    DeviceRequestPauseFn previousPause_ = nullptr;
};

TEST_F(DevRTImplTest, AScanFillsTheImageAndHandsTheRecorderOneSample) {
    Make({1, 1, 5, 3});  // AI, AI, AV (NV), DI
    EXPECT_EQ(parent.Calls(),
              (std::vector<std::string>{"AddScanRequests []", "AddMBScans 0", "AddBCScans 0"}));
    EXPECT_EQ(history.Events().front(), "AddDevice Ctl.COM1.5 points 4 address 5");
    EXPECT_EQ(device->RecordSize(), 4u * 12 + 50);

    device->ScanStep(&net);
    EXPECT_TRUE(device->IsIdentified());
    EXPECT_TRUE(device->IsSynced());
    const Bytes area = sim->ScanArea();  // 4 bit bytes, then three floats in block order
    const int32_t di = device->FindBlockIndex("B3"), av = device->FindBlockIndex("B2");
    float v = 0;
    ASSERT_EQ(Read(di, &v).code, 101001u);
    EXPECT_EQ(v, static_cast<float>(area[0] & 1));
    ASSERT_EQ(Read(av, &v).code, 101001u);
    EXPECT_EQ(v, FloatAt(area, 4 + 4 * (av > di ? av - 1 : av)));
    EXPECT_EQ(SentWithSub(34), 1u);  // the auto/manual area of a device type 19 or above

    ASSERT_EQ(history.SampleCount(), 1);
    std::vector<float> sample = history.LastSample();
    ASSERT_EQ(sample.size(), 4u);
    EXPECT_EQ(sample[di], static_cast<float>(area[0] & 1));
    EXPECT_EQ(sample[av], v);
    EXPECT_EQ(history.MostRanksHeldInAddSample(), 0);

    uint8_t live = 0;
    device->IsScanning(&live);
    EXPECT_EQ(live, 1);
}

TEST_F(DevRTImplTest, WritesReachTheDeviceAndTheImage) {
    Make({1, 5});  // AI, AV: floats only, so the simulator's value index is the block index
    device->ScanStep(&net);
    const int32_t ai = device->FindBlockIndex("B0"), av = device->FindBlockIndex("B1");
    ASSERT_EQ(device->WriteBlockValue(&net, Block(av), 42.5f).code, 101001u);
    float v = 0;
    Read(av, &v);
    EXPECT_EQ(v, 42.5f);
    EXPECT_EQ(FloatAt(sim->ScanArea(), 4 * av), 42.5f);

    ASSERT_EQ(device->DoWriteManOverride(&net, Block(av), 1).code, 101001u);
    uint8_t states[2] = {7, 7};
    int32_t count = 0;
    ASSERT_EQ(device->GetBulkAutoMan(Block(0), &count, states).code, 101001u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(states[ai], 7);  // not an NV block
    EXPECT_EQ(states[av], 1);

    PointAddress comm;
    comm.Init("Ctl", "COM1", -1, nullptr);
    EXPECT_EQ(device->WriteBlockValue(&net, comm, 1).code, 101005u);
    StatusText far = device->WriteBlockValue(&net, Block(2), 1);
    EXPECT_EQ(far.code, 101005u);
    EXPECT_TRUE(std::string(far.text).starts_with("Cord(")) << far.text;
    EXPECT_TRUE(std::string(far.text).ends_with(") Block ix(2) not found")) << far.text;
    PointAddress named = Block(-1);
    std::strcpy(named.blockName, "B9");
    EXPECT_STREQ(device->WriteBlockValue(&net, named, 1).text, "Blk(B9) Not Found");
}

TEST_F(DevRTImplTest, ADeviceRunningAnotherProgramIsNeverDataScanned) {
    Make({1, 1}, kScanAlways, kProgram + 1);
    device->ScanStep(&net);
    device->ScanStep(&net);
    EXPECT_EQ(SentWithSub(4), 0u);
    float v = 0;
    StatusText s = Read(0, &v);
    EXPECT_EQ(s.code, 101016u);
    EXPECT_STREQ(s.text, "Device out of sync");
    device->ResetStatus();  // after an upload of this definition's program
    device->ScanStep(&net);
    EXPECT_EQ(SentWithSub(4), 1u);
}

TEST_F(DevRTImplTest, ThreeFailuresHoldTheDeviceOffForAMinute) {
    Make({1, 1});
    device->ScanStep(&net);
    silent = true;
    for (int i = 0; i < 3; ++i) device->ScanStep(&net);
    EXPECT_EQ(device->ErrorCount(), 3);
    float v = 0;
    StatusText s = Read(0, &v);
    EXPECT_EQ(s.code, 101012u);
    EXPECT_STREQ(s.text, "Device encountered many errors, scanning is suspended for 60 seconds");
    device->ScanStep(&net);  // held off: the history data file closes
    EXPECT_EQ(history.Events().back(), "CloseDataFile Ctl.COM1.5");

    silent = false;
    size_t idents = SentWithSub(3);
    clock.Advance(60000);
    device->ScanStep(&net);
    EXPECT_EQ(SentWithSub(3), idents);  // not yet: strictly more than 60 s
    clock.Advance(500);
    device->ScanStep(&net);
    EXPECT_EQ(SentWithSub(3), idents + 1);
    EXPECT_EQ(Read(0, &v).code, 101001u);
}

// The minute runs on the steady count: a wall clock set back does not stretch it, nor does one set
// forward cut it short.
TEST_F(DevRTImplTest, TheHoldOffLastsAMinuteWhicheverWayTheWallClockSteps) {
    for (const int64_t hours : {-2, 10}) {
        SCOPED_TRACE(hours);
        Make({1, 1});
        silent = false;
        device->ScanStep(&net);
        silent = true;
        for (int i = 0; i < 3; ++i) device->ScanStep(&net);
        ASSERT_EQ(device->ErrorCount(), 3);
        silent = false;
        const size_t idents = SentWithSub(3);
        clock.StepWallClock(hours * 3600);
        clock.Advance(59000);
        device->ScanStep(&net);
        EXPECT_EQ(SentWithSub(3), idents) << "the hold-off ended early";
        clock.Advance(1500);
        device->ScanStep(&net);
        EXPECT_EQ(SentWithSub(3), idents + 1) << "the hold-off outlasted its minute";
        float v = 0;
        EXPECT_EQ(Read(0, &v).code, 101001u);
    }
}

TEST_F(DevRTImplTest, AFailedImageScanLeavesTheImageInvalid) {
    Make({1, 1});
    device->ScanStep(&net);
    silent = true;
    device->ScanStep(&net);
    device->ScanStep(&net);
    float v = 0;
    EXPECT_EQ(Read(0, &v).code, 101001u);  // two failures: the last good data stay
    device->ScanStep(&net);
    device->ResetStatus();  // in sync again, but the image of the third failure is invalid
    StatusText s = Read(0, &v);
    EXPECT_EQ(s.code, 101008u);
    EXPECT_STREQ(s.text, "Device data not available");
}

// Between identification and the first good data scan no block has a value: never a 0 that nobody read.
TEST_F(DevRTImplTest, ABlockReadBeforeTheFirstGoodScanIsInvalid) {
    Make({1, 3});  // AI, DI
    silentScans = true;
    device->ScanStep(&net);
    ASSERT_TRUE(device->IsSynced());
    ASSERT_EQ(device->ErrorCount(), 1);
    for (int32_t block : {0, 1}) {
        SCOPED_TRACE(block);
        float v = 0;
        StatusText s = Read(block, &v);
        EXPECT_EQ(s.code, 101008u);
        EXPECT_STREQ(s.text, "Device data not available");
    }
    silentScans = false;
    device->ScanStep(&net);
    float v = 0;
    EXPECT_EQ(Read(0, &v).code, 101001u);
}

// A request the busy line kept back never reached the device: no failure is counted and no scan held off.
TEST_F(DevRTImplTest, ARequestKeptBackByABusyLineChargesNoDevice) {
    Make({1});
    net.lineBusy = 1;
    device->ScanStep(&net);  // the identity
    device->ScanStep(&net);
    net.lineBusy = 1;
    device->ScanStep(&net);  // a data scan
    EXPECT_EQ(device->ErrorCount(), 0);
    const std::vector<std::string> calls = parent.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SuspendAllScans"), 0);
    float v = 0;
    EXPECT_EQ(Read(0, &v).code, 101001u);
}

// A line that keeps the device from being read ages its values as failures would: the third scan
// that read nothing since the last good one leaves the image invalid, yet a busy line charges no
// device and is told once per spell.
TEST_F(DevRTImplTest, ValuesAgeWhileTheLineKeepsTheDeviceFromBeingRead) {
    const struct {
        const char* what;
        std::vector<bool> busy;  // per scan after the good one: kept back (true) or unanswered
    } cases[] = {
        {"a jammed line", {true, true, true}},
        {"a jam, then silence", {true, false, false}},
        {"silence, then a jam", {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make({1});
        const auto keptBackLines = [this] {
            const std::vector<MsgRecord> records = msgs.Records();
            return std::count_if(records.begin(), records.end(), [](const MsgRecord& r) {
                return std::string(r.text).find("not scanned:") != std::string::npos;
            });
        };
        const auto linesBefore = keptBackLines();
        device->ScanStep(&net);
        float v = 0;
        ASSERT_EQ(Read(0, &v).code, 101001u);
        int32_t failures = 0;
        for (size_t i = 0; i < c.busy.size(); ++i) {
            EXPECT_EQ(Read(0, &v).code, 101001u) << "valid after " << i << " unread scans";
            net.lineBusy = c.busy[i] ? 1 : 0;
            silent = !c.busy[i];
            failures += c.busy[i] ? 0 : 1;
            device->ScanStep(&net);
        }
        StatusText s = Read(0, &v);
        EXPECT_EQ(s.code, failures >= kDevRTErrorLimit ? 101012u : 101008u) << s.text;
        EXPECT_EQ(device->ErrorCount(), failures);
        const std::vector<std::string> calls = parent.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "SuspendAllScans"), 0);
        const bool keptBack = std::count(c.busy.begin(), c.busy.end(), true) > 0;
        EXPECT_EQ(keptBackLines() - linesBefore, keptBack ? 1 : 0);
        silent = false;
        net.lineBusy = 0;
        device->ScanStep(&net);
        EXPECT_EQ(Read(0, &v).code, 101001u) << "read again";
    }
}

TEST_F(DevRTImplTest, ScanModeOffStopsScanningAndRefusesReads) {
    Make({1, 5});
    device->ScanStep(&net);
    parent.ClearCalls();
    device->SetScanMode(kScanOff);
    EXPECT_EQ(parent.Calls(),
              (std::vector<std::string>{"RemoveScanRequests []", "RemoveMBScans 0", "RemoveBCScans 0"}));
    ExpectRefusals({101012, "Device scan mode is set to OFF, scanning is prohibited"},
                   {101005, "Device scan mode is set to OFF, scanning is prohibited"});
}

TEST_F(DevRTImplTest, ANeverIdentifiedDeviceHasNoData) {
    Make({1}, kScanOff);
    ExpectRefusals({101008, "Device-data not available"}, {101008, "Device data not available"});
    float v = 0;
    PointAddress named = Block(-1);
    std::strcpy(named.blockName, "Nope");
    EXPECT_EQ(device->ReadBlockValue(named, &v, nullptr).code, 101006u);
}

TEST_F(DevRTImplTest, AReadStartsAnOnRequestDeviceForTenSeconds) {
    Make({1}, kScanOnRequest);
    EXPECT_TRUE(parent.Calls().empty());
    float v = 0;
    EXPECT_EQ(Read(0, &v).code, 101008u);  // scanning now, not yet identified
    EXPECT_EQ(parent.Calls().size(), 3u);
    device->ScanStep(&net);
    EXPECT_EQ(Read(0, &v).code, 101001u);
    clock.Advance(10500);
    device->ScanStep(&net);
    EXPECT_EQ(parent.Calls().back(), "RemoveBCScans 0");
}

TEST_F(DevRTImplTest, RegistersMapToBlocksWithScaleAndFloatHalves) {
    def = rttest::MakeDeviceDef(5, {1, 5, 5}, kScanAlways, kProgram);
    BlockHandle b;
    def->BlockAt(&b, 1);
    b->reg = 10;
    b->regMode = 1;  // a float over registers 10 and 11
    def->BlockAt(&b, 2);
    b->reg = 20;
    b->valueFormat.formatIndex = 1;  // scale 10
    BuildDevice(kProgram);
    device->ScanStep(&net);

    size_t sets = SentWithSub(5);
    EXPECT_EQ(device->SetRegValue(&net, 10, 0x0000).code, 101001u);  // low half: kept
    EXPECT_EQ(SentWithSub(5), sets);
    EXPECT_EQ(device->SetRegValue(&net, 11, 0x4228).code, 101001u);  // high half: 42.0 goes out once
    EXPECT_EQ(SentWithSub(5), sets + 1);
    float v = 0;
    Read(1, &v);
    EXPECT_EQ(v, 42.0f);
    uint16_t reg = 0;
    ASSERT_EQ(device->GetRegValue(11, &reg).code, 101001u);
    EXPECT_EQ(reg, 0x4228);

    ASSERT_EQ(device->SetRegValue(&net, 20, static_cast<uint16_t>(-123)).code, 101001u);
    Read(2, &v);
    EXPECT_FLOAT_EQ(v, -12.3f);
    ASSERT_EQ(device->GetRegValue(20, &reg).code, 101001u);
    EXPECT_EQ(static_cast<int16_t>(reg), -123);

    StatusText s = device->GetRegValue(21, &reg);  // 20 is a one-register block
    EXPECT_EQ(s.code, 101005u);
    EXPECT_STREQ(s.text, "No block with Reg No.(21) found");
}

TEST_F(DevRTImplTest, ARequestThatCannotBeSentSuspendsThePort) {
    Make({1});
    net.notSent = 1;
    device->ScanStep(&net);
    EXPECT_EQ(parent.Calls().back(), "SuspendAllScans");
    EXPECT_EQ(device->ErrorCount(), 3);
    EXPECT_EQ(msgs.Count("SuspendScanning - Dev(05)", 11), 1);
}

TEST_F(DevRTImplTest, ADeviceThatReadsAnotherKeepsItScannedWhileItScans) {
    Make({1});  // device 5, always scanned
    auto readerDef = rttest::MakeDeviceDef(6, {1}, kScanOnRequest, kProgram);
    rttest::AddRemoteRead(readerDef.get(), 5, "COM1");
    rttest::AddRemoteRead(readerDef.get(), 7, "COM1", 40001);  // a plain Modbus register
    device->SetScanMode(kScanOnRequest);
    EXPECT_FALSE(device->GetScanState().scanning);

    PointAddress comm;
    comm.Init("Ctl", "COM1", -1, nullptr);
    readerDef->SetModeQuiet(kScanAlways);
    std::unique_ptr<DevRT> reader(CreateDevRT(readerDef.get(), &parent, comm, 77, nullptr));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetMBScanKeys().size(), 1u);
    EXPECT_EQ(reader->GetMBScanKeys().begin()->function, 3);
    EXPECT_TRUE(device->GetScanState().scanning);
    EXPECT_EQ(device->GetScanState().requests.at(0).requester, DevRTRequesterId(reader.get()));
    reader.reset();
    EXPECT_FALSE(device->GetScanState().scanning);
}

TEST(DevRTImplCap, ADefinitionWithMoreBlocksThanTheImageIsRefused) {
    auto def = rttest::MakeDeviceDef(5, std::vector<int32_t>(300, 1));
    rttest::FakeDevRTParent parent;
    StatusText error;
    EXPECT_EQ(CreateDevRT(def.get(), &parent, PointAddress(), 0, &error), nullptr);
    EXPECT_EQ(error.code, 101005u);
    EXPECT_TRUE(parent.Calls().empty());
}

}  // namespace
