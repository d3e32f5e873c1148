// The real trelvo program at an X server with a window manager, behind a Modbus TCP gateway (the
// simulator program) with a slow device and an absent one, driven as a user drives it: the window
// answers the window manager throughout every job, its title-bar close never cuts a job short,
// "Stop" ends a job before another device gets a request, and what was typed last survives the close.

#include <gmock/gmock.h>

#include <charconv>

#include "Trelvo/JobTemplates.h"
#include "Trelvo/MainTemplates.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommDlgKirrelE.h"
#include "comm_method_dlgs/CommPortDefDlg.h"
#include "comm_method_dlgs/CommPortDlgs.h"
#include "common_dlgs/CommonDlgTemplates.h"
#include "common_dlgs/NameListDlg.h"
#include "network_controller/esp32/Dev32Finder.h"
#include "tests/Trelvo/DesktopFixture.h"
#include "tests/Trelvo/ProgramFileWriter.h"
#include "tests/support/process/UdpSocketsOf.h"
#include "tests/support/udp/RawUdpPeer.h"

namespace trelvotest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// How often a user tries a Stop that must land while one request waits for its answer. On the line the
// answer (or the time-out) comes within 500 ms of the request, and the release is sent the moment the
// request is seen; a machine busy enough to hold the release back longer than that is seen as such.
constexpr int kStopTries = 8;

// How often a user presses "Find" of the network-controller method when the controller's answer came
// after the search's window (a busy machine held the test or the program back for a whole second).
constexpr int kFindTries = 5;

// Sub-commands of function 70 that the rows look for.
constexpr int kSubIdent = 3, kSubScan = 4, kSubProgramPage = 6, kSubReset = 8, kSubPreConfig = 10,
              kSubAddressChange = 11, kSubFirstScanContinuation = 19;

class JobsAtADesktopTest : public DesktopTest {
protected:
    // The simulator behind a Modbus TCP gateway (`line` "--tcp 0") or on a pty ("--pty") with
    // `simArgs`, the settings naming it and `addresses`, and trelvo started on them, its window pinged.
    void StartTrelvoOn(const std::string& line, const std::string& simArgs, const std::string& addresses) {
        ASSERT_NO_FATAL_FAILURE(StartWindowManager());
        RegisterCommDlgTemplates();
        RegisterJobTemplates();
        fs::create_directories(home_ + "/received");
        sim_ = testproc::StartProgram({"sh", "-c",
                                       "exec \"$0\" " + line +
                                           " --transcript \"$1/transcript.txt\" --dump-programs "
                                           "\"$1/received\" " +
                                           simArgs + " 2>\"$1/fieldsim.log\"",
                                       FIELDSIM_PROGRAM, home_});
        gateway_ = line != "--pty";
        if (gateway_) {
            ASSERT_EQ(sim_.firstLine.rfind("127.0.0.1:", 0), 0u) << sim_.firstLine;
            ASSERT_EQ(RunProgram({WRITE_SETTINGS_PROGRAM, "--gateway", sim_.firstLine, addresses}).exitCode,
                      0);
        } else {
            ASSERT_EQ(sim_.firstLine.rfind("/dev/", 0), 0u) << sim_.firstLine;
            ASSERT_EQ(RunProgram({WRITE_SETTINGS_PROGRAM, sim_.firstLine, addresses}).exitCode, 0);
        }
        ASSERT_NO_FATAL_FAILURE(StartTrelvo());
        pinger_ = std::make_unique<x11test::WindowPinger>(getenv("DISPLAY"), WindowIds(kMainCaption).front());
        ASSERT_EQ(pinger_->Error(), "");
    }

    // A program file of one device, Heater at address 2, of 15 pages.
    std::string WriteProgramFile() {
        const std::string programFile = home_ + "/Plant.bin";
        fs::create_directories(home_ + "/project");
        const std::vector<uint8_t> project = ProjectImage({MakeDevice(20, "Heater", 2, 40)});
        WrapProjectImage(programFile, project);
        WriteBytes(home_ + "/project/Plant.bin", project);
        return programFile;
    }

    // "Upload Program...", the program file's path typed, "Load File" and "Upload Program".
    void StartUpload(const std::string& programFile) {
        const std::string info = "Device Program to Upload", files = "Select Program File";
        ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdUpload, {kMainCaption, info}));
        ASSERT_TRUE(ClickUntil(info, kUploadsInfoDialogId, kIdLoadProgramFile, {kMainCaption, info, files}));
        ASSERT_NO_FATAL_FAILURE(TypeInto(files, kProjectFileDialogId, kIdProgramFilePath, programFile));
        ASSERT_TRUE(
            ClickUntil(files, kProjectFileDialogId, kIdUploadStart, {kMainCaption, info}));  // "Load File"
        ASSERT_TRUE(Click(info, kUploadsInfoDialogId, kIdUploadStart));
    }

    // The requests the simulator received for the device (the unit of a Modbus TCP frame, the address
    // of an RTU frame), with function 70 and `sub` when it is not negative.
    int RequestsTo(int unit, int sub = -1) const {
        const size_t unitAt = gateway_ ? 6 : 0;
        std::stringstream transcript(ReadText(home_ + "/transcript.txt"));
        int n = 0;
        for (std::string line; std::getline(transcript, line);) {
            std::stringstream words(line);
            std::string time, direction;
            words >> time >> direction;
            if (direction != "RX") continue;
            std::vector<int> bytes;
            // The bytes run up to the first word that is no byte in hex (the note).
            for (std::string hex; words >> hex && hex.size() == 2;) {
                int byte = 0;
                if (std::from_chars(hex.data(), hex.data() + 2, byte, 16).ptr != hex.data() + 2) break;
                bytes.push_back(byte);
            }
            if (bytes.size() < unitAt + 3 || bytes[unitAt] != unit) continue;
            if (sub < 0 || (bytes[unitAt + 1] == 0x46 && bytes[unitAt + 2] == sub)) ++n;
        }
        return n;
    }

    // The figures of the window's answers to the window manager so far, printed.
    x11test::PingFigures PingFigures(const char* during) {
        const x11test::PingFigures figures = pinger_->Stop();
        std::cout << during << ": the window answered " << figures.answered << " of " << figures.pings
                  << " pings, 95% within " << figures.p95Ms << " ms, longest " << figures.longestMs << " ms ("
                  << figures.longestAtMs << " ms in)\n";
        return figures;
    }

    void StopWhileTheLastDeviceIsAsked(const std::string& line, const std::string& simArgs);
    void StopWhileReadNVAsksAPresentDevice(const std::string& line, const std::string& simArgs);

    std::unique_ptr<x11test::WindowPinger> pinger_;
    bool gateway_ = true;

    // Waits until the window has answered `count` pings of the window manager sent from now on (an
    // answer counted now may have been given long before); false when it does not within `ms`.
    bool WaitForPingAnswers(int count, int ms = 20000) const {
        // One ping is out at a time, answered in order.
        const int target = pinger_->Figures().pings + count;
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (pinger_->Figures().answered < target) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    bool WaitForRequests(int unit, int sub, int count, int ms = 20000) const {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (RequestsTo(unit, sub) < count) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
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

    enum class UploadEnd { kNone, kStopped, kWentOn };

    // Waits until the upload begun after `logBefore` has ended: stopped during the pre-configuration,
    // or gone on to the last device at `lastAddress` and past it (the "Upload Error" dialog that a
    // failed device brings closed as a user closes it, with Return), and the main window is the only
    // one shown. The log says which: the pre-configuration dialog closes before the job writes how it
    // ended, and between two page dialogs the main window shows alone while the job goes on.
    UploadEnd WaitForUploadEnd(size_t logBefore, int lastAddress, int devices) {
        const std::string last = "Device(" + std::to_string(lastAddress) + ")";
        const auto deadline = Clock::now() + std::chrono::seconds(90);
        for (;;) {
            const std::string log = LogText().substr(logBefore);
            if (log.find("Upload Aborted before any page was sent") != std::string::npos)
                return WaitForMainOnly() ? UploadEnd::kStopped : UploadEnd::kNone;
            const size_t lastStarted = log.find("Uploading " + last);
            const bool lastDone = log.find(last + " may hold") != std::string::npos ||
                                  log.find(last + " was not uploaded") != std::string::npos ||
                                  (lastStarted != std::string::npos &&
                                   log.find("Upload Complete", lastStarted) != std::string::npos);
            if (lastDone) {
                int complete = 0;
                for (size_t at = log.find("Upload Complete"); at != std::string::npos;
                     at = log.find("Upload Complete", at + 1))
                    ++complete;
                if (complete < devices) {
                    // A device failed (its answer came after its time-out, or its pages were aborted): the
                    // error dialog follows.
                    if (!WaitForWindows({kMainCaption, "Upload Error"}) || !WaitForFocus("Upload Error"))
                        return UploadEnd::kNone;
                    Keys({"Return"});
                }
                return WaitForMainOnly() ? UploadEnd::kWentOn : UploadEnd::kNone;
            }
            // A device before the last failed (a busy machine held its answer past the line's time-out):
            // the upload went on without the user's Stop; the user closes the error dialog.
            if (!WindowIds("Upload Error").empty()) {
                if (!WaitForFocus("Upload Error")) return UploadEnd::kNone;
                Keys({"Return"});
                return WaitForMainOnly() ? UploadEnd::kWentOn : UploadEnd::kNone;
            }
            if (Clock::now() > deadline) return UploadEnd::kNone;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
};

TEST_F(JobsAtADesktopTest, TheMainWindowNeitherBlocksNorClosesUnderAJobAndKeepsWhatWasTyped) {
    const std::string programFile = WriteProgramFile();
    // Device 2 answers late, as through a slow gateway; no device answers at 5.
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn(
        "--tcp 0", "--device addr=2,type=20,fw=28 --device addr=6,type=20,fw=28 --fault 2:delay=150", "2"));

    // An upload through the slow gateway, the path typed; the main window's close button during the
    // pages is refused with a reason, and the device gets the whole program.
    ASSERT_NO_FATAL_FAILURE(StartUpload(programFile));
    ASSERT_TRUE(WaitForRequests(2, kSubProgramPage, 3))
        << "no pages went out; shown: " << ::testing::PrintToString(Windows());
    ASSERT_TRUE(ClickCloseButton(kMainCaption));
    ASSERT_TRUE(WaitForMainOnly()) << "the upload did not end; shown: "
                                   << ::testing::PrintToString(Windows());
    EXPECT_TRUE(TrelvoRuns()) << "the program quit";
    // The upload writes its end after its page dialog closed.
    std::string log = WaitForLog("Upload Complete");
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

    // The window answers the window manager while the absent device 5 is waited for (5 s through the
    // gateway): the answers come while the job has neither given device 5 up (its failure line) nor
    // asked device 6. A window that waited for the device would answer only after that.
    ASSERT_NO_FATAL_FAILURE(TypeInto(kMainCaption, kMainDialogId, kIdAddressList, "2,5,6"));
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdResetDevice, {kMainCaption, "Reset Device"}));
    ASSERT_TRUE(Click("Reset Device", kDevResetDialogId, 1112));
    ASSERT_TRUE(WaitForRequests(5, kSubReset, 1)) << ::testing::PrintToString(Windows());
    ASSERT_TRUE(WaitForPingAnswers(3)) << "the window stopped answering the window manager";
    EXPECT_EQ(RequestsTo(6), 0) << "the window answered only once device 5 was given up";
    EXPECT_THAT(LogText(), Not(HasSubstr("Could not reset dev(5)")))
        << "the window answered only once device 5 was given up";

    // "Stop" while device 5 is still waited for: the job ends after that wait, device 6 gets no
    // request, and no error dialog follows.
    const Clock::time_point stopped = Clock::now();
    ASSERT_TRUE(Click("Reset Device", kProgressDialogId, 2));
    ASSERT_TRUE(WaitForMainOnly()) << "the job did not end; shown: " << ::testing::PrintToString(Windows());
    const int stopMs = MsSince(stopped);
    EXPECT_EQ(RequestsTo(6), 0) << "a device was sent a request after Stop";
    log = LogText();
    EXPECT_THAT(log, HasSubstr("Successfully reset dev(2)"));
    EXPECT_THAT(log, HasSubstr("Operation Aborted"));
    PingFigures("an upload and a reset");
    std::cout << "Stop took " << stopMs << " ms\n";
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

// "Stop" while the last chosen device is asked for its firmware: that answer (or its time-out) is
// waited for, then the upload ends; no device gets the check or a page, the log names the devices not
// uploaded, and no error dialog follows. "Stop" is held down beforehand and let go when the request is
// seen. Should a loaded machine bring the release after the answer or the time-out, the upload goes on
// as the user never pressed Stop in time (ending with the "Upload Error" dialog when device 5 failed,
// which the user closes); the user tries again, at most kStopTries times. A program that asks further
// after Stop never shows a stopped try.
void JobsAtADesktopTest::StopWhileTheLastDeviceIsAsked(const std::string& line, const std::string& simArgs) {
    const std::string programFile = WriteProgramFile();
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn(line, simArgs, "2,5"));
    for (int attempt = 0; attempt < kStopTries; ++attempt) {
        fs::remove_all(home_ + "/received");
        fs::create_directories(home_ + "/received");
        const int to2Before = RequestsTo(2), to5Before = RequestsTo(5);
        const int preConfigsBefore = RequestsTo(5, kSubPreConfig);
        const size_t logBefore = LogText().size();
        ASSERT_NO_FATAL_FAILURE(StartUpload(programFile));
        // The release follows the request seen at once: no xdotool has to start within the answer's wait.
        XdoLines hand;
        ASSERT_TRUE(HoldButtonOn("Program Upload", kProgressDialogId, 2));
        ASSERT_TRUE(WaitForRequests(5, kSubPreConfig, preConfigsBefore + 1, 40000))
            << ::testing::PrintToString(Windows());
        ASSERT_TRUE(hand.Run("mouseup 1"));
        const UploadEnd end = WaitForUploadEnd(logBefore, 5, 2);
        ASSERT_NE(end, UploadEnd::kNone)
            << "the upload did not end; shown: " << ::testing::PrintToString(Windows())
            << "; log: " << LogText();
        const int to2 = RequestsTo(2) - to2Before;
        const std::string log = LogText().substr(logBefore);
        if (end == UploadEnd::kWentOn) {
            std::cerr << "Stop came after device 5's answer or its time-out (device 2 got " << to2
                      << " requests, the upload went on); again\n";
            continue;
        }
        EXPECT_EQ(to2, 1) << "device 2 was sent more than its pre-configuration request";
        EXPECT_EQ(RequestsTo(5) - to5Before, 1);
        EXPECT_THAT(log, HasSubstr(":I: Upload Aborted before any page was sent: dev 2,5 not uploaded"));
        EXPECT_THAT(log, Not(HasSubstr("Upload Complete")));
        EXPECT_FALSE(fs::exists(home_ + "/received/program-002.bin"));
        return;
    }
    ADD_FAILURE() << "in " << kStopTries
                  << " tries no Stop during the last device's question ended the upload: " << LogText();
}

TEST_F(JobsAtADesktopTest, StopWhileTheLastDeviceIsAskedBehindTheGatewayEndsTheUpload) {
    // No device answers at 5: the gateway's request waits its 5 s.
    StopWhileTheLastDeviceIsAsked("--tcp 0", "--device addr=2,type=20,fw=28");
}

TEST_F(JobsAtADesktopTest, StopWhileTheLastDeviceIsAskedOnTheLineEndsTheUpload) {
    // Device 5 answers late, within the line's reply time-out of 500 ms (its answer comes after Stop).
    // The release has the longest wait the line allows to land in; an answer a busy machine holds back
    // past the time-out leaves the try stopped all the same, and a release that comes after the answer
    // is a try again, never a failure.
    StopWhileTheLastDeviceIsAsked(
        "--pty", "--device addr=2,type=20,fw=28 --device addr=5,type=20,fw=28 --fault 5:delay=450@10");
}

// Cancel while "Change Address" asks whether a device answers at the new address (none does at 5):
// device 2 is never told to change its address, and the log says that it keeps it.
TEST_F(JobsAtADesktopTest, CancelDuringTheNewAddressProbeChangesNoAddress) {
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn("--tcp 0", "--device addr=2,type=20,fw=28", "2"));
    const std::string params = "Set Device(s)  Modbus Parameters";
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdModbusParameters, {kMainCaption, params}));
    ASSERT_NO_FATAL_FAILURE(TypeInto(params, kModbusParamsDialogId, 1006, "5"));
    ASSERT_TRUE(Click(params, kModbusParamsDialogId, 1012));
    ASSERT_TRUE(WaitForRequests(5, kSubIdent, 1)) << ::testing::PrintToString(Windows());
    ASSERT_TRUE(Click(params, kModbusParamsDialogId, 2));
    ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
    EXPECT_EQ(RequestsTo(2), 0) << "device 2 was told to change its address after Cancel";
    EXPECT_THAT(LogText(), HasSubstr("Change Address cancelled: dev(2) keeps its address."));
}

// "Stop" while Read Non-Volatiles waits for an absent device: the job ends as stopped, without the
// error dialog of a failed read.
TEST_F(JobsAtADesktopTest, StopDuringReadNVOfAnAbsentDeviceEndsAsAborted) {
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn("--tcp 0", "--device addr=2,type=20,fw=28", "5"));
    const std::string readNV = "Read Non-Volatiles";
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdReadNV, {kMainCaption, readNV}));
    ASSERT_TRUE(Click(readNV, kReadNVDialogId, 1112));
    ASSERT_TRUE(WaitForRequests(5, kSubIdent, 1)) << ::testing::PrintToString(Windows());
    ASSERT_TRUE(Click(readNV, kProgressDialogId, 2));
    ASSERT_TRUE(WaitForMainOnly()) << "an error dialog followed Stop; shown: "
                                   << ::testing::PrintToString(Windows());
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Operation Aborted"));
    EXPECT_THAT(log, Not(HasSubstr("Successfully Read NV")));
}

// "Stop" (Escape) while Read Non-Volatiles waits for the identity of a device that answers late: no
// value is asked, the old capture stays as it was, and the job ends as stopped. Escape is sent the
// moment the identity request is seen. Should a loaded machine still bring it after the answer, or
// after the answer's time-out (the read then fails, and an error dialog follows when Escape came after
// that), the user closes what is shown and tries again, at most kStopTries times.
void JobsAtADesktopTest::StopWhileReadNVAsksAPresentDevice(const std::string& line,
                                                           const std::string& simArgs) {
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn(line, simArgs, "5"));
    const std::string capture = home_ + "/rawNVbuf.dat";
    const std::string oldCapture(5024, '\x5a');
    const std::string readNV = "Read Non-Volatiles";
    for (int attempt = 0; attempt < kStopTries; ++attempt) {
        WriteBytes(capture, std::vector<uint8_t>(oldCapture.begin(), oldCapture.end()));
        const int requestsBefore = RequestsTo(5);
        const size_t logBefore = LogText().size();
        ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdReadNV, {kMainCaption, readNV}));
        ASSERT_TRUE(WaitForFocus(readNV));
        // The Escape follows the request seen at once: no xdotool has to start within the answer's wait.
        XdoLines hand;
        ASSERT_TRUE(Click(readNV, kReadNVDialogId, 1112));
        ASSERT_TRUE(WaitForRequests(5, -1, requestsBefore + 1)) << ::testing::PrintToString(Windows());
        ASSERT_TRUE(hand.Run("key Escape"));
        const int end = WaitForOneOf({{kMainCaption}, {kMainCaption, "Error"}});
        ASSERT_GE(end, 0) << "the job did not end; shown: " << ::testing::PrintToString(Windows());
        const int requests = RequestsTo(5) - requestsBefore;
        const std::string log = LogText().substr(logBefore);
        const bool stopped = log.find("Operation Aborted") != std::string::npos;
        if (end == 1) {
            EXPECT_FALSE(stopped) << "a stopped job ended with the error dialog";
            ASSERT_TRUE(WaitForFocus("Error"));
            Keys({"Return"});
            ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
        }
        // Only the identity asked, answered in time, and the job stopped: Escape came while the identity
        // was waited for. A program that asks for the values after Stop never shows this.
        const bool identityFailed = log.find("identity request:") != std::string::npos;
        if (requests != 1 || !stopped || identityFailed) {
            std::cerr << "Escape came "
                      << (requests == 0    ? "before the request"
                          : identityFailed ? "after the identity's time-out"
                                           : "after the identity's answer")
                      << " (" << requests << " requests, " << (stopped ? "stopped" : "not stopped")
                      << "); again\n";
            continue;
        }
        EXPECT_TRUE(ReadText(capture) == oldCapture) << "the old capture was replaced";
        EXPECT_THAT(log, HasSubstr("Stopped before dev 5: NV not read, the capture file is unchanged"));
        EXPECT_THAT(log, Not(HasSubstr("Successfully Read NV")));
        return;
    }
    ADD_FAILURE() << "in " << kStopTries
                  << " tries no Stop during the identity ended the job with only the identity asked "
                     "(values asked after Stop, or Stop never taken): "
                  << LogText();
}

TEST_F(JobsAtADesktopTest, StopWhileReadNVAsksAPresentDeviceBehindTheGatewayKeepsTheCapture) {
    // The device answers 2 s late, within the gateway's 5 s.
    StopWhileReadNVAsksAPresentDevice("--tcp 0", "--device addr=5,type=20,fw=28 --fault 5:delay=2000@3");
}

TEST_F(JobsAtADesktopTest, StopWhileReadNVAsksAPresentDeviceOnTheLineKeepsTheCapture) {
    // The device answers late, its identity (about 30 ms on the wire) within the line's 500 ms: Escape
    // has most of that wait to land in; a try it misses, or whose answer a busy machine held back past
    // the time-out, is a try again, never a failure.
    StopWhileReadNVAsksAPresentDevice("--pty", "--device addr=5,type=20,fw=28 --fault 5:delay=400@3");
}

// "Stop" while Read Non-Volatiles reads a device's values, which take six requests (five areas of 120
// bytes and an empty one, each answered 250 ms late, 250 ms within the line's reply time-out): "Stop" is held
// down beforehand and let go once the first value request is on the line. At most the request on the
// line when it is let go is answered; no further one goes out, the job ends as stopped, and the capture
// file stays as it was. Should a loaded machine bring the release after the last value request went out
// (the values are then read whole, and saved when it came after the answer too), the user tries again,
// at most kStopTries times.
TEST_F(JobsAtADesktopTest, StopDuringTheValueReadSendsNoFurtherValueRequest) {
    ASSERT_NO_FATAL_FAILURE(
        StartTrelvoOn("--pty", "--device addr=5,type=20,fw=28,scan=600,chunk=120 --fault 5:delay=250", "5"));
    const std::string capture = home_ + "/rawNVbuf.dat";
    const std::string oldCapture(5024, '\x5a');
    const std::string readNV = "Read Non-Volatiles";
    auto valueRequests = [this] {
        int n = RequestsTo(5, kSubScan);
        for (int sub = kSubFirstScanContinuation; sub <= kSubFirstScanContinuation + 10; ++sub)
            n += RequestsTo(5, sub);
        return n;
    };
    for (int attempt = 0; attempt < kStopTries; ++attempt) {
        WriteBytes(capture, std::vector<uint8_t>(oldCapture.begin(), oldCapture.end()));
        const int valuesBefore = valueRequests();
        const int identsBefore = RequestsTo(5, kSubIdent), scansBefore = RequestsTo(5, kSubScan);
        const size_t logBefore = LogText().size();
        ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdReadNV, {kMainCaption, readNV}));
        ASSERT_TRUE(WaitForFocus(readNV));
        ASSERT_TRUE(Click(readNV, kReadNVDialogId, 1112));
        // The identity is asked from the progress dialog (the job's dialog, of the same caption, hid).
        ASSERT_TRUE(WaitForRequests(5, kSubIdent, identsBefore + 1)) << ::testing::PrintToString(Windows());
        // The release follows the request seen at once: no xdotool has to start within the answer's wait.
        XdoLines hand;
        if (WindowIds(readNV).empty()) {
            // The identity's answer came after its time-out (a busy machine held it back): the read
            // failed before the user could reach Stop; the user closes the error dialog and tries again.
            ASSERT_TRUE(WaitForWindows({kMainCaption, "Error"})) << ::testing::PrintToString(Windows());
            ASSERT_TRUE(WaitForFocus("Error"));
            Keys({"Return"});
            ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
            std::cerr << "the identity's answer came after its time-out; again\n";
            continue;
        }
        ASSERT_TRUE(HoldButtonOn(readNV, kProgressDialogId, 2));
        ASSERT_TRUE(WaitForRequests(5, kSubScan, scansBefore + 1)) << ::testing::PrintToString(Windows());
        const int valuesAtStop = valueRequests();
        const Clock::time_point stopped = Clock::now();
        ASSERT_TRUE(hand.Run("mouseup 1"));
        const int end = WaitForOneOf({{kMainCaption}, {kMainCaption, "Error"}});
        ASSERT_GE(end, 0) << "the job did not end; shown: " << ::testing::PrintToString(Windows());
        const int closeMs = MsSince(stopped);
        const std::string log = LogText().substr(logBefore);
        if (end == 1) {
            // A value answer a busy machine held back past the line's time-out before the release came:
            // the read failed, as it does for a user; the user closes the dialog and tries again.
            EXPECT_THAT(log, HasSubstr("timeout")) << "an error dialog followed Stop";
            ASSERT_TRUE(WaitForFocus("Error"));
            Keys({"Return"});
            ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
            std::cerr << "a value answer came after its time-out before Stop; again\n";
            continue;
        }
        // The release came after the last value request had gone out: nothing was left to keep back.
        if (log.find("Successfully Read NV") != std::string::npos ||
            log.find("all its values read") != std::string::npos) {
            std::cerr << "Stop came after the last value request (" << valueRequests() - valuesBefore
                      << " value requests); again\n";
            continue;
        }
        std::cout << "the job ended " << closeMs << " ms after Stop; " << valuesAtStop - valuesBefore
                  << " value requests before it, " << valueRequests() - valuesAtStop << " after\n";
        EXPECT_LE(valueRequests() - valuesAtStop, 1) << "value requests went out after Stop";
        EXPECT_THAT(log, HasSubstr("Stopped during dev(5): "));
        EXPECT_THAT(log, HasSubstr("the others not asked; nothing saved, the capture file is unchanged"));
        EXPECT_THAT(log, HasSubstr("Operation Aborted"));
        EXPECT_TRUE(ReadText(capture) == oldCapture) << "the old capture was replaced";
        return;
    }
    ADD_FAILURE() << "in " << kStopTries << " tries no Stop came during the value read: " << LogText();
}

// Trelvo killed while it holds the simulator's line, the simulator still holding the other side (as a
// port bridge does): the next start has the line and scans.
TEST_F(JobsAtADesktopTest, ALineHeldByAKilledTrelvoServesTheNextStart) {
    // No device at 5: the scan waits there while the line is held.
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn("--pty", "--device addr=2,type=20,fw=28", "5,5,5"));
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdScan));
    ASSERT_TRUE(WaitForRequests(5, kSubIdent, 1)) << ::testing::PrintToString(Windows());
    kill(trelvo_.pid, SIGKILL);
    ASSERT_EQ(waitpid(trelvo_.pid, nullptr, 0), trelvo_.pid);
    trelvo_.pid = -1;
    ASSERT_TRUE(WaitForWindows({}, 10000)) << ::testing::PrintToString(Windows());

    ASSERT_NO_FATAL_FAILURE(StartTrelvo());
    ASSERT_NO_FATAL_FAILURE(TypeInto(kMainCaption, kMainDialogId, kIdAddressList, "2"));
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdScan));
    ASSERT_TRUE(WaitForRequests(2, kSubIdent, 1)) << "the line was not usable: " << LogText();
    ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Device(2) \t"));
    EXPECT_THAT(log, Not(HasSubstr("busy")));
}

// Every job with a device that does not answer: its line names the device and what was not done, in
// words, and the error dialog follows.
TEST_F(JobsAtADesktopTest, EachJobsFailureLineNamesTheAbsentDeviceAndWhatWasNotDone) {
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn("--pty", "--device addr=2,type=20,fw=28", "5"));
    const struct {
        uint32_t mainButton;
        const char* caption;
        uint32_t dialogId;
        uint32_t startId;
        const char* line;
    } jobs[] = {
        {kIdResetDevice, "Reset Device", kDevResetDialogId, 1112,
         "Could not reset dev(5): COMM Receive timeout after(500ms)."},
        {kIdResetNV, "Reset Non-Volatiles To Defaults", kClearNVDialogId, 1112,
         "Could not reset NV on dev(5): COMM Receive timeout after(500ms)."},
        {kIdSetClock, "Device Date and Time", kDateTimeDialogId, 3,
         "Could not set the clock on dev(5): COMM Receive timeout after(500ms)."},
        {kIdReadNV, "Read Non-Volatiles", kReadNVDialogId, 1112,
         "Could not read NV on dev(5) (the capture file is unchanged): identity request: COMM Receive "
         "timeout after(500ms)."},
        {kIdModbusParameters, "Set Device(s)  Modbus Parameters", kModbusParamsDialogId, 1011,
         "Could not set the baudrate(19200) parity(None) on dev(5), nothing was written: unlocking EEPROM: "
         "COMM "
         "Receive timeout after(1500ms)."},
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.caption);
        ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, job.mainButton, {kMainCaption, job.caption}));
        ASSERT_TRUE(Click(job.caption, job.dialogId, job.startId));
        ASSERT_TRUE(WaitForWindows({kMainCaption, "Error"})) << ::testing::PrintToString(Windows());
        ASSERT_TRUE(WaitForFocus("Error"));
        Keys({"Return"});
        ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
        const std::string log = LogText();
        EXPECT_THAT(log, HasSubstr(job.line));
        EXPECT_THAT(log, Not(HasSubstr("DevWriteRTC")));
    }
}

// Escape in the page dialog while its bar has the keyboard (a click on it gives it): the upload is
// aborted between two pages.
TEST_F(JobsAtADesktopTest, EscapeInThePageDialogAbortsTheUpload) {
    const std::string programFile = WriteProgramFile();
    ASSERT_NO_FATAL_FAILURE(
        StartTrelvoOn("--tcp 0", "--device addr=2,type=20,fw=28 --fault 2:delay=300@6", "2"));
    ASSERT_NO_FATAL_FAILURE(StartUpload(programFile));
    ASSERT_TRUE(WaitForRequests(2, kSubProgramPage, 1)) << ::testing::PrintToString(Windows());
    ASSERT_TRUE(Click("Program Upload", kProgUploadDialogId, kIdPageBar));
    ASSERT_TRUE(WaitForFocus("Program Upload"));
    Keys({"Escape"});
    ASSERT_TRUE(WaitForWindows({kMainCaption, "Upload Error"})) << ::testing::PrintToString(Windows());
    EXPECT_LT(RequestsTo(2, kSubProgramPage), 15);
    EXPECT_THAT(LogText(), HasSubstr("Upload Aborted"));
    EXPECT_FALSE(fs::exists(home_ + "/received/program-002.bin"));
}

// "Find" of the network-controller method broadcasts an identity request to port 5002 of each
// adapter's broadcast address and waits its search window (1 s) for the controllers' answers. The window
// answers the window manager meanwhile: the test hears the program's broadcast (looped back to the
// test's socket on that port), has the simulated controller answer it, and sends that answer only once
// the window has answered a ping sent after the broadcast. An answer within the search is listed; a
// window that waited for the search answers the ping only after the search ended, the answer then
// belongs to no search and the error dialog shows. A machine busy enough to hold the answer back past
// the window shows the error dialog too: the user presses "Find" again, at most kFindTries times.
TEST_F(JobsAtADesktopTest, TheWindowAnswersDuringFindOfTheNetworkControllerMethod) {
    ASSERT_NO_FATAL_FAILURE(StartTrelvoOn("--tcp 0", "--device addr=2,type=20,fw=28", "2"));
    RegisterCommonDlgTemplates();
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdRadioNetworkController));
    const win::DialogTemplate* kirrel = win::FindDialogTemplate(kKirrelDlgId);
    const win::DialogTemplate* main = win::FindDialogTemplate(kMainDialogId);
    ASSERT_TRUE(kirrel && main);
    win::ControlTemplate placeholder, find;
    for (const win::ControlTemplate& c : main->controls)
        if (c.id == kIdPlaceholder) placeholder = c;
    for (const win::ControlTemplate& c : kirrel->controls)
        if (c.id == kKirrelFindId) find = c;
    auto pressFind = [&] {
        return ClickInDialog(kMainCaption, kMainDialogId, placeholder.x + find.x, placeholder.y + find.y,
                             find.cx, find.cy);
    };
    if (AdapterBroadcastTargets().empty()) {
        // Only loopback: the search has nowhere to go, and the program says so at once.
        ASSERT_TRUE(pressFind());
        ASSERT_TRUE(WaitForWindows({kMainCaption, "Error"})) << ::testing::PrintToString(Windows());
        ASSERT_TRUE(WaitForFocus("Error"));
        Keys({"Return"});
        ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
        GTEST_SKIP() << "no network adapter with a broadcast address: the search sends nothing to answer";
    }
    const udptest::RawUdpPeer searchPort(5002);
    testproc::RunningProgram controller = testproc::StartProgram(
        {"sh", "-c", "exec \"$0\" --netctl 0 2>\"$1/netctl.log\"", FIELDSIM_PROGRAM, home_});
    const testproc::StopAtScopeEnd stopController(controller);
    ASSERT_EQ(controller.firstLine.rfind("127.0.0.1:", 0), 0u) << controller.firstLine;
    const auto controllerPort = static_cast<uint16_t>(std::stoi(controller.firstLine.substr(10)));
    const udptest::RawUdpPeer toController;
    for (int attempt = 0; attempt < kFindTries; ++attempt) {
        searchPort.Drain();
        ASSERT_TRUE(pressFind());
        // The broadcast of this program, sent from one of its sockets: another program searching on
        // this machine (a second run of this test) is not answered.
        std::optional<udptest::Datagram> search;
        for (const auto deadline = Clock::now() + std::chrono::seconds(30);
             !search && Clock::now() < deadline;) {
            search = searchPort.Receive(1000);
            if (search && testproc::UdpPortsOf(trelvo_.pid).count(search->fromPort) == 0) search.reset();
        }
        ASSERT_TRUE(search) << "the program's search never reached port 5002; shown: "
                            << ::testing::PrintToString(Windows());
        toController.SendTo(controllerPort, search->bytes);
        // The identity answer fits one datagram.
        const std::optional<udptest::Datagram> answer = toController.Receive(30000);
        ASSERT_TRUE(answer) << "the simulated controller did not answer: " << ReadText(home_ + "/netctl.log");
        ASSERT_TRUE(WaitForPingAnswers(1)) << "the window stopped answering the window manager";
        searchPort.SendTo(search->fromHost, search->fromPort, answer->bytes);
        const int shown = WaitForOneOf({{kMainCaption, "Select Dev Ip"}, {kMainCaption, "Error"}});
        ASSERT_GE(shown, 0) << "the search did not end; shown: " << ::testing::PrintToString(Windows());
        if (shown == 1) {
            ASSERT_TRUE(WaitForFocus("Error"));
            Keys({"Return"});
            ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
            std::cerr << "the controller's answer came after the search's window; again\n";
            continue;
        }
        // The controller picked from the list becomes the method's address, which the close keeps.
        ASSERT_TRUE(Click("Select Dev Ip", kNameListDialogId, kNameListSelectId));
        ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());
        ASSERT_TRUE(ClickCloseButton(kMainCaption));
        EXPECT_EQ(WaitForExit(trelvo_, 15000), 0) << "the program did not end at the close button";
        UploadSettings settings;
        ASSERT_EQ(ReadUploadSettings((home_ + "/Trelvo.dat").c_str(), &settings), SettingsReadResult::kRead);
        EXPECT_EQ(settings.kirrelAddress, search->fromHost);
        EXPECT_THAT(settings.kirrelConnectName, HasSubstr("1001"));  // the simulator's number
        return;
    }
    ADD_FAILURE() << "in " << kFindTries
                  << " tries no answer sent once the window had answered the window manager came within "
                     "the search: the window answers only after the search";
}

// Settings that trelvo_write_settings wrote for a server gateway, with the OEM configuration built in
// (which does not offer that method): the window opens on it, and after a click on another method a
// click on "Server Gateway" chooses it again, so the scan goes to the server gateway.
TEST_F(JobsAtADesktopTest, TheServerGatewayNamedByTheSettingsCanBeChosenAgainAfterAnotherMethod) {
    ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    RegisterCommDlgTemplates();
    sim_ = testproc::StartProgram({"sh", "-c",
                                   "FIELDSIM_GATEWAY_PASSWORD=s3cret exec \"$0\" --server-gateway 0 "
                                   "--device addr=3,type=20,fw=28 2>\"$1/fieldsim.log\"",
                                   FIELDSIM_PROGRAM, home_},
                                  60000);
    ASSERT_EQ(sim_.firstLine.rfind("127.0.0.1:", 0), 0u) << sim_.firstLine;
    // A program under the sanitizers on a busy machine may take many seconds to start.
    const testproc::ProgramRun written =
        testproc::RunProgram({"env", "TRELVO_GATEWAY_PASSWORD=s3cret", WRITE_SETTINGS_PROGRAM,
                              "--server-gateway", sim_.firstLine, "fieldsim", "3"},
                             60000);
    ASSERT_EQ(written.exitCode, 0) << written.output;
    ASSERT_NO_FATAL_FAILURE(StartTrelvo());
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdRadioSerial));
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdRadioServerGateway));
    ASSERT_TRUE(Click(kMainCaption, kMainDialogId, kIdScan));
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (LogText().find("Device(3) ") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string log = LogText();
    EXPECT_THAT(log, HasSubstr("Scanning Devices(3) from " + sim_.firstLine));
    EXPECT_THAT(log, HasSubstr("Device(3) \t"));
}

}  // namespace
}  // namespace trelvotest
