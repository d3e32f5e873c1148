// The "ESP UDP Gateway" method through the forms driver: the user picks it, types the controller's
// address and port, and scans and resets simulated devices behind the network-controller simulator.

#include <gmock/gmock.h>

#include <algorithm>

#include "Trelvo/ControllerFinder.h"
#include "comm_method_dlgs/CommDlgKirrelE.h"
#include "common_dlgs/NameListDlg.h"
#include "fieldsim/NetCtlSim.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tests/support/vnode/RelayedNetCtl.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;

// ModbusCommands counts the entries with this code in the simulator's record, which is how the
// tests tell whether traffic reached the local controller.
constexpr uint32_t kModbusOverController = 0x1019;

class NetworkControllerMethodTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        fieldsim::NetCtlOptions options;
        // The scan prints the second argument as a hardware name: 0x01 shows as
        // ShortHwCoreNames[4], 0x3C as ShortHwCoreNames[20], and 0x1A as "Unknown Device". The
        // serial number follows the address, so device 3 reads S/N:5003.
        options.field.devices = {Device(1, 0x01, "BOILER"), Device(3, 0x3C, "VALVES"),
                                 Device(4, 0x1A, "ROOM")};
        std::string error;
        // The port passed is 0, so tests must ask Port() for the one to type into the form.
        controller_ = fieldsim::StartNetCtlSim(options, 0, &error);
        // A fatal failure here makes GoogleTest skip the test body, so the tests may use
        // controller_ without a null check.
        ASSERT_TRUE(controller_) << error;
    }
    void TearDown() override {
        controller_.reset();
        TrelvoFixture::TearDown();
    }

    // The count runs from the simulator's start, so a test that checks a single step must subtract
    // the count taken before it.
    long ModbusCommands() const {
        const std::vector<uint32_t> commands = controller_->Commands();
        return std::count(commands.begin(), commands.end(), kModbusOverController);
    }

    std::unique_ptr<fieldsim::NetCtlSim> controller_;
};

TEST_F(NetworkControllerMethodTest, ScansAndResetsDevicesBehindTheController) {
    auto form = MainOnController("127.0.0.1", std::to_string(controller_->Port()), "1,3,4");
    EXPECT_EQ(form->Method(), kMethodNetworkController);
    EXPECT_STREQ(form->NetworkControllerAddress(), "127.0.0.1");
    EXPECT_EQ(form->NetworkControllerPort(), controller_->Port());

    ScanToTheEnd(*form);
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(1,3,4) from 127.0.0.1",
                    std::string("Device(1) \t") + ShortHwCoreNames[4] + "-V205 \tProg:BOILER \tS/N:5001",
                    std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003",
                    "Device(4) \tUnknown Device-V205 \tProg:ROOM \tS/N:5004"));
    EXPECT_STREQ(form->CurrentNet()->Describe(), "127.0.0.1");
    // One command for each of the three devices is the least a scan can need; more are allowed.
    EXPECT_GE(ModbusCommands(), 3);

    const long before = ModbusCommands();
    // These are row positions from zero, not device addresses: rows 0 and 2 hold devices 1 and 4,
    // while device 3 in row 1 is left alone.
    EXPECT_EQ(ResetRows(*form, {0, 2}), "no error dialog");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully reset dev(1)", "Successfully reset dev(4)"));
    EXPECT_GE(ModbusCommands() - before, 2);

    // A device the controller does not reach: the line says so in words, not in the command's name.
    form->SetItemText(kIdAddressList, "", -1);
    SetAddresses(*form, "2");
    ScanToTheEnd(*form);
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Scanning Devices(2) from 127.0.0.1",
                            "Device(2) not identified: Device 2 did not answer the network "
                            "controller at 127.0.0.1 (BlocksDoMbTransaction:RspErr(MB Timeout))"));
}

TEST_F(NetworkControllerMethodTest, ScansAndResetsThroughTheCloudRelayByTheConnectName) {
    fieldsim::NetCtlOptions options;
    options.password = "boiler-pw";
    options.field.devices = {Device(1, 0x01, "BOILER"), Device(4, 0x1A, "ROOM")};
    std::string error;
    // This relay has a controller of its own, apart from the fixture's controller_, which keeps
    // running and should stay idle.
    vnodetest::RelayedNetCtl relay("Boiler-House", options, &error);
    ASSERT_EQ(error, "");
    auto form = MainOnRelayedController("Boiler-House", "boiler-pw", "1,4");

    ScanToTheEnd(*form);
    EXPECT_THAT(LogLines(*form), ElementsAre("Scanning Devices(1,4) from Boiler-House",
                                             std::string("Device(1) \t") + ShortHwCoreNames[4] +
                                                 "-V205 \tProg:BOILER \tS/N:5001",
                                             "Device(4) \tUnknown Device-V205 \tProg:ROOM \tS/N:5004"));
    EXPECT_EQ(ResetRows(*form, {0, 1}), "no error dialog");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully reset dev(1)", "Successfully reset dev(4)"));
    // Two devices scanned and two reset give at least four forwarded messages.
    EXPECT_GE(relay.Link().Forwarded(), 4u);
    EXPECT_EQ(ModbusCommands(), 0) << "nothing went to the controller on the local network";
    // The form is destroyed while the relay it talked through still exists.
    form.reset();
}

TEST_F(NetworkControllerMethodTest, FindFillsTheAddressAndTheScanGoesThere) {
    InstallControllerFinder({{"127.0.0.1", controller_->Port()}}, 300);
    // The address starts empty, so only the Find button can supply it; the port is already typed.
    auto form = MainOnController("", std::to_string(controller_->Port()), "3");
    std::vector<std::string> rows;
    // The handler must be registered before the click on Find, because the list opens during that
    // click. It copies the rows first, then selects.
    driver.WhenDialogOpens(kNameListDialogId, [&](Form& list) {
        rows = driver.Rows(list, kNameListListId);
        driver.Click(list, kNameListSelectId);
    });
    driver.Click(*form->ShownChildForm(), kKirrelFindId);
    // The scan below runs without the finder and so depends only on the address left in the form.
    RemoveControllerFinder();
    EXPECT_THAT(rows, ElementsAre(std::string("127.0.0.1 - ") + ShortHwCoreNames[26] + "1001"));
    EXPECT_STREQ(form->NetworkControllerAddress(), "127.0.0.1");

    ScanToTheEnd(*form);
    EXPECT_THAT(LogLines(*form), ElementsAre("Scanning Devices(3) from 127.0.0.1",
                                             std::string("Device(3) \t") + ShortHwCoreNames[20] +
                                                 "-V205 \tProg:VALVES \tS/N:5003"));
}

TEST_F(NetworkControllerMethodTest, AnEmptyAddressIsReportedPerDevice) {
    auto form = MainOnController("", "5002", "1");
    ScanToTheEnd(*form);
    const std::vector<std::string> lines = LogLines(*form);
    // The size is asserted first because lines[1] would be out of range in a shorter log; lines[0]
    // precedes the device's own line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[1], ::testing::HasSubstr("No network controller address"));
    // The running simulator saw no command, so the empty address did not fall back to it.
    EXPECT_EQ(ModbusCommands(), 0);
}

}  // namespace
}  // namespace trelvotest
