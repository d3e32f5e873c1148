// The child devices behind an ESP32 controller: every device request and both background jobs through
// the network-controller simulator on loopback, which hands the Modbus requests to its simulated devices.

#include <gmock/gmock.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image_builders/HwProg.h"
#include "network_controller/esp32/ESP32ovNetImpl.h"
#include "network_controller/esp32/ESPChildDevsImpl.h"
#include "project_model/PointDefList.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/NetCtlJobs.h"
#include "tests/support/records/FirmwareRecord.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/RecordedErasePauses.h"
#include "tests/support/runtime/RecordingProgress.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

using netctl_bench::Bench;
using netctl_bench::FieldFault;
using netctl_jobs::Bytes;
using netctl_jobs::DevicesAt;
using netctl_jobs::JobEnded;
using netctl_jobs::PlainImage;
using netctl_jobs::Reports;
using netctl_jobs::UploadReports;
using testrec::FirmwareImage;
using testrec::FirmwareRecord;

// The bench simulates a device at 5 by default and none at 9, so a request to 9 ends in the
// controller's own "MB Timeout" error reply.
constexpr int32_t kDevice = 5;
constexpr int32_t kAbsent = 9;

// A null part leaves that level of the path unnamed, as the fixture does for requests that take
// the device address as a separate argument.
PointNamePath Path(const char* controller, const char* comm, const char* device) {
    PointNamePath path;
    path.Set(controller, comm, device, nullptr);
    return path;
}

// A program compiled for a PIC18 device, as a user's project would give it.
std::unique_ptr<HwProgBuf> CompiledProgram() {
    std::unique_ptr<DeviceDefImpl> device =
        rttest::MakeDeviceDef(kDevice, std::vector<int32_t>(12, 5), 1, 0x0A0B0C0D11223344, 20);
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so a failed build is only noted
    // here and a null image may go back. The caller has to check it before use.
    std::unique_ptr<HwProgBuf> image(CreateHwProg("Plant.prj", device.get(), 28, nullptr, &error));
    EXPECT_TRUE(image) << error;
    return image;
}

// Members are built top down and destroyed bottom up, and this order matters: devs points to net
// and net points into bench, so each must go before what it uses.
class ChildDevs : public ::testing::Test {
protected:
    // The default argument lets the test framework build the fixture without arguments, while a
    // derived fixture can pass a longer list of devices.
    explicit ChildDevs(std::vector<uint8_t> addresses = {kDevice})
        : bench("", "", false, DevicesAt(std::move(addresses))) {}

    // Runs the check on the simulated device and fails if the simulator reports no success for
    // that address. A failed ASSERT in here or in the check leaves only that function: the calling
    // test goes on.
    template <typename Check>
    void OnDevice(int32_t address, Check check) {
        ASSERT_TRUE(bench.sim->WithDevice(address, [&](fieldsim::SimDevice& d) { check(d); }));
    }

    // Declared first, so it is destroyed last and still stands guard while devs, net and bench are
    // torn down.
    rttest::Watchdog watchdog{120, "child devices behind a network controller"};
    Bench bench;
    ESP32ovNetImpl net{&bench.intf};
    // Held by pointer so that a test can destroy it early, while net and the simulator stay alive
    // to be questioned afterwards.
    std::unique_ptr<ESPChildDevsImpl> devs = std::make_unique<ESPChildDevsImpl>(&net);
    const char* error = nullptr;
    const PointNamePath comm = Path("ESP1", "RS485", nullptr);
};

TEST_F(ChildDevs, DeviceRequestsReachTheDeviceBehindTheController) {
    DevIdent ident;
    ASSERT_TRUE(devs->IdentScan(comm, kDevice, &ident, &error)) << error;
    // The simulated serial number is built from the address, 700005 for device 5, so an answer
    // from another device would show.
    EXPECT_EQ(ident.serialNumber, 700000u + kDevice);
    EXPECT_STREQ(ident.programName, "SIMPROG");

    ASSERT_TRUE(devs->DeviceReset(comm, kDevice, &error)) << error;
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.ResetCount(), 1); });

    // A Tuesday, which SYSTEMTIME counts as day 2 because Sunday is 0. Only the date, hour and
    // minute are compared after reading back.
    SYSTEMTIME written{};
    written.wYear = 2026;
    written.wMonth = 7;
    written.wDay = 14;
    written.wDayOfWeek = 2;
    written.wHour = 9;
    written.wMinute = 41;
    written.wSecond = 5;
    ASSERT_TRUE(devs->WriteRTC(kDevice, written, &error)) << error;
    SYSTEMTIME read{};
    ASSERT_TRUE(devs->ReadRTC(kDevice, &read, &error)) << error;
    // The year comes back as two digits: 2026 was written and 26 is read, so a caller must not
    // take wYear as a full year.
    EXPECT_EQ(read.wYear, 26);
    EXPECT_EQ(read.wMonth, 7);
    EXPECT_EQ(read.wDay, 14);
    EXPECT_EQ(read.wHour, 9);
    EXPECT_EQ(read.wMinute, 41);

    // Fill the area with a non-zero pattern first; otherwise zeros after ClearNV would prove
    // nothing. The area must also keep its length of 40 bytes.
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { d.SetScanArea(std::vector<uint8_t>(40, 0x5A)); });
    ASSERT_TRUE(devs->ClearNV(kDevice, &error)) << error;
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.ScanArea(), std::vector<uint8_t>(40, 0)); });

    uint8_t record[kChildPreconfigSize];
    // With 0xEE in every byte beforehand, the zeros expected at the end of the record must have
    // been written by GetPreconfig and cannot be bytes it left alone.
    std::memset(record, 0xEE, sizeof record);
    ASSERT_TRUE(devs->GetPreconfig(kDevice, record, &error)) << error;
    // Version 12, second byte 3, type 0x47, then the reply's bytes from its sixth on, zero past its end.
    EXPECT_THAT(record, ::testing::ElementsAre(12, 3, 0x47, 0xA1, 0xA2, 0, 0, 0, 0, 0, 0, 0));

    ASSERT_TRUE(devs->SetValue(kDevice, 4, 1.5f, &error)) << error;
    // The device holds the float's IEEE 754 bits. For 1.5 the sign is 0, the exponent 127 and the
    // top fraction bit set, which gives 0x3FC00000.
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.BlockValues().at(4), 0x3FC00000u); });

    // Modbus function 3, start register 0x000C, count 1. The expected reply is function 3, two
    // data bytes, and the register value 2, high byte first.
    const uint8_t readRegister12[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    MBResult* raw = nullptr;
    ASSERT_TRUE(devs->MBTransaction(comm, kDevice, readRegister12, 5, &raw, 1, &error));
    // The caller owns the result handed out through the raw pointer. The call returning true does
    // not settle the outcome, so the status is checked separately.
    std::unique_ptr<MBResult> result(raw);
    ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(std::vector<uint8_t>(result->Pdu(), result->Pdu() + result->PduLength()),
              (std::vector<uint8_t>{3, 2, 0, 2}));
}

// Two devices share the line here, so a change that reached the wrong one can be seen.
class ChildAddressChange : public ChildDevs {
protected:
    ChildAddressChange() : ChildDevs({kDevice, 12}) {}
};

TEST_F(ChildAddressChange, GoesToTheDeviceThePathNamesAndRefusesOtherTexts) {
    // Here the device comes from the path's text "12" and not from a number. Device 12 must hold
    // 33 as its pending address, while device 5 keeps -1, meaning no change is pending.
    ASSERT_TRUE(devs->ChangeAddress(Path("ESP1", "RS485", "12"), 33, &error)) << error;
    OnDevice(12, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.PendingAddress(), 33); });
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.PendingAddress(), -1); });

    // Empty, not a number, just below 1, just above 247, and digits with a letter after them. The
    // last matters because a parser that stops at the first non-digit would read 12, a device that
    // exists here.
    for (const char* text : {"", "abc", "0", "248", "12x"}) {
        // The simulator's command count is taken before each call, so an unchanged count
        // afterwards proves that the refusal came before anything was sent.
        const size_t sent = bench.sim->Commands().size();
        EXPECT_FALSE(devs->ChangeAddress(Path("ESP1", "RS485", text), 33, &error)) << text;
        EXPECT_EQ(std::string(error), std::string("The device address \"") + text +
                                          "\" is not a number from 1 to 247: nothing was sent.");
        EXPECT_EQ(bench.sim->Commands().size(), sent) << text;
    }
}

struct FailingRequest {
    const char* name;
    // The address is a parameter so that one table serves both an absent device and a present one
    // whose controller reports an error.
    std::function<bool(ESPChildDevsImpl&, int32_t address, const char** error)> call;
    // The request's own text for a device the controller cannot reach ("%s" for the controller's part).
    const char* text;
};

const std::vector<FailingRequest>& FailingRequests() {
    // Static because the lambdas below are called after this function has returned. A static local
    // also needs no capture, so their empty capture lists suffice.
    static const PointNamePath comm = Path("ESP1", "RS485", nullptr);
    // A new request that wraps the controller's text belongs in this table, and both loops of the
    // failure test then cover it. ReadRTC adds no words of its own, hence the bare "%s".
    static const std::vector<FailingRequest> requests = {
        {"IdentScan",
         [](ESPChildDevsImpl& d, int32_t a, const char** e) {
             DevIdent i;
             return d.IdentScan(comm, a, &i, e);
         },
         "Ident Scan error:%s"},
        {"DeviceReset",
         [](ESPChildDevsImpl& d, int32_t a, const char** e) { return d.DeviceReset(comm, a, e); },
         "Device Reset %s"},
        {"ReadRTC",
         [](ESPChildDevsImpl& d, int32_t a, const char** e) {
             SYSTEMTIME t{};
             return d.ReadRTC(a, &t, e);
         },
         "%s"},
        {"WriteRTC",
         [](ESPChildDevsImpl& d, int32_t a, const char** e) { return d.WriteRTC(a, SYSTEMTIME{}, e); },
         "DevWriteRTC %s"},
        {"ClearNV", [](ESPChildDevsImpl& d, int32_t a, const char** e) { return d.ClearNV(a, e); },
         "Clear NV %s"},
        {"GetPreconfig",
         [](ESPChildDevsImpl& d, int32_t a, const char** e) {
             uint8_t r[kChildPreconfigSize];
             return d.GetPreconfig(a, r, e);
         },
         "PreConfig error:%s"},
        {"SetValue", [](ESPChildDevsImpl& d, int32_t a, const char** e) { return d.SetValue(a, 1, 2.0f, e); },
         "Set value %s"},
    };
    return requests;
}

// Replaces the first "%s" only and never scans the inserted part, so a "%s" inside the
// controller's text survives. A format without "%s" would make replace throw std::out_of_range.
std::string Fill(const char* format, const std::string& part) {
    std::string text = format;
    return text.replace(text.find("%s"), 2, part);
}

TEST_F(ChildDevs, AFailedRequestAnswersItsOwnTextUnchanged) {
    for (const FailingRequest& r : FailingRequests()) {
        // Cleared before each call, so that a text found afterwards was set by this request and
        // not left by the one before. The ASSERT on it also keeps a null pointer out of
        // std::string.
        error = nullptr;
        EXPECT_FALSE(r.call(*devs, kAbsent, &error)) << r.name;
        ASSERT_TRUE(error) << r.name;
        EXPECT_EQ(std::string(error), Fill(r.text, "BlocksDoMbTransaction:RspErr(MB Timeout)")) << r.name;
    }
    // A "%" in the controller's text is text, not a format.
    bench.sim->SetFault(netctl_bench::Fault(fieldsim::NetCtlFault::kErrorReply, "line 100% busy %s%n"));
    for (const FailingRequest& r : FailingRequests()) {
        error = nullptr;
        EXPECT_FALSE(r.call(*devs, kDevice, &error)) << r.name;
        ASSERT_TRUE(error) << r.name;
        EXPECT_EQ(std::string(error), Fill(r.text, "BlocksDoMbTransaction:RspErr(line 100% busy %s%n)"))
            << r.name;
    }
}

TEST_F(ChildDevs, UploadsAProgramPageByPageWithNotesAndProgress) {
    struct Case {
        const char* name;
        std::unique_ptr<HwProgBuf> image;
        int32_t pages;
    };
    std::vector<Case> cases;
    // 130 bytes fill two pages of 64 and leave 2 bytes for a third.
    cases.push_back({"130 bytes", PlainImage(130), 3});
    std::unique_ptr<HwProgBuf> compiled = CompiledProgram();
    ASSERT_TRUE(compiled);
    // Rounds up to whole pages: 128 bytes give 191 / 64 = 2 and 129 give 192 / 64 = 3. It has to
    // be worked out before the image is moved into the list, which leaves this pointer null.
    const int32_t compiledPages = (compiled->Size() + 63) / 64;
    ASSERT_GT(compiledPages, 3);
    cases.push_back({"compiled program", std::move(compiled), compiledPages});

    // Both cases run against the same simulated device, whose count of received programs keeps
    // growing, so the expected number grows with it.
    int uploads = 0;
    for (Case& c : cases) {
        rttest::RecordingProgress monitor;
        ASSERT_TRUE(devs->StartProgramUpload(kDevice, &monitor, c.image.get(), &error)) << c.name << error;
        // The start call returns while the job runs in the background, so the reports and the
        // device are looked at only once the job has ended.
        ASSERT_TRUE(JobEnded(monitor)) << c.name;
        EXPECT_EQ(monitor.Reports(), UploadReports(c.pages)) << c.name;
        ++uploads;
        OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
            EXPECT_EQ(d.ProgramImage(), Bytes(c.image.get())) << c.name;
            EXPECT_EQ(d.ProgramsReceived(), uploads) << c.name;
        });
    }
}

TEST_F(ChildDevs, AnImageTheProgrammerRefusesStartsNothing) {
    rttest::RecordingProgress monitor;
    // 16384 bytes make exactly 256 pages. The refusal comes from the start call itself, so no
    // thread is started and the monitor hears nothing.
    std::unique_ptr<HwProgBuf> tooLong = PlainImage(256 * 64);
    EXPECT_FALSE(devs->StartProgramUpload(kDevice, &monitor, tooLong.get(), &error));
    EXPECT_THAT(error, ::testing::StartsWith("Error:The program image of 16384 bytes needs 256 pages"));
    EXPECT_THAT(error, ::testing::EndsWith(", Starting program upload"));
    EXPECT_FALSE(devs->ThreadAlive());
    EXPECT_TRUE(monitor.Reports().empty());
}

TEST_F(ChildDevs, AFailingPageEndsTheJob) {
    // The second page is refused.
    bench.sim->SetFieldFault(
        kDevice, FieldFault(fieldsim::FaultKind::kNotAccepted, 0, -1, fieldsim::kSubProgramPage, 1));
    rttest::RecordingProgress monitor;
    std::unique_ptr<HwProgBuf> image = PlainImage(130);
    ASSERT_TRUE(devs->StartProgramUpload(kDevice, &monitor, image.get(), &error)) << error;
    ASSERT_TRUE(JobEnded(monitor));
    // The error still reads 1 of 3 although it was the second page that failed: the refused page
    // does not move the count on.
    EXPECT_EQ(monitor.Reports(), (Reports{"note Uploading Page 1 of 3 1/3", "progress 1/3",
                                          "error Send Program error: Error:Program Upload not accepted, "
                                          "Sending OV Program Page 1 of 3 1/3"}));
    // The device saw the refused second page and nothing after it: a page is not sent again.
    OnDevice(kDevice, [](fieldsim::SimDevice& d) {
        // The device counts the refused page as received too, so 2 means one accepted and one
        // refused. A retry would make it 3.
        EXPECT_EQ(d.PagesReceived(), 2);
        EXPECT_EQ(d.ProgramsReceived(), 0);
    });
}

class ChildFlash : public ChildDevs {
protected:
    // Keeps the list of erase pauses a flash job takes, so a test can tell whether the job got as
    // far as erasing.
    rttest::RecordedErasePauses erasePauses;
};

TEST_F(ChildFlash, FlashesTheFirmwareBlockByBlockThroughTheBootLoader) {
    const std::vector<uint8_t> firmware = FirmwareImage(300);
    const std::vector<uint8_t> record = FirmwareRecord(firmware);
    rttest::RecordingProgress monitor;
    ASSERT_TRUE(
        devs->StartFlash(kDevice, &monitor, record.data(), static_cast<uint32_t>(record.size()), &error))
        << error;
    ASSERT_TRUE(JobEnded(monitor));
    // Unlike a program upload, a flash job reports no notes, only its progress per block and the
    // end.
    EXPECT_EQ(monitor.Reports(), (Reports{"progress 1/3", "progress 2/3", "progress 3/3", "done"}));
    // One pause of 3000 for the whole flash, not one for each of the three blocks.
    EXPECT_EQ(erasePauses.Taken(), std::vector<uint32_t>{3000});
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
        // The flash may be larger than the firmware, so only its first 300 bytes are compared. The
        // size must be asserted first, or the range could run past the end.
        ASSERT_GE(d.Flash().size(), firmware.size());
        EXPECT_EQ(std::vector<uint8_t>(d.Flash().begin(), d.Flash().begin() + 300), firmware);
        EXPECT_EQ(d.FlashesFinished(), 1);
        EXPECT_FALSE(d.InIsp());
    });
}

TEST_F(ChildFlash, ARefusedRecordOrBlockEndsWithTheFlasherText) {
    rttest::RecordingProgress monitor;
    // The record's mark is 0 here, and the start call refuses it before any job exists.
    const std::vector<uint8_t> notValid = FirmwareRecord(FirmwareImage(300), 0);
    EXPECT_FALSE(
        devs->StartFlash(kDevice, &monitor, notValid.data(), static_cast<uint32_t>(notValid.size()), &error));
    EXPECT_STREQ(error, "Firmware fw.hex for Dev(5) is marked not valid: nothing was flashed.");
    EXPECT_FALSE(devs->ThreadAlive());

    // The device will not enter its boot loader: block 0 fails and the job ends there.
    bench.sim->SetFieldFault(kDevice,
                             FieldFault(fieldsim::FaultKind::kNotAccepted, 0, -1, fieldsim::kSubIspMode));
    const std::vector<uint8_t> record = FirmwareRecord(FirmwareImage(300));
    ASSERT_TRUE(
        devs->StartFlash(kDevice, &monitor, record.data(), static_cast<uint32_t>(record.size()), &error))
        << error;
    ASSERT_TRUE(JobEnded(monitor));
    const Reports reports = monitor.Reports();
    // The monitor is the one already given to the refused start, so a single report also shows
    // that the refusal reported nothing. The ASSERT guards the indexing that follows.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(reports[0], ::testing::StartsWith("error "));
    // No block of three was completed. The missing erase pause below confirms that the job stopped
    // before erasing.
    EXPECT_THAT(reports[0], ::testing::EndsWith(" 0/3"));
    EXPECT_TRUE(erasePauses.Taken().empty());
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.FlashesFinished(), 0); });
}

TEST_F(ChildFlash, AProgramJobAfterACutOffFlashSendsThePages) {
    // Slow replies keep the flash job in its first blocks when the program job replaces it.
    bench.sim->SetFieldFault(kDevice, FieldFault(fieldsim::FaultKind::kDelay, 150, 6));
    rttest::RecordingProgress flashMonitor;
    const std::vector<uint8_t> record = FirmwareRecord(FirmwareImage(300));
    ASSERT_TRUE(
        devs->StartFlash(kDevice, &flashMonitor, record.data(), static_cast<uint32_t>(record.size()), &error))
        << error;

    // A second monitor keeps the reports of the two jobs apart.
    rttest::RecordingProgress monitor;
    std::unique_ptr<HwProgBuf> image = PlainImage(130);
    // Starting while the flash still runs is allowed: the new job takes its place, and the start
    // succeeds.
    ASSERT_TRUE(devs->StartProgramUpload(kDevice, &monitor, image.get(), &error)) << error;
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(monitor.Reports(), UploadReports(3));
    const Reports flashReports = flashMonitor.Reports();
    // How far the flash got depends on timing, so it may have reported nothing or some progress,
    // but it must not have finished. The empty test comes first because back() needs an element.
    EXPECT_TRUE(flashReports.empty() || flashReports.back() != "done");
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
        EXPECT_EQ(d.ProgramImage(), Bytes(image.get()));
        EXPECT_EQ(d.FlashesFinished(), 0);
    });
}

TEST_F(ChildDevs, TwoStartsAtOnceLeaveOneWholeUpload) {
    std::unique_ptr<HwProgBuf> image = PlainImage(130);
    rttest::RecordingProgress monitors[2];
    bool started[2] = {false, false};
    // Both threads pass a null error pointer, since sharing the fixture's error member would be a
    // data race.
    std::thread other(
        [&] { started[1] = devs->StartProgramUpload(kDevice, &monitors[1], image.get(), nullptr); });
    started[0] = devs->StartProgramUpload(kDevice, &monitors[0], image.get(), nullptr);
    // Joined before started[1] is read, and before an ASSERT can return: destroying a thread that
    // is still joinable ends the process.
    other.join();
    ASSERT_TRUE(started[0] && started[1]);
    // The start that came second cut the first one off, or found it ended; its own job runs to the end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Which start came second is open, so waiting on one monitor could mean waiting for a job that
    // was cut off. The thread's state covers both.
    while (devs->ThreadAlive() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(devs->ThreadAlive());
    const bool firstDone = monitors[0].Reports() == UploadReports(3);
    const bool secondDone = monitors[1].Reports() == UploadReports(3);
    EXPECT_TRUE(firstDone || secondDone);
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
        EXPECT_EQ(d.ProgramImage(), Bytes(image.get()));
        // Two programs are right as well, if the first job had ended before the second start.
        EXPECT_GE(d.ProgramsReceived(), 1);
    });
}

TEST_F(ChildDevs, DestroyingItWaitsForTheRunningStepAndSendsNoMore) {
    bench.sim->SetFieldFault(kDevice, FieldFault(fieldsim::FaultKind::kDelay, 100));
    rttest::RecordingProgress monitor;
    // 40 pages at 100 ms or more each take at least four seconds, which leaves ample time to
    // destroy the object in mid-job.
    std::unique_ptr<HwProgBuf> image = PlainImage(40 * 64);
    ASSERT_TRUE(devs->StartProgramUpload(kDevice, &monitor, image.get(), &error)) << error;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Two reports show that the job is under way, so the destructor meets a running step and not a
    // job that has yet to begin.
    while (monitor.Reports().size() < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(monitor.Reports().size(), 2u);

    devs.reset();
    // Taken once the destructor has returned; from here on neither the reports nor the page count
    // may change.
    const Reports atEnd = monitor.Reports();
    int pages = 0;
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) { pages = d.PagesReceived(); });
    EXPECT_LT(pages, 40);
    // Three times the reply delay, long enough for a job that was still running to send another
    // page and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) { EXPECT_EQ(d.PagesReceived(), pages); });
    EXPECT_EQ(monitor.Reports(), atEnd);
    EXPECT_NE(atEnd.back(), "done");
}

}  // namespace
