// Background program upload and firmware flash of a local controller's serial port against fieldsim
// on a pty: pages per cycle, progress, the device back in sync, the boot loader's flash, and the
// failure and cancel paths with what their monitors hear.

#include <gmock/gmock.h>

#include <atomic>
#include <memory>
#include <thread>

#include "image_builders/HwProg.h"
#include "runtime/DeviceFlashMgr.h"
#include "tests/support/runtime/FieldSimPortTest.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "tests/support/runtime/RecordedErasePauses.h"
#include "tests/support/runtime/RecordingProgress.h"

namespace {

using porttest::CountRequests;
using porttest::RunCycles;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testrec::FirmwareImage;

constexpr int64_t kOldProgramId = 0x3C;
constexpr int32_t kPic18 = 20;
constexpr int32_t kDravik = 21;
constexpr uint8_t kPic18Firmware = 28;
constexpr int64_t kDefinedProgramId = 0x0A0B0C0D11223344;

// A PIC18 device at firmware 28 that runs another program than the controller's definition.
fieldsim::DeviceSetup Pic18Device(uint8_t address, uint8_t reportedType = kPic18) {
    fieldsim::DeviceSetup setup = porttest::SimDevice(address);
    setup.programId = kOldProgramId;
    setup.preConfig = {reportedType, 0, 0, 0, kPic18Firmware};
    return setup;
}

fieldsim::Fault Fault(const char* text) {
    fieldsim::Fault fault;
    std::string error;
    EXPECT_TRUE(fieldsim::ParseFault(text, &fault, &error)) << error;
    return fault;
}

// Writes down every report and asks the controller about another device from inside each progress
// report, as a dialog that refreshes its device list would.
class CallingBackProgress : public rttest::RecordingProgress {
public:
    void Progress(int32_t done, int32_t total) override {
        if (rt) {
            DevIdent ident;
            callbackCodes.push_back(rt->CommScanIdent(comm, otherAddress, &ident).code);
        }
        RecordingProgress::Progress(done, total);
    }
    ControllerRTLocalImpl* rt = nullptr;
    PointAddress comm;
    int32_t otherAddress = 0;
    std::vector<uint32_t> callbackCodes;
};

class CommPortJobs : public porttest::FieldSimPortTest {
protected:
    CommPortJobs() : FieldSimPortTest(150, "background upload and flash against fieldsim") {}
    // A flash job of the controller takes the recorded erase pause: the controller ends before it goes.
    ~CommPortJobs() override { rt.reset(); }

    void Start(std::vector<fieldsim::DeviceSetup> devices, int avBlocks = 60,
               uint32_t replyTimeoutMs = porttest::kPeerReplyTimeoutMs) {
        fieldsim::SimOptions options;
        options.devices = std::move(devices);
        // Each device's scan area has its definition's layout: the analog values, then an auto/manual
        // bit for each of them.
        for (fieldsim::DeviceSetup& d : options.devices) {
            d.scanSize = avBlocks * 4;
            d.overrideSize = (avBlocks + 31) / 32 * 4;
        }
        StartController(options, {}, replyTimeoutMs, [&](CommDef* comm) {
            for (const fieldsim::DeviceSetup& d : options.devices) {
                std::unique_ptr<DeviceDefImpl> device =
                    rttest::MakeDeviceDef(d.address, std::vector<int32_t>(static_cast<size_t>(avBlocks), 5),
                                          kScanAlways, kDefinedProgramId, kPic18);
                comm->InsertDevice(DeviceHandle(device.release()), -1);
            }
        });
        if (HasFatalFailure()) return;
        ASSERT_TRUE(RunCycles(clock, port, 1));  // identified: out of sync with the definition
    }

    std::unique_ptr<ovHwProg> Program(int32_t address) {
        CommDef* comm = def->CommAt(def->IndexOfComm("COM1"));
        std::string error;
        std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj",
                                                     comm->DeviceAt(comm->IndexOfDeviceByAddress(address)),
                                                     kPic18Firmware, nullptr, &error));
        EXPECT_TRUE(image) << error;
        return image;
    }

    PointAddress DeviceCord(int32_t address) { return rttest::Cord(def.get(), "COM1", address); }
    int PagesTo(int address) { return CountRequests(*sim, address, {fieldsim::kSubProgramPage}); }
    int FlashWritesTo(int address) {
        int n = 0;
        for (const fieldsim::TranscriptEntry& e : sim->Transcript())
            n += e.direction == fieldsim::TranscriptEntry::kReceived && e.bytes.size() > 2 &&
                 e.bytes[0] == address && e.bytes[1] == 16;
        return n;
    }
    // Runs cycles until the monitor heard the job's end (a done or an error), at most `cycles`.
    bool RunUntilEnded(rttest::RecordingProgress& monitor, int cycles = 12) {
        auto ended = [&monitor] {
            const auto reports = monitor.Reports();
            return !reports.empty() && reports.back().rfind("progress", 0) != 0;
        };
        for (int i = 0; i < cycles && !ended(); ++i)
            if (!RunCycles(clock, port, 1)) return false;
        return ended();
    }
    static std::vector<std::string> Progress(int from, int to, int total) {
        std::vector<std::string> lines;
        for (int i = from; i <= to; ++i)
            lines.push_back("progress " + std::to_string(i) + "/" + std::to_string(total));
        return lines;
    }

    // The erase pause is written down instead of slept: the line's time-outs run on the manual clock.
    rttest::RecordedErasePauses erasePauses;
};

TEST_F(CommPortJobs, UploadSendsTwentyPagesPerCycleAndLeavesTheDeviceInSync) {
    fieldsim::DeviceSetup neighbour = Pic18Device(5);
    neighbour.programId = kDefinedProgramId;
    // No device here is silent: a long reply time-out keeps a slow answer on a loaded machine from
    // timing out a page or a call-back, whose late reply would then hold the line busy.
    Start({Pic18Device(3), neighbour}, 60, 5000);
    std::unique_ptr<ovHwProg> image = Program(3);
    ASSERT_TRUE(image);
    const int pages = (image->Size() + 63) / 64;
    ASSERT_GT(pages, 20);
    ASSERT_LT(pages, 40);
    float value = 0;
    ASSERT_NE(rt->DevGetV(porttest::BlockCord(def.get(), "COM1", 3, 0), &value).code, kRTDone);

    CallingBackProgress monitor;
    monitor.rt = rt.get();
    monitor.comm = rttest::Cord(def.get(), "COM1");
    monitor.otherAddress = 5;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &monitor, image.get()).code, kRTDone);
    rttest::RecordingProgress other;
    StatusText refused = rt->DevInitUpload(DeviceCord(5), &other, image.get());
    EXPECT_EQ(refused.code, kRTJobRunning);
    EXPECT_STREQ(refused.text, "Device upload already in progress.");
    const std::vector<uint8_t> firmware = porttest::FirmwareRecord(FirmwareImage(300));
    refused = rt->DevInitFlash(DeviceCord(5), &other, firmware.data(), static_cast<int32_t>(firmware.size()));
    EXPECT_EQ(refused.code, kRTJobRunning);
    EXPECT_STREQ(refused.text, "Device flashing already in progress.");

    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 1));
    EXPECT_EQ(PagesTo(3), 20);
    EXPECT_EQ(monitor.Reports(), Progress(1, 20, pages));
    // The device being uploaded is left alone; its neighbour is still scanned.
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 0);
    EXPECT_GT(CountRequests(*sim, 5, porttest::ScanSubCommands()), 0);

    ASSERT_TRUE(RunCycles(clock, port, 1));
    EXPECT_EQ(PagesTo(3), pages);
    std::vector<std::string> expected = Progress(1, pages, pages);
    expected.push_back("done");
    EXPECT_EQ(monitor.Reports(), expected);
    // Every call back into the controller returned (a loaded line may time one out).
    EXPECT_EQ(monitor.callbackCodes.size(), static_cast<size_t>(pages));
    EXPECT_EQ(other.Reports(), std::vector<std::string>{});
    ASSERT_TRUE(sim->WithDevice(3, [&](fieldsim::SimDevice& d) {
        EXPECT_EQ(d.ProgramImage(), std::vector<uint8_t>(image->Data(), image->Data() + image->Size()));
        EXPECT_EQ(d.ProgramsReceived(), 1);
    }));

    // Back in sync without a new identification: the next cycle scans its values.
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 1));
    EXPECT_EQ(CountRequests(*sim, 3, {fieldsim::kSubIdent}), 0);
    EXPECT_EQ(rt->DevGetV(porttest::BlockCord(def.get(), "COM1", 3, 0), &value).code, kRTDone);
    DevIdent ident;
    ASSERT_EQ(rt->CommScanIdent(rttest::Cord(def.get(), "COM1"), 3, &ident).code, kRTDone);
    EXPECT_EQ(ident.programId, image->ProgramId());
}

struct UploadFailure {
    const char* name;
    uint8_t reportedType;
    const char* fault;  // set on the device once it has been identified; empty for none
    int progressReports;
    int pagesOnWire;
    const char* errorText;
};

void PrintTo(const UploadFailure& c, std::ostream* out) {
    *out << c.name;
}

class UploadFailures : public CommPortJobs, public ::testing::WithParamInterface<UploadFailure> {};

TEST_P(UploadFailures, EndWithOneErrorAndNoDone) {
    const UploadFailure& c = GetParam();
    Start({Pic18Device(3, c.reportedType)});
    if (*c.fault) sim->SetFault(3, Fault(c.fault));
    std::unique_ptr<ovHwProg> image = Program(3);
    const int pages = (image->Size() + 63) / 64;
    sim->ClearTranscript();
    rttest::RecordingProgress monitor;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &monitor, image.get()).code, kRTDone);
    ASSERT_TRUE(RunUntilEnded(monitor));
    ASSERT_TRUE(RunCycles(clock, port, 1));  // nothing more is heard after the end

    std::vector<std::string> reports = monitor.Reports();
    ASSERT_EQ(reports.size(), static_cast<size_t>(c.progressReports) + 1);
    EXPECT_EQ(std::vector<std::string>(reports.begin(), reports.end() - 1),
              Progress(1, c.progressReports, pages));
    EXPECT_THAT(reports.back(), HasSubstr(c.errorText));
    EXPECT_THAT(reports.back(),
                HasSubstr(" " + std::to_string(c.progressReports) + "/" + std::to_string(pages)));
    EXPECT_EQ(PagesTo(3), c.pagesOnWire);
    // The port is free again.
    rttest::RecordingProgress next;
    sim->ClearFaults();
    EXPECT_EQ(rt->DevInitUpload(DeviceCord(3), &next, image.get()).code, kRTDone);
    rt.reset();  // the job ends before its monitor goes
    EXPECT_THAT(next.Reports().back(),
                HasSubstr("Comm(COM1) stopped: the program upload to Dev(3) ended after page 0"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UploadFailures,
    ::testing::Values(
        UploadFailure{
            "WrongFamily", kDravik, "", 0, 0,
            "Program for PIC18 devices (hardware type 20) not compatible with device 3, a Dravik device "
            "(type 21): no page was sent. Dev(3) was not uploaded and keeps its program."},
        UploadFailure{"PreConfigSilent", kPic18, "silent@10", 0, 0, "Getting Device Preconfig"},
        UploadFailure{
            "SilentMidUpload", kPic18, "silent@6+5", 5, 6,
            "Sending Program Page 6 of 21: Dev(3) now holds an incomplete program: upload it again."},
        UploadFailure{"PageRefused", kPic18, "notaccepted@6+2", 2, 3, "Sending Program Page 3 of 21"},
        UploadFailure{"FinishUnconfirmed", kPic18, "shortdata=10@3", 21, 21,
                      "after the last page: Dev(3) did not confirm its new program."}),
    [](const ::testing::TestParamInfo<UploadFailure>& info) { return info.param.name; });

TEST_F(CommPortJobs, CancelTellsTheMonitorAndACancelWithoutAJobIsDropped) {
    Start({Pic18Device(3)});
    std::unique_ptr<ovHwProg> image = Program(3);
    const int pages = (image->Size() + 63) / 64;
    // Nothing runs: the cancel must not stop the next job.
    EXPECT_EQ(rt->CancelFlash(DeviceCord(3)).code, kRTDone);
    rttest::RecordingProgress first;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &first, image.get()).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 1));
    ASSERT_EQ(first.Reports(), Progress(1, 20, pages));
    EXPECT_EQ(rt->CancelFlash(DeviceCord(3)).code, kRTDone);
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 1));
    EXPECT_EQ(PagesTo(3), 0);
    std::vector<std::string> expected = Progress(1, 20, pages);
    expected.push_back("error Program upload to Dev(3) cancelled after page 20 of " + std::to_string(pages) +
                       ": the device now holds an incomplete program: upload it again. 20/" +
                       std::to_string(pages));
    EXPECT_EQ(first.Reports(), expected);

    // A new upload runs to its end.
    rttest::RecordingProgress second;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &second, image.get()).code, kRTDone);
    ASSERT_TRUE(RunUntilEnded(second));
    EXPECT_EQ(second.Reports().back(), "done");
}

TEST_F(CommPortJobs, StoppingThePortEndsTheJobWithAnError) {
    Start({Pic18Device(3)});
    std::unique_ptr<ovHwProg> image = Program(3);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &monitor, image.get()).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 1));
    ASSERT_TRUE(port->StopScanning());
    EXPECT_THAT(monitor.Reports().back(),
                HasSubstr("Comm(COM1) stopped: the program upload to Dev(3) ended after page 20"));
}

TEST_F(CommPortJobs, FlashWritesTheFirmwareThroughTheBootLoader) {
    Start({Pic18Device(3)});
    const std::vector<uint8_t> firmware = FirmwareImage(300);  // 3 pages of 128 bytes, the last one short
    const std::vector<uint8_t> record = porttest::FirmwareRecord(firmware);
    rttest::RecordingProgress monitor;
    sim->ClearTranscript();
    ASSERT_EQ(
        rt->DevInitFlash(DeviceCord(3), &monitor, record.data(), static_cast<int32_t>(record.size())).code,
        kRTDone);
    rttest::RecordingProgress other;
    StatusText refused = rt->DevInitUpload(DeviceCord(3), &other, Program(3).get());
    EXPECT_EQ(refused.code, kRTJobRunning);
    EXPECT_STREQ(refused.text, "Device upload already in progress.");

    ASSERT_TRUE(RunUntilEnded(monitor));
    EXPECT_THAT(monitor.Reports(), ElementsAre("progress 1/3", "progress 2/3", "progress 3/3", "done"));
    EXPECT_EQ(CountRequests(*sim, 3, {fieldsim::kSubIspMode}), 1);
    EXPECT_EQ(erasePauses.Taken(), std::vector<uint32_t>{3000});
    EXPECT_EQ(FlashWritesTo(3), 3);
    ASSERT_TRUE(sim->WithDevice(3, [&](fieldsim::SimDevice& d) {
        ASSERT_GE(d.Flash().size(), firmware.size());
        EXPECT_EQ(std::vector<uint8_t>(d.Flash().begin(), d.Flash().begin() + 300), firmware);
        EXPECT_EQ(d.FlashesFinished(), 1);
    }));
}

struct FlashFailure {
    const char* name;
    const char* fault;
    std::vector<std::string> progress;
    const char* errorText;  // empty: the flash ends with done
    int pageWrites;
};

void PrintTo(const FlashFailure& c, std::ostream* out) {
    *out << c.name;
}

class FlashFailures : public CommPortJobs, public ::testing::WithParamInterface<FlashFailure> {};

// Requests of a 3-page flash: 1 programming mode, 2 erase, 3-5 pages, 6 finish.
TEST_P(FlashFailures, RetryOrEndAsTheBlockAllows) {
    const FlashFailure& c = GetParam();
    Start({Pic18Device(3)});
    sim->SetFault(3, Fault(c.fault));
    const std::vector<uint8_t> record = porttest::FirmwareRecord(FirmwareImage(300));
    rttest::RecordingProgress monitor;
    sim->ClearTranscript();
    ASSERT_EQ(
        rt->DevInitFlash(DeviceCord(3), &monitor, record.data(), static_cast<int32_t>(record.size())).code,
        kRTDone);
    ASSERT_TRUE(RunUntilEnded(monitor));
    std::vector<std::string> reports = monitor.Reports();
    ASSERT_FALSE(reports.empty());
    const std::string last = reports.back();
    reports.pop_back();
    EXPECT_EQ(reports, c.progress);
    if (*c.errorText)
        EXPECT_THAT(last, HasSubstr(c.errorText));
    else
        EXPECT_EQ(last, "done");
    EXPECT_EQ(FlashWritesTo(3), c.pageWrites);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashFailures,
    ::testing::Values(
        FlashFailure{"SilentDevice",
                     "silent",
                     {},
                     "did not enter programming or was not erased; it keeps its firmware.",
                     0},
        FlashFailure{
            "PageFailsTwiceThenTakes", "silent*2+3", {"progress 1/3", "progress 2/3", "progress 3/3"}, "", 5},
        FlashFailure{"FinishFailsFiveTimes",
                     "silent+5",
                     {"progress 1/3", "progress 2/3", "progress 3/3"},
                     "finishing the firmware flash of Dev(3) failed 5 times",
                     3}),
    [](const ::testing::TestParamInfo<FlashFailure>& info) { return info.param.name; });

// While the device clears its flash (3 s on the clock), the scanner holds no lock: a request to
// another device of the line is answered at once, and a stop ends the pause instead of waiting it out.
TEST_F(CommPortJobs, TheErasePauseHoldsNoLockAndAStopEndsIt) {
    fieldsim::DeviceSetup neighbour = Pic18Device(5);
    neighbour.programId = kDefinedProgramId;
    Start({Pic18Device(3), neighbour});
    const FlashErasePauseFn recorded = SetFlashErasePause(nullptr);  // the scanner's own wait
    const std::vector<uint8_t> record = porttest::FirmwareRecord(FirmwareImage(300));
    rttest::RecordingProgress monitor;
    ASSERT_EQ(
        rt->DevInitFlash(DeviceCord(3), &monitor, record.data(), static_cast<int32_t>(record.size())).code,
        kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 1));  // the cycle ends with the erase; the clock stands still
    bool inBootLoader = false;
    sim->WithDevice(3, [&](fieldsim::SimDevice& d) { inBootLoader = d.InIsp(); });
    ASSERT_TRUE(inBootLoader);

    std::atomic<uint32_t> answer{0};
    std::thread request([&] {
        DevIdent ident;
        answer = rt->CommScanIdent(rttest::Cord(def.get(), "COM1"), 5, &ident).code;
    });
    // The clock stands still: a request or a stop that waited for the erase pause would wait for good,
    // and is let go after a wait that only a hang outlasts.
    constexpr uint32_t kOnlyAHangMs = 20000;
    const bool answered = EventuallyTrue([&] { return answer.load() != 0; }, kOnlyAHangMs);
    if (!answered) clock.Advance(kFlashErasePauseMs);  // lets the held request go
    request.join();
    EXPECT_TRUE(answered) << "the request waited for the erase pause";
    EXPECT_EQ(answer.load(), static_cast<uint32_t>(kRTDone));

    std::atomic<bool> gone{false};
    std::thread stopper([&] {
        rt.reset();
        gone = true;
    });
    const bool stopped = EventuallyTrue([&] { return gone.load(); }, kOnlyAHangMs);
    if (!stopped) clock.Advance(kFlashErasePauseMs);
    stopper.join();
    EXPECT_TRUE(stopped) << "the stop waited for the erase pause";
    SetFlashErasePause(recorded);
}

TEST_F(CommPortJobs, FlashRefusesARecordThatIsNotWholeValidFirmware) {
    Start({Pic18Device(3)});
    std::vector<uint8_t> shortRecord = porttest::FirmwareRecord(FirmwareImage(300));
    shortRecord.resize(shortRecord.size() - 300);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {"another record", porttest::FirmwareRecord(FirmwareImage(300), 1, 5002),
         "Firmware for Dev(3) refused: not a firmware image record (5001, version 100) (record 5002 version "
         "100): "
         "nothing was flashed."},
        {"another version", porttest::FirmwareRecord(FirmwareImage(300), 1, 5001, 101),
         "Firmware for Dev(3) refused: not a firmware image record (5001, version 100) (record 5001 version "
         "101): "
         "nothing was flashed."},
        {"not valid", porttest::FirmwareRecord(FirmwareImage(300), 0),
         "Firmware fw.hex for Dev(3) is marked not valid: nothing was flashed."},
        {"no firmware", porttest::FirmwareRecord({}),
         "Firmware fw.hex for Dev(3) holds no bytes: nothing was flashed."},
        {"cut short", shortRecord, "holds no whole record"},
    };
    sim->ClearTranscript();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rttest::RecordingProgress monitor;
        StatusText result =
            rt->DevInitFlash(DeviceCord(3), &monitor, c.bytes.data(), static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(result.code, kRTNotFound);
        EXPECT_THAT(result.text, HasSubstr(c.text));
        ASSERT_TRUE(RunCycles(clock, port, 1));
        EXPECT_EQ(monitor.Reports(), std::vector<std::string>{});
    }
    EXPECT_EQ(CountRequests(*sim, 3, {fieldsim::kSubIspMode}), 0);
    EXPECT_EQ(FlashWritesTo(3), 0);
}

}  // namespace

namespace {

TEST_F(CommPortJobs, NewPortSettingsWaitUntilTheUploadHasEnded) {
    Start({Pic18Device(3)});
    std::unique_ptr<ovHwProg> image = Program(3);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(rt->DevInitUpload(DeviceCord(3), &monitor, image.get()).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 1));
    ASSERT_EQ(monitor.Reports().size(), 20u);

    CommDef* comm = def->CommAt(def->IndexOfComm("COM1"));
    comm->GetPortDef()->GetSerial()->SetBaud(57600);
    comm->Modified();
    RTIds before;
    port->GetIds(&before);
    ASSERT_EQ(rt->CommSyncDef(rttest::Cord(def.get(), "COM1"), comm, nullptr).code, kRTDone);
    ASSERT_EQ(maker.ports.size(), 1u);
    RTIds held;
    EXPECT_EQ(port->GetIds(&held)->first, before.first);  // the line in use stays

    // Nothing but the job reaches the device until its end.
    sim->ClearTranscript();
    ASSERT_TRUE(RunUntilEnded(monitor));
    EXPECT_EQ(monitor.Reports().back(), "done");
    EXPECT_EQ(CountRequests(*sim, 3, {fieldsim::kSubIdent}), 1);  // the finishing identification
    EXPECT_EQ(CountRequests(*sim, 3, porttest::ScanSubCommands()), 0);

    ASSERT_EQ(rt->CommSyncDef(rttest::Cord(def.get(), "COM1"), comm, nullptr).code, kRTDone);
    EXPECT_EQ(port->GetIds(&held)->first, static_cast<uint64_t>(comm->GetStamps().portStamp));
    EXPECT_NE(held.first, before.first);
}

}  // namespace
