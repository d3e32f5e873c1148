// The real trelvo program at an X server with a window manager, behind a Modbus TCP gateway (the
// simulator program) with a slow device and an absent one, driven as a user drives it: the window
// answers the window manager throughout every job, its title-bar close never cuts a job short,
// "Stop" ends a job before another device gets a request, and what was typed last survives the close.

#include <gmock/gmock.h>

#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "commDlgs/CommPortDefDlg.h"
#include "commDlgs/CommPortDlgs.h"
#include "tests/Trelvo/DesktopFixture.h"
#include "tests/Trelvo/ProgramFileWriter.h"

namespace trelvotest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class JobsAtADesktopTest : public DesktopTest {
protected:
    // The requests the simulator received for the unit (the device address of the Modbus TCP frame),
    // with function 70 and `sub` when it is not negative.
    int RequestsTo(int unit, int sub = -1) const {
        std::stringstream transcript(ReadText(home_ + "/transcript.txt"));
        int n = 0;
        for (std::string line; std::getline(transcript, line);) {
            std::stringstream words(line);
            std::string time, direction;
            words >> time >> direction;
            if (direction != "RX") continue;
            std::vector<int> bytes;
            for (std::string hex; words >> hex && hex.size() == 2;)
                bytes.push_back(std::stoi(hex, nullptr, 16));
            if (bytes.size() < 9 || bytes[6] != unit) continue;
            if (sub < 0 || (bytes[7] == 0x46 && bytes[8] == sub)) ++n;
        }
        return n;
    }

    bool WaitForRequests(int unit, int sub, int count, int ms = 20000) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (RequestsTo(unit, sub) < count) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Selects all of a field and types `text` into it.
    static void TypeInto(const std::string& caption, uint32_t dialogId, uint32_t controlId,
                         const std::string& text) {
        ASSERT_TRUE(Click(caption, dialogId, controlId));
        Keys({"ctrl+a"});
        Xdo({"type", "--delay", "20", text});
    }

    bool TrelvoRuns() { return trelvo_.pid > 0 && waitpid(trelvo_.pid, nullptr, WNOHANG) == 0; }
};

TEST_F(JobsAtADesktopTest, TheMainWindowNeitherBlocksNorClosesUnderAJobAndKeepsWhatWasTyped) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    RegisterCommDlgTemplates();
    const std::string programFile = home_ + "/Plant.bin";
    fs::create_directories(home_ + "/project");
    fs::create_directories(home_ + "/received");
    // 15 pages: the close button is pressed while they go out.
    const std::vector<uint8_t> project = ProjectImage({MakeDevice(20, "Heater", 2, 40)});
    WrapProjectImage(programFile, project);
    WriteBytes(home_ + "/project/Plant.bin", project);
    // Device 2 answers late, as through a slow gateway; no device answers at 5.
    sim_ =
        testproc::StartProgram({"sh", "-c",
                                "exec \"$0\" --tcp 0 --transcript \"$1/transcript.txt\" --dump-programs "
                                "\"$1/received\" --device addr=2,type=20,fw=28 --device addr=6,type=20,fw=28 "
                                "--fault 2:delay=150 2>\"$1/fieldsim.log\"",
                                FIELDSIM_PROGRAM, home_});
    ASSERT_EQ(sim_.firstLine.rfind("127.0.0.1:", 0), 0u) << sim_.firstLine;
    ASSERT_EQ(RunProgram({WRITE_SETTINGS_PROGRAM, "--gateway", sim_.firstLine, "2"}).exitCode, 0);
    // Its exit code counts: leaks in the system's libraries are not the program's.
    trelvo_ = testproc::StartProgram(
        {"sh", "-c", "echo started; LSAN_OPTIONS=suppressions=\"$2\" exec \"$0\" >\"$1/trelvo.out\" 2>&1",
         TRELVO_PROGRAM, home_, LSAN_SUPPRESSIONS});
    ASSERT_TRUE(WaitForWindow(kMainCaption))
        << "trelvo did not show its window: " << ReadText(home_ + "/trelvo.out");
    x11test::WindowPinger pinger(getenv("DISPLAY"),
                                 static_cast<uint32_t>(std::stoul(WindowIds(kMainCaption).front())));
    ASSERT_EQ(pinger.Error(), "");

    // An upload through the slow gateway, the path typed; the main window's close button during the
    // pages is refused with a reason, and the device gets the whole program.
    const std::string info = "Device Program to Upload", files = "Select Program File";
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdUpload, {kMainCaption, info}));
    ASSERT_TRUE(ClickUntil(info, kUploadsInfoDialogId, kIdLoadProgramFile, {kMainCaption, info, files}));
    ASSERT_NO_FATAL_FAILURE(TypeInto(files, kProjectFileDialogId, kIdProgramFilePath, programFile));
    ASSERT_TRUE(
        ClickUntil(files, kProjectFileDialogId, kIdUploadStart, {kMainCaption, info}));  // "Load File"
    ASSERT_TRUE(Click(info, kUploadsInfoDialogId, kIdUploadStart));
    ASSERT_TRUE(WaitForRequests(2, 6, 3))
        << "no pages went out; shown: " << ::testing::PrintToString(Windows());
    ASSERT_TRUE(ClickCloseButton(kMainCaption));
    ASSERT_TRUE(WaitForMainOnly()) << "the upload did not end; shown: "
                                   << ::testing::PrintToString(Windows());
    EXPECT_TRUE(TrelvoRuns()) << "the program quit";
    std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("The window stays open while a job"));
    EXPECT_THAT(log, HasSubstr("Upload Complete"));
    EXPECT_THAT(log, Not(HasSubstr("incomplete program")));
    const std::string expected = home_ + "/expected.bin";
    ASSERT_EQ(RunProgram({"sh", "-c", "exec \"$0\" \"$1\" DefaultController/Line1/2 --version 28 >\"$2\"",
                          IMAGE_PROGRAM, home_ + "/project/Plant.bin", expected})
                  .exitCode,
              0);
    EXPECT_TRUE(ReadText(home_ + "/received/program-002.bin") == ReadText(expected))
        << "device 2 received other bytes than " << expected;

    // "Stop" while the absent device 5 is waited for (5 s through the gateway): the job ends after that
    // wait, device 6 gets no request, and no error dialog follows.
    ASSERT_NO_FATAL_FAILURE(TypeInto(kMainCaption, kMainDialogId, kIdAddressList, "2,5,6"));
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdResetDevice, {kMainCaption, "Reset Device"}));
    ASSERT_TRUE(Click("Reset Device", kDevResetDialogId, 1112));
    ASSERT_TRUE(WaitForRequests(5, 8, 1)) << ::testing::PrintToString(Windows());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(Click("Reset Device", kProgressDialogId, 2));
    ASSERT_TRUE(WaitForMainOnly()) << "the job did not end; shown: " << ::testing::PrintToString(Windows());
    const int stopMs = MsSince(stopped);
    EXPECT_EQ(RequestsTo(6), 0) << "a device was sent a request after Stop";
    log = LogText();
    EXPECT_THAT(log, HasSubstr("Successfully reset dev(2)"));
    EXPECT_THAT(log, HasSubstr("Operation Aborted"));
    const x11test::PingFigures figures = pinger.Stop();
    std::cout << "window answers: " << figures.answered << " of " << figures.pings << " pings, 95% within "
              << figures.p95Ms << " ms, longest " << figures.longestMs << " ms (" << figures.longestAtMs
              << " ms in); Stop took " << stopMs << " ms\n";
    EXPECT_GT(figures.answered, 50);
    EXPECT_LT(figures.p95Ms, 100);
    EXPECT_LT(figures.longestMs, 1000) << "the window waited for a device";
    EXPECT_LT(stopMs, 15000) << "the job went on after the device waited for (5 s)";

    // A port and an address list typed, the last one still in its field, and the close button: the
    // program ends and keeps both.
    const win::DialogTemplate* gateway = win::FindDialogTemplate(kGatewayDlgId);
    const win::DialogTemplate* main = win::FindDialogTemplate(kMainDialogId);
    ASSERT_TRUE(gateway && main);
    win::ControlTemplate placeholder, port;
    for (const win::ControlTemplate& c : main->controls)
        if (c.id == kIdPlaceholder) placeholder = c;
    for (const win::ControlTemplate& c : gateway->controls)
        if (c.id == kGatewayPortId) port = c;
    ASSERT_TRUE(ClickInDialog(kMainCaption, kMainDialogId, placeholder.x + port.x, placeholder.y + port.y,
                              port.cx, port.cy));
    Keys({"ctrl+a"});
    Xdo({"type", "--delay", "20", "1503"});
    ASSERT_NO_FATAL_FAILURE(TypeInto(kMainCaption, kMainDialogId, kIdAddressList, "7,8"));
    ASSERT_TRUE(ClickCloseButton(kMainCaption));
    EXPECT_EQ(WaitForExit(trelvo_, 15000), 0) << "the program did not end at the close button";
    UploadSettings settings;
    ASSERT_EQ(ReadUploadSettings((home_ + "/Trelvo.dat").c_str(), &settings), SettingsReadResult::kRead);
    EXPECT_STREQ(settings.addressList, "7,8");
    EXPECT_EQ(settings.commDef->GetPortDef()->GetMBGateway()->GetPort(), 1503u);
}

}  // namespace
}  // namespace trelvotest
