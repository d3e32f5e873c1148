// The "Ethernet Gateway" method through the forms driver: the user picks it, types the gateway's host
// and port, and scans and resets simulated devices behind the simulator's Modbus TCP front end.

#include <gmock/gmock.h>

#include "Trelvo/UploadSettingsFile.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tools/tools_src/TextBasics.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;

constexpr uint32_t kGatewayHostEdit = 1002;
constexpr uint32_t kGatewayPortEdit = 1196;
// In Modbus TCP a 7-byte header (transaction 2, protocol 2, length 2, unit 1) comes before the
// function code, so the code sits at offset 7; the request counts below pass this offset.
constexpr size_t kMbapFunctionAt = 7;

class GatewayMethodTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        fieldsim::SimOptions options;
        // The addresses leave a gap at 2, so a row in the scan result is not the same number as a
        // device's address.
        options.devices = {Device(1, 0x01, "BOILER"), Device(3, 0x3C, "VALVES"), Device(4, 0x1A, "ROOM")};
        std::string error;
        sim_ = fieldsim::StartTcpFieldSim(options, 0, &error);
        // A fatal failure here keeps the test body from running, so the tests may use sim_
        // unchecked.
        ASSERT_TRUE(sim_) << error;
    }

    // The main dialog with the gateway method chosen and its host and port typed in, as the user does.
    std::unique_ptr<UPLOADMainForm> MainOnGateway(const char* host, const std::string& port,
                                                  const char* addresses) {
        auto form = std::make_unique<UPLOADMainForm>();
        // The host and port edits belong to the child form, so the method is picked before that
        // form is asked for.
        driver.Click(*form, kIdRadioGateway);
        Form* child = form->ShownChildForm();
        // An ASSERT cannot be used in a function that returns a value; the check below keeps a
        // missing child form from being dereferenced.
        EXPECT_NE(child, nullptr);
        if (child) {
            driver.Type(*child, kGatewayHostEdit, host);
            driver.Press(*child, formsdriver::Key::kTab);
            driver.Type(*child, kGatewayPortEdit, port);
            driver.Press(*child, formsdriver::Key::kTab);
        }
        SetAddresses(*form, addresses);
        return form;
    }
};

TEST_F(GatewayMethodTest, ScansAndResetsDevicesBehindTheGateway) {
    const std::string port = std::to_string(sim_->Port());
    auto form = MainOnGateway("127.0.0.1", port, "1,3,4");
    // Checks that the typed text reached the form's communication settings before a scan relies on
    // them.
    EXPECT_EQ(form->Method(), kMethodGateway);
    EXPECT_STREQ(form->CommDefinition()->GetPortDef()->GetMBGateway()->GetHost(), "127.0.0.1");
    EXPECT_EQ(form->CommDefinition()->GetPortDef()->GetMBGateway()->GetPort(), sim_->Port());

    ScanToTheEnd(*form);
    // The index into ShortHwCoreNames is not the type given to the simulator: 0x01 is expected
    // under entry 4 and 0x3C under entry 20. Type 0x1A is expected as unknown, yet with its
    // program name and serial number.
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(1,3,4) from 127.0.0.1:" + port,
                    std::string("Device(1) \t") + ShortHwCoreNames[4] + "-V205 \tProg:BOILER \tS/N:5001",
                    std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003",
                    "Device(4) \tUnknown Device-V205 \tProg:ROOM \tS/N:5004"));
    EXPECT_STREQ(form->CurrentNet()->Describe(), "127.0.0.1");
    EXPECT_EQ(RequestsWithSub(3, kMbapFunctionAt), 3);

    // Rows count from 0: rows 0 and 2 are devices 1 and 4, and device 3 in row 1 is left alone.
    // ElementsAre matches the whole log, so the scan's lines must be gone by then.
    EXPECT_EQ(ResetRows(*form, {0, 2}), "no error dialog");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully reset dev(1)", "Successfully reset dev(4)"));
    EXPECT_EQ(RequestsWithSub(8, kMbapFunctionAt), 2);
}

TEST_F(GatewayMethodTest, AGatewayThatCannotBeReachedIsReportedPerDevice) {
    // The .invalid domain is reserved and never resolves, so the scan fails at the name lookup and
    // port 502 is never tried.
    auto form = MainOnGateway("no-such-host.invalid", "502", "1");
    ScanToTheEnd(*form);
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(1) from no-such-host.invalid:502",
                    "Device(1) not identified: Connect Error: Hostname(no-such-host.invalid) could not be "
                    "resoved "));
    // The simulator is running all the while, so a count of 0 shows that nothing fell back to it.
    EXPECT_EQ(RequestsReceived(), 0);
}

TEST_F(GatewayMethodTest, SavedGatewaySettingsOpenOnTheGatewayAndScan) {
    UploadSettings saved;
    saved.method = kMethodGateway;
    saved.commDef->GetPortDef()->GetMBGateway()->SetHost("localhost");
    saved.commDef->GetPortDef()->GetMBGateway()->SetPort(sim_->Port());
    CopyText(saved.addressList, "3");
    // The file has to be there before the form is constructed, since the method is checked right
    // after construction with no input in between.
    std::string error, warning;
    ASSERT_TRUE(WriteUploadSettings(UPLOADMainForm::SettingsPath().c_str(), saved, &error, &warning))
        << error;

    auto form = std::make_unique<UPLOADMainForm>();
    EXPECT_EQ(form->Method(), kMethodGateway);
    ASSERT_NE(form->ShownChildForm(), nullptr);
    EXPECT_EQ(driver.Text(*form->ShownChildForm(), kGatewayHostEdit), "localhost");
    EXPECT_EQ(driver.Text(*form->ShownChildForm(), kGatewayPortEdit), std::to_string(sim_->Port()));
    // Only device 3 of the three simulated ones may show up, which proves that the address list
    // came from the file too.
    ScanToTheEnd(*form);
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(3) from localhost:" + std::to_string(sim_->Port()),
                    std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003"));
}

}  // namespace
}  // namespace trelvotest
