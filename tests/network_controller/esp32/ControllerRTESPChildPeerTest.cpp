// The field devices on an ESP32 controller's line reached through its run-time, against the
// network-controller simulator on loopback with simulated devices behind it: identified, reset,
// re-addressed, read and written, programmed and flashed.

#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fieldsim/NetCtlBlocks.h"
#include "fieldsim/NetCtlRecords.h"
#include "fieldsim/NetCtlSim.h"
#include "network_controller/esp32/ControllerRTESP.h"
#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlJobs.h"
#include "tests/support/records/FirmwareRecord.h"
#include "tests/support/runtime/RecordedErasePauses.h"
#include "tests/support/runtime/Watchdog.h"
#include "transports/modbus/MBResult.h"

namespace {

using Commands = std::vector<uint32_t>;
using netctl_jobs::Bytes;
using netctl_jobs::DevicesAt;
using netctl_jobs::JobEnded;
using netctl_jobs::PlainImage;
using netctl_jobs::Reports;
using netctl_jobs::UploadReports;

constexpr int32_t kDevice = 5;
constexpr int32_t kOther = 12;
// Not among the simulated devices, so nothing on the line answers for it.
constexpr int32_t kAbsent = 9;

// Commands for the line as a whole pass kLevelComm and address 0, and name the device in a
// parameter of their own. Commands for one device use the default level and carry its number in
// the address.
PointAddress Child(int32_t address, int32_t level = kLevelDevice) {
    PointAddress target;
    target.Init("Esp", "RS485", address, nullptr);
    target.level = level;
    return target;
}

// Two devices share the line, so a command that reaches the wrong one can be noticed. The
// controller is declared after the simulator and so is destroyed first, while its peer still
// exists.
class EspChildren : public ::testing::Test {
protected:
    EspChildren() {
        fieldsim::NetCtlOptions options;
        options.field = DevicesAt({kDevice, kOther});
        std::string error;
        sim = fieldsim::StartNetCtlSim(options, 0, &error);
        // An ASSERT cannot be used in a constructor because it returns from the function, so a
        // failed start is only recorded here, with the simulator's reason.
        EXPECT_TRUE(sim) << error;
        // The last argument decides whether the line is reached: 1 here, while the last test
        // passes 0 and has its commands turned away.
        controller = std::make_unique<ControllerRTESP>("127.0.0.1", sim->Port(), "", 0, 1);
    }
    template <typename Check>
    void OnDevice(int32_t address, Check check) {
        // Fails if no device has this address. The ASSERT leaves only this helper, and one inside
        // the check leaves only the check; the test itself goes on.
        ASSERT_TRUE(sim->WithDevice(address, [&](fieldsim::SimDevice& d) { check(d); }));
    }

    rttest::Watchdog watchdog{120, "devices behind an ESP32 controller"};
    std::unique_ptr<fieldsim::NetCtlSim> sim;
    std::unique_ptr<ControllerRTESP> controller;
};

TEST_F(EspChildren, AreIdentifiedResetReAddressedAndRead) {
    DevIdent ident;
    ASSERT_EQ(controller->CommScanIdent(Child(0, kLevelComm), kDevice, &ident).code, kRTDone);
    // The serial number contains the address, 700005 for device 5, and so proves which device
    // answered.
    EXPECT_EQ(ident.serialNumber, 700000u + kDevice);
    EXPECT_STREQ(ident.programName, "SIMPROG");

    ASSERT_EQ(controller->CommSendReset(Child(0, kLevelComm), kDevice).code, kRTDone);
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.ResetCount(), 1); });

    ASSERT_EQ(controller->DevChangeAddress(Child(kOther), 33).code, kRTDone);
    // The new address is only pending: the device is still found under 12. The check after it,
    // with -1 for none, shows that the neighbour was left alone.
    OnDevice(kOther, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.PendingAddress(), 33); });
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.PendingAddress(), -1); });
    // 248 is the first number above the Modbus device range of 1 to 247. The unchanged count shows
    // that it is refused before anything is sent.
    const size_t sent = sim->Commands().size();
    const StatusText refused = controller->DevChangeAddress(Child(kOther), 248);
    EXPECT_EQ(refused.code, kRTNotFound);
    EXPECT_THAT(refused.text, ::testing::HasSubstr("248 is not a number from 1 to 247"));
    EXPECT_EQ(sim->Commands().size(), sent);

    SYSTEMTIME written{};
    written.wYear = 2026;
    written.wMonth = 12;
    written.wDay = 14;
    written.wHour = 23;
    written.wMinute = 5;
    ASSERT_EQ(controller->DevWriteRTC(Child(kDevice), written).code, kRTDone);
    SYSTEMTIME read{};
    ASSERT_EQ(controller->DevReadRTC(Child(kDevice), &read).code, kRTDone);
    // The year is not compared, only month, day, hour and minute.
    EXPECT_EQ((std::vector<int>{read.wMonth, read.wDay, read.wHour, read.wMinute}),
              (std::vector<int>{12, 14, 23, 5}));

    uint8_t preconfig[kChildPreconfigSize];
    // A filler that is none of the expected values, so a byte the call leaves unwritten is
    // noticed, also among the zeros at the end.
    std::memset(preconfig, 0xEE, sizeof preconfig);
    ASSERT_EQ(controller->DevGetPreconfig(Child(kDevice), preconfig).code, kRTDone);
    EXPECT_THAT(preconfig, ::testing::ElementsAre(12, 3, 0x47, 0xA1, 0xA2, 0, 0, 0, 0, 0, 0, 0));

    // Filled with something other than zero first, or the clearing could not be seen.
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { d.SetScanArea(std::vector<uint8_t>(40, 0x5A)); });
    ASSERT_EQ(controller->DevClearNV(Child(kDevice)).code, kRTDone);
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.ScanArea(), std::vector<uint8_t>(40, 0)); });

    // The controller scans the device with the definition the caller names, or another one.
    for (const int64_t stamp : {int64_t{0}, int64_t{5}}) {
        PointAddress device = Child(kDevice);
        device.stamps[1] = stamp;
        // Neither of the two possible answers, so a call that leaves it untouched fails the
        // comparison.
        uint8_t scanning = 9;
        ASSERT_EQ(controller->DevGetStatus(device, &scanning).code, kRTDone);
        // Stamp 0 matches the definition that the device is scanned with and gives 1; stamp 5
        // names another one and gives 0.
        EXPECT_EQ(scanning, stamp == 0 ? 1 : 0) << stamp;
    }
}

TEST_F(EspChildren, ModbusAnswersWhatTheDeviceDid) {
    // Function 3, first register 0x000C = 12, one register. Device address and checksum are not
    // part of it; the address is passed separately.
    const uint8_t readRegister12[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    MBResult* raw = nullptr;
    ASSERT_EQ(controller->CommMBTransaction(Child(0, kLevelComm), kDevice, readRegister12, 5, &raw, 1).code,
              kRTDone);
    // The result belongs to the caller, who has to delete it.
    std::unique_ptr<MBResult> result(raw);
    ASSERT_TRUE(result);
    // Function 3 again, 2 data bytes, and the register's value 0x0002.
    EXPECT_EQ(std::vector<uint8_t>(result->Pdu(), result->Pdu() + result->PduLength()),
              (std::vector<uint8_t>{3, 2, 0, 2}));

    // A device that does not answer is no success; the result still tells the caller the rest.
    const StatusText absent =
        controller->CommMBTransaction(Child(0, kLevelComm), kAbsent, readRegister12, 5, &raw, 1);
    // Frees the first result and takes over the one for the absent device, which comes even though
    // the call failed.
    result.reset(raw);
    EXPECT_EQ(absent.code, kRTNotFound);
    ASSERT_TRUE(result);
    EXPECT_NE(result->Status(), kMBComplete);
    EXPECT_STREQ(absent.text, result->ErrorText());
}

TEST_F(EspChildren, AFailedRequestAnswersTheDevicesText) {
    DevIdent ident;
    const StatusText answer = controller->CommScanIdent(Child(0, kLevelComm), kAbsent, &ident);
    EXPECT_EQ(answer.code, kRTNotFound);
    // The text names the request, then the controller's command, and in RspErr the reason that the
    // controller gave.
    EXPECT_STREQ(answer.text, "Ident Scan error:BlocksDoMbTransaction:RspErr(MB Timeout)");
}

TEST_F(EspChildren, AreProgrammedWithTheirScanSwitchedOffFirst) {
    // Connects first, so that the commands of connecting lie before the count below and the entry
    // at that index is the first one the upload sends.
    ASSERT_TRUE(controller->EnsureTransport());
    const size_t before = sim->Commands().size();
    std::unique_ptr<HwProgBuf> image = PlainImage(130);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(controller->DevInitUpload(Child(kDevice), &monitor, image.get()).code, kRTDone);
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(monitor.Reports(), UploadReports(3));
    const Commands sent = sim->Commands();
    // Guards the index below and asks for at least two commands: the one that stops the scan and
    // one that carries program data.
    ASSERT_GT(sent.size(), before + 1);
    EXPECT_EQ(sent[before], dev32::kDevSetScan);
    EXPECT_EQ(sent.back(), dev32::kBlocksDoMbTransaction);
    // The last byte of the request is the switch, and 0 means off.
    EXPECT_EQ(sim->Blocks().LastRequest(dev32::kDevSetScan).back(), 0) << "the scan is switched off";
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
        EXPECT_EQ(d.ProgramImage(), Bytes(image.get()));
        EXPECT_EQ(d.ProgramsReceived(), 1);
    });

    // The controller refuses to stop scanning: no page is sent.
    sim->SetHandler(dev32::kDevSetScan, [](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
        // From here on each request to change the scan is refused. The upload must then end with
        // this text as its result.
        return fieldsim::Refuse(request, reply, "device busy");
    });
    // A new monitor, since the first one already holds the reports of the good upload.
    rttest::RecordingProgress refused;
    const StatusText answer = controller->DevInitUpload(Child(kDevice), &refused, image.get());
    EXPECT_EQ(answer.code, kRTNotFound);
    EXPECT_THAT(answer.text, ::testing::HasSubstr("RspErr(device busy)"));
    // Still the 1 from the first upload.
    OnDevice(kDevice, [](fieldsim::SimDevice& d) { EXPECT_EQ(d.ProgramsReceived(), 1); });
    EXPECT_TRUE(refused.Reports().empty());
}

TEST_F(EspChildren, AreFlashedBlockByBlock) {
    rttest::RecordedErasePauses erasePauses;
    const std::vector<uint8_t> firmware = testrec::FirmwareImage(300);
    // The call is given the record, but what must end up in the device is the image inside it.
    const std::vector<uint8_t> record = testrec::FirmwareRecord(firmware);
    rttest::RecordingProgress monitor;
    ASSERT_EQ(
        controller->DevInitFlash(Child(kDevice), &monitor, record.data(), static_cast<int32_t>(record.size()))
            .code,
        kRTDone);
    // The flash goes on after the call has returned, so the device is looked at only once the
    // monitor has heard the end.
    ASSERT_TRUE(JobEnded(monitor));
    EXPECT_EQ(monitor.Reports(), (Reports{"progress 1/3", "progress 2/3", "progress 3/3", "done"}));
    OnDevice(kDevice, [&](fieldsim::SimDevice& d) {
        // The device's flash may be longer than the image, so only its first 300 bytes are
        // compared. This check keeps that range valid.
        ASSERT_GE(d.Flash().size(), firmware.size());
        EXPECT_EQ(std::vector<uint8_t>(d.Flash().begin(), d.Flash().begin() + 300), firmware);
        EXPECT_EQ(d.FlashesFinished(), 1);
    });

    const StatusText empty = controller->DevInitFlash(Child(kDevice), &monitor, nullptr, 0);
    EXPECT_EQ(empty.code, kRTNotFound);
    EXPECT_STREQ(empty.text, "There is no firmware image to flash");
}

TEST_F(EspChildren, WithoutChildDevicesTheLineIsNotReached) {
    // Uses the same simulator as the fixture's controller, but with 0 as the last argument.
    ControllerRTESP alone("127.0.0.1", sim->Port(), "", 0, 0);
    const size_t before = sim->Commands().size();
    MBResult* result = nullptr;
    EXPECT_STREQ(alone.CommSendReset(Child(0, kLevelComm), kDevice).text, "Wrong Device Type");
    EXPECT_STREQ(alone.DevChangeAddress(Child(kDevice), 7).text, "Wrong Device Type");
    EXPECT_STREQ(alone.CommMBTransaction(Child(0, kLevelComm), kDevice, nullptr, 0, &result, 1).text,
                 "Wrong Device Type");
    // The refusal leaves the caller's pointer as it was, so there is nothing to delete.
    EXPECT_EQ(result, nullptr);
    // Looks at everything the simulator has received, as no command in this test may reach the
    // line.
    for (uint32_t command : sim->Commands()) EXPECT_NE(command, dev32::kBlocksDoMbTransaction);
    // Other commands are allowed, so the count may grow; only the transactions on the line are
    // ruled out.
    EXPECT_GE(sim->Commands().size(), before);
}

}  // namespace
