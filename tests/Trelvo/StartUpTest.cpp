// Start-up with this test program's OEM resource: caption, hidden method, settings file name, and the
// settings read back by the next start.

#include <gmock/gmock.h>

#include <QLabel>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "Trelvo/AppStartUp.h"
#include "device_access/HwCodeTable.h"
#include "history/HistRecorderRTImpl.h"
#include "project_model/ProjectMgr.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tools/tools_src/MsgBase.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace trelvotest {
namespace {

// An empty subclass is enough: it gives these tests their own suite name, while the program
// folder, the form templates and the driver come from the fixture.
class StartUpTest : public TrelvoFixture {};

// Both runs happen in one process and share the fixture's program folder. The first run chooses
// the gateway and closes. The second types nothing, so the ticked radio button and the host it
// finds must come from what the first one left behind.
TEST_F(StartUpTest, CaptionMethodsAndSettingsAcrossTwoRuns) {
    std::string caption;
    // The handler has to be registered before the run starts, because RunUploadApplication returns
    // only once the main dialog has closed, and it is this handler that closes it.
    driver.WhenDialogOpens(kMainDialogId, [&](Form& main) {
        caption = driver.Text(main, 0);
        EXPECT_TRUE(ProcessProjectMgr().Get() != nullptr) << "start-up made the project manager";
        // dynamic_cast gives null both for a missing recorder and for one of another class, so one
        // check covers both.
        EXPECT_NE(dynamic_cast<HistRecorderRTImpl*>(ProcessHistRecorder().Get()), nullptr)
            << "start-up made the history recorder";
        EXPECT_FALSE(driver.Visible(main, kIdRadioNetworkController)) << "Q387T=false hides the method";
        EXPECT_TRUE(driver.Visible(main, kIdRadioSerial));
        EXPECT_TRUE(driver.Visible(main, kIdRadioGateway));
        auto& form = dynamic_cast<UPLOADMainForm&>(main);
        // This has to come before the gateway is clicked: until then the shown child is still the
        // serial dialog, which holds the icon.
        auto* icon = qobject_cast<QLabel*>(driver.Widget(*form.ShownChildForm(), kCommDlgIconId));
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull()) << "the serial dialog shows its embedded icon";
        driver.Click(main, kIdRadioGateway);
        // Fetched again after the click, since the choice of method decides which child form is
        // shown.
        Form* child = form.ShownChildForm();
        driver.Type(*child, 1002, "gateway.local");
        driver.Press(*child, formsdriver::Key::kTab);
        driver.CloseBox(main);
    });
    EXPECT_TRUE(RunUploadApplication(""));
    EXPECT_EQ(caption, "Demo V626");
    // The same call gave a non-null manager while the dialog was open, so the two checks together
    // pin down its lifetime.
    EXPECT_TRUE(ProcessProjectMgr().Get() == nullptr) << "released with the main dialog";
    EXPECT_TRUE(ProcessHistRecorder().IsNull()) << "released after the modal run";
    EXPECT_STREQ(DeviceTypeName(0x02), "Boiler Core") << "core names from the resource";
    EXPECT_STREQ(DeviceTypeName(0x01), "Valve Core");
    EXPECT_TRUE(std::filesystem::exists(home_ + "/Demo.dat"));
    // With start position 0, rfind can match only at the very beginning, so this is a prefix test:
    // 0 means the name starts with "Upl_", and anything else gives npos.
    EXPECT_EQ(ProgramNodeName().rfind("Upl_", 0), 0u);
    auto* vnodes = dynamic_cast<UDPVNodeCliImpl*>(CurrentVNodeCli());
    ASSERT_NE(vnodes, nullptr) << "start-up installs the virtual-node client";
    EXPECT_EQ(static_cast<UDPVNodeMgrImpl*>(vnodes->Manager())->SocketPort(), 0)
        << "opened on first use only";

    // These start values differ from the expected ones, so the test also fails if the second
    // dialog never opens.
    bool checked = false;
    std::string host;
    driver.WhenDialogOpens(kMainDialogId, [&](Form& main) {
        checked = driver.Checked(main, kIdRadioGateway);
        Form* child = dynamic_cast<UPLOADMainForm&>(main).ShownChildForm();
        host = driver.Text(*child, 1002);
        driver.CloseBox(main);
    });
    EXPECT_TRUE(RunUploadApplication(""));
    EXPECT_TRUE(checked);
    EXPECT_EQ(host, "gateway.local");
}

// Records the order of the process services against the project manager and the main dialog.
class RecordingServices : public ProcessServices {
public:
    // The project manager is looked up at the moment of the call. If it already exists, the step
    // is written as "recorder-late " and the exact comparison in the test fails.
    void CreateHistoryRecorder() override {
        steps += ProcessProjectMgr().Get() ? "recorder-late " : "recorder ";
    }
    void InstallNetServices(const std::string& nodeName) override { steps += "net(" + nodeName + ") "; }
    void ReleaseHistoryRecorder() override { steps += "release "; }
    std::string steps;
};

TEST_F(StartUpTest, HistoryRecorderComesBeforeTheProjectManagerAndGoesAfterTheModalRun) {
    // The services object lives on the stack, so it is taken out again with
    // SetProcessServices(nullptr) before the test returns.
    RecordingServices services;
    SetProcessServices(&services);
    driver.WhenDialogOpens(kMainDialogId, [&](Form& main) {
        services.steps += "modal ";
        driver.CloseBox(main);
    });
    EXPECT_TRUE(RunUploadApplication(""));
    SetProcessServices(nullptr);
    // One string checks order, count and argument together: for a node named Upl_x it must read
    // "recorder net(Upl_x) modal release ", trailing space included.
    EXPECT_EQ(services.steps, "recorder net(" + ProgramNodeName() + ") modal release ");
}

// What a part of the program posts while it runs lands in the daily log file, the same file as the
// main dialog's job lines.
TEST_F(StartUpTest, APartsFailureAndTheJobLinesGoToOneDailyLogFile) {
    driver.WhenDialogOpens(kMainDialogId, [&](Form& main) {
        MsgBase part("NVFile");
        part.PostMsg(kMsgError, "%s", "the values file cannot be written: read-only folder");
        part.PostMsg(kMsgInfo, "%s", "not for the log");
        dynamic_cast<UPLOADMainForm&>(main).LogMsg(5, "%s", "job line");
        driver.CloseBox(main);
    });
    EXPECT_TRUE(RunUploadApplication(""));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home_ + "/LOGS"))
        files.push_back(entry.path().string());
    // A fatal check, because files[0] is read next. It also shows that the part's message and the
    // job line did not go to separate files.
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0], std::ios::binary);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find(":E:NVFile the values file cannot be written: read-only folder"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("job line"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("not for the log"), std::string::npos) << logged;
    // Posted after the run has returned, so it must not reach the log. The file is read again
    // through a new stream, as the first one is already at its end.
    MsgBase late("late");
    late.PostMsg(kMsgError, "%s", "after the program ended");
    std::ifstream again(files[0], std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after.find("after the program ended"), std::string::npos);
}

}  // namespace
}  // namespace trelvotest
