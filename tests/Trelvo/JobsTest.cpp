// The scan and reset jobs against simulated devices at 1, 3 and 4, through the forms driver.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <tuple>

#include "Trelvo/ProgramUploadTemplates.h"
#include "Trelvo/ProgressForm.h"
#include "forms/forms_src/BackgroundCall.h"

#include "tests/Trelvo/HeldPause.h"
#include "tests/Trelvo/TrelvoFixture.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fixture for the job tests. A job dialog runs modally inside the driver's click on its button, so
// a test registers what to do in the dialog first, clicks second, and reads the log and the
// simulator's request counts after the click has returned.
class JobsTest : public TrelvoFixture {
protected:
    // The simulated devices are started after the base set-up and before each test body, so a test
    // that needs other devices has to stop these first.
    void SetUp() override {
        TrelvoFixture::SetUp();
        StartDevices();
    }

    // Runs the reset job of `button`: `inJob` acts inside the job dialog; the error dialog's text,
    // when one opens, lands in `errorText`.
    void RunJob(UPLOADMainForm& form, uint32_t button, uint32_t dialogId, std::function<void(Form&)> inJob,
                std::string* errorText) {
        // Both handlers have to be in place before the click at the end, because the click opens
        // the dialogs and returns only when the job is over.
        driver.WhenDialogOpens(dialogId, std::move(inJob));
        // This handler writes only when dialog 522 opens. A caller can therefore tell "no error
        // dialog" from the string keeping the value it had before the call. The string must
        // outlive the click, since only its pointer is captured.
        driver.WhenDialogOpens(522, [this, errorText](Form& error) {
            *errorText = driver.Text(error, 2137);
            driver.Click(error, 2);
        });
        driver.Click(form, button);
    }

    // Starts the job from its own dialog and drives it to its end. `ticks` is an upper bound: the
    // loop ends as soon as no form with the job's dialog id is open, so a generous number costs
    // nothing and a job that hangs cannot block the test.
    void StartAndTick(Form& job, int ticks) {
        driver.Click(job, 1112);
        EXPECT_FALSE(driver.Visible(job, 0)) << "the job dialog hides while it runs";
        for (int i = 0; i < ticks && OpenForm(job.Internal()->DialogId()); ++i) driver.AdvanceTicks(1);
    }
};

// Addresses 1 to 5 cover both outcomes: 1, 3 and 4 answer, 2 and 5 run into the 500 ms time-out.
// One absent device must not end the scan, so each address gets its own line in list order.
TEST_F(JobsTest, ScanListsEveryPresentDeviceAndTheErrorOfEveryAbsentOne) {
    auto form = MainOnSimLine("1-5");
    std::vector<int> progress;
    std::vector<std::string> status;
    driver.WhenDialogOpens(174, [&](Form& scan) {
        EXPECT_EQ(driver.Text(scan, 0), "Scanning Dialog");
        // Five ticks serve the five addresses and the sixth closes the dialog; eight leaves some
        // slack without allowing an endless loop.
        for (int i = 0; i < 8 && OpenForm(174); ++i) {
            driver.AdvanceTicks(1);
            // The tick may have closed the dialog, so it is looked up again before its controls
            // are read. This is why the closing tick adds no sample and five remain.
            if (OpenForm(174)) {
                progress.push_back(driver.Position(scan, 1003));
                status.push_back(driver.Text(scan, 1196));
            }
        }
    });
    driver.Click(*form, kIdScan);
    EXPECT_FALSE(OpenForm(174)) << "the scan closes on the tick after the last address";
    const std::string port = sim_->SlavePath();
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Scanning Devices(1-5) from " + port,
                    std::string("Device(1) \t") + ShortHwCoreNames[4] + "-V205 \tProg:BOILER \tS/N:5001",
                    "Device(2) not identified: COMM Receive timeout after(500ms).",
                    std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003",
                    "Device(4) \tUnknown Device-V205 \tProg:ROOM \tS/N:5004",
                    "Device(5) not identified: COMM Receive timeout after(500ms)."));
    // Each sample counts the addresses finished before the current one: after tick 3 that is 2 of
    // 5, so 40. The bar is not seen at 100, because the next tick closes the dialog.
    EXPECT_THAT(progress, ElementsAre(0, 20, 40, 60, 80));
    // An assertion rather than an expectation, because the next line indexes into the vector.
    ASSERT_EQ(status.size(), 5u);
    EXPECT_EQ(status[1], "Device(2) not identified: COMM Receive timeout after(500ms).");
    EXPECT_EQ(SidewaysScrollOfTheLog(*form), 0) << "the window's first size shows each line whole";

    // The same lines go to the daily log file.
    const std::string logged = DailyLogText();
    EXPECT_THAT(logged, HasSubstr("Device(3) \t"));
    EXPECT_THAT(logged, HasSubstr("Device(5) not identified: COMM Receive timeout after(500ms)."));

    // People look at this one.
    driver.Screenshot(*form, std::string(TRELVO_SCREENSHOT_DIR) + "/main-after-scan.png");
}

// A device's identity is its own text: whatever its program name holds, each device makes one line in
// the log pane and one in the daily log, and no control reaches either.
TEST_F(JobsTest, ProgramNamesThatWouldForgeLinesStayOnTheirDevicesLine) {
    // The fixture's simulator gives way to one whose five devices carry the names below. It is
    // stopped before its successor starts.
    sim_->Stop();
    // Each unwanted unit becomes one question mark. CR LF gives two, the two-byte C2 85 gives one,
    // and each three-byte line or paragraph separator gives one. In the last name the invalid C0
    // 8A gives two, FE and 7F one each, hence four, while the valid euro sign stays. Some literals
    // are split because a hex escape would otherwise swallow a following digit or letter such as
    // the 2 of "2J" or the D.
    const struct {
        // The program name as the device reports it.
        const char* name;
        // The same name as the log has to show it.
        const char* shown;
    } names[] = {
        {"A\r\nUpload Compl", "A??Upload Compl"},
        {"B\x1b]0;x\x07\x1b[2J", "B?]0;x??[2J"},
        {"C\x9b"
         "2J\x9d\xc2\x85"
         "D",
         "C?2J??D"},
        {"E\xe2\x80\xa8"
         "F\xe2\x80\xa9"
         "G",
         "E?F?G"},
        {"H\xc0\x8a\xfe\x7f"
         "I\xe2\x82\xac",
         "H????I\xe2\x82\xac"},
    };
    fieldsim::SimOptions options;
    // Table index i becomes device address i + 1, since addresses start at 1. The expected lines
    // further down rely on the same mapping.
    for (uint8_t i = 0; i < std::size(names); ++i)
        options.devices.push_back(Device(i + 1, 0x01, names[i].name));
    std::string error;
    sim_ = fieldsim::StartPtyFieldSim(options, &error);
    ASSERT_TRUE(sim_) << error;
    auto form = MainOnSimLine("1-5");
    ScanToTheEnd(*form);

    // The path is read from the new simulator, after it has replaced the fixture's.
    std::vector<std::string> expected = {"Scanning Devices(1-5) from " + sim_->SlavePath()};
    for (uint8_t i = 0; i < std::size(names); ++i)
        expected.push_back("Device(" + std::to_string(i + 1) + ") \t" + ShortHwCoreNames[4] +
                           "-V205 \tProg:" + names[i].shown + " \tS/N:" + std::to_string(5001 + i));
    EXPECT_EQ(LogLines(*form), expected);

    const std::string logged = DailyLogText();
    // The file is cut at CR LF only, and `end + 2` steps over that pair. Text after the last CR LF
    // finds no end and fails the assertion, so a half-written last line is noticed.
    size_t deviceLines = 0;
    for (size_t start = 0, end; start < logged.size(); start = end + 2) {
        end = logged.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the daily log ends inside a line";
        const std::string line = logged.substr(start, end - start);
        deviceLines += line.find("Device(") != std::string::npos;
        // The loop variable is unsigned so that bytes from 0x80 up compare as large values instead
        // of negative ones where char is signed. They pass here because the euro sign needs them;
        // the next loop looks for the unwanted ones.
        for (unsigned char c : line)
            EXPECT_TRUE(c == '\t' || (c >= 0x20 && c != 0x7F)) << "byte " << int(c) << " in " << line;
        // Searching for the bare bytes 9B and 9D works because the one multi-byte character that
        // is kept, E2 82 AC, contains neither.
        for (const char* forbidden : {"\x9b", "\x9d", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
            EXPECT_EQ(line.find(forbidden), std::string::npos) << line;
    }
    EXPECT_EQ(deviceLines, std::size(names)) << logged;
}

// An echoed request must not be mistaken for the device's answer. The expected lines are therefore
// the same as on a line without echo, including the plain time-out for absent device 2.
TEST_F(JobsTest, EchoingAdapterScansTwiceAndResetsAfterTheScan) {
    // The adapter repeats each request; the answer follows within the silence that ends a burst.
    sim_->SetLineEcho(3);
    auto form = MainOnSimLine("1-3");
    const std::vector<std::string> scanned = {
        "Scanning Devices(1-3) from " + sim_->SlavePath(),
        std::string("Device(1) \t") + ShortHwCoreNames[4] + "-V205 \tProg:BOILER \tS/N:5001",
        "Device(2) not identified: COMM Receive timeout after(500ms).",
        std::string("Device(3) \t") + ShortHwCoreNames[20] + "-V205 \tProg:VALVES \tS/N:5003"};
    // The port closes between jobs and opens again for the next one.
    for (int round = 0; round < 2; ++round) {
        // The handler is registered again in each round, ahead of the click that opens the dialog.
        driver.WhenDialogOpens(174, [&](Form&) {
            for (int i = 0; i < 8 && OpenForm(174); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(*form, kIdScan);
        // Both rounds compare with the same four lines, which also shows that the pane holds only
        // the latest job's lines and not those of the round before.
        EXPECT_EQ(LogLines(*form), scanned) << "scan " << round + 1;
    }
    std::string errorText;
    RunJob(
        *form, kIdResetDevice, 575, [&](Form& job) { StartAndTick(job, 6); }, &errorText);
    // One failed device out of three is enough for the error dialog, although devices 1 and 3 were
    // reset.
    EXPECT_EQ(errorText, "Reset Device Completed With Error(s).");
    EXPECT_EQ(LogLines(*form),
              (std::vector<std::string>{"Successfully reset dev(1)",
                                        "Could not reset dev(2): COMM Receive timeout after(500ms).",
                                        "Successfully reset dev(3)"}));
}

// Starts with an empty address field so that the list used is the one typed below, handed over by
// Enter alone without leaving the field first.
TEST_F(JobsTest, StopEndsTheScanAfterTheCurrentAddress) {
    auto form = MainOnSimLine("");
    driver.WhenDialogOpens(174, [&](Form& scan) {
        // One tick completes address 1, so Stop is pressed between two addresses and not during a
        // request.
        driver.AdvanceTicks(1);
        EXPECT_THAT(driver.Text(scan, 1196), HasSubstr("Device(1)"));
        driver.Click(scan, 2);
    });
    // Enter in the address field hands the text over, then "Scan", the default button, acts.
    driver.Type(*form, kIdAddressList, "1,3,4");
    driver.Press(*form, formsdriver::Key::kEnter);
    EXPECT_STREQ(form->AddressList(), "1,3,4");
    // The closing line names the addresses left over, in list order, so the user knows what was
    // not scanned.
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Scanning Devices"), HasSubstr("Device(1)"),
                                             "Scan stopped before Device 3,4: not scanned"));
    // The scan sends one request with sub 3 to each address it reaches, so a count of 1 means that
    // devices 3 and 4 were not asked.
    EXPECT_EQ(RequestsWithSub(3), 1);
}

// "Stop" while an absent device is waited for: its line is written, and no further address is asked.
TEST_F(JobsTest, StopWhileAnAbsentDeviceIsWaitedForEndsTheScanAfterIt) {
    // The absent device comes first in the list so that Stop can fall into its time-out while
    // device 1, which would answer, is still to come.
    auto form = MainOnSimLine("2,1");
    driver.WhenDialogOpens(174, [&](Form& scan) {
        driver.TickLeavingCallsInFlight();  // device 2 does not answer
        // Stop may be clicked only once the request has reached the simulator. Clicked earlier, it
        // could fall before the sending, which is a different case with a different log.
        ASSERT_TRUE(WaitForRequestsWithSub(3, 1));
        driver.Click(scan, 2);
        for (int i = 0; i < 4 && OpenForm(174); ++i) driver.AdvanceTicks(1);
    });
    driver.Click(*form, kIdScan);
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Scanning Devices"), HasSubstr("Device(2)"),
                                             "Scan stopped before Device 1: not scanned"));
    EXPECT_EQ(RequestsWithSub(3), 1) << "device 1 was asked after Stop";
}

// Device 2 is absent and stands in the middle, so the test shows that a failure neither ends the
// job nor keeps device 3 from being reset.
TEST_F(JobsTest, ResetDevicesReportsEachDeviceAndEndsWithTheErrorDialog) {
    auto form = MainOnSimLine("1,2,3");
    std::string errorText;
    std::vector<std::string> progressTexts;
    RunJob(
        *form, kIdResetDevice, 575,
        [&](Form& job) {
            EXPECT_EQ(driver.Text(job, 0), "Reset Device");
            EXPECT_THAT(driver.Rows(job, 1004), ElementsAre("001", "002", "003"));
            // All rows are chosen from the start; these are row indexes counted from 0, not device
            // addresses.
            EXPECT_THAT(driver.SelectedRows(job, 1004), ElementsAre(0, 1, 2));
            driver.Click(job, 1112);
            // Starting the job hides its dialog and opens a separate progress form, which is
            // looked up by id and must exist before its texts are read.
            Form* progress = OpenForm(572);
            ASSERT_NE(progress, nullptr);
            EXPECT_EQ(driver.Text(*progress, 0), "Reset Device");
            driver.AdvanceTicks(1);
            EXPECT_EQ(driver.Text(*progress, 1196), "Dev 1 of 3");
            // One device of three is 100 / 3, cut down to the whole number 33.
            EXPECT_EQ(driver.Position(*progress, 1003), 33);
            for (int i = 0; i < 6 && OpenForm(575); ++i) driver.AdvanceTicks(1);
        },
        &errorText);
    EXPECT_EQ(errorText, "Reset Device Completed With Error(s).");
    std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Successfully reset dev(1)");
    EXPECT_THAT(lines[1], HasSubstr("timeout"));
    EXPECT_EQ(lines[2], "Successfully reset dev(3)");
    EXPECT_EQ(SidewaysScrollOfTheLog(*form), 0) << "the failure's reason shows without scrolling";
    // The request to the silent device counts too, and it is sent once: a repeat after the
    // time-out would make this 4.
    EXPECT_EQ(RequestsWithSub(8), 3);
    EXPECT_NE(form->LogText().find(":E: "), std::string::npos) << "the failure is logged at the error level";
}

TEST_F(JobsTest, ResetNonVolatilesOnChosenRowsWithOneRefusingDevice) {
    fieldsim::Fault refuse;
    refuse.kind = fieldsim::FaultKind::kNotAccepted;
    // Only the device at address 4 refuses; 1 and 3 keep answering normally.
    sim_->SetFault(4, refuse);
    auto form = MainOnSimLine("1,3,4");
    std::string errorText;
    RunJob(
        *form, kIdResetNV, 574,
        [&](Form& job) {
            EXPECT_EQ(driver.Text(job, 1112), "Reset Non-Volatiles To Defaults");
            // Rows are chosen by index: 0 and 2 of the list "1,3,4" are devices 1 and 4, so device
            // 3 is left out and the refusing device is included.
            driver.SelectRows(job, 1004, {0, 2});
            StartAndTick(job, 6);
        },
        &errorText);
    EXPECT_EQ(errorText, "Clear NV Error Completed With Error(s).");
    std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Successfully Reset NV on dev(1)");
    EXPECT_THAT(lines[1], ::testing::Not(HasSubstr("Successfully")));
    // A refused request has still been received, so devices 1 and 4 make two.
    EXPECT_EQ(RequestsWithSub(35), 2) << "device 3 was not chosen";
}

// Leaving the dialog before the start is no failure: the error text stays empty because dialog 522
// does not open.
TEST_F(JobsTest, CancelBeforeStartSendsNothingAndLogsNothing) {
    auto form = MainOnSimLine("1,3");
    std::string errorText;
    RunJob(
        *form, kIdResetDevice, 575, [&](Form& job) { driver.Click(job, 2); }, &errorText);
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(form->LogText(), "");
    EXPECT_EQ(RequestsReceived(), 0);
}

// "Stop" while device 2 is being waited for: the tick does not wait for the device, the answer (its
// time-out) is logged, then the stop; device 1 gets no request, and an abort forgives the failure.
TEST_F(JobsTest, StopWhileADeviceIsWaitedForEndsBeforeTheNextOneWithoutTheErrorDialog) {
    auto form = MainOnSimLine("2,1,3");
    // A non-empty starting value, so that an error dialog with an empty text would still be
    // noticed.
    std::string errorText = "no error dialog";
    RunJob(
        *form, kIdResetDevice, 575,
        [&](Form&) {
            Form* job = OpenForm(575);
            driver.Click(*job, 1112);
            driver.TickLeavingCallsInFlight();  // device 2 does not answer: 500 ms
            // A tick that waited for the device would have seen its call end.
            EXPECT_GT(BackgroundCallsInFlight(), 0) << "the tick waited for the device";
            // Makes sure the request to device 2 is out before Stop is clicked; the count of 1 at
            // the end then proves that no second one followed.
            ASSERT_TRUE(WaitForRequestsWithSub(8, 1));
            Form* progress = OpenForm(572);
            ASSERT_NE(progress, nullptr);
            driver.Click(*progress, 2);
            // The job dialog has to be gone as soon as the click on Stop returns, without a
            // further tick.
            EXPECT_FALSE(OpenForm(575)) << "the job goes on after Stop";
            for (int i = 0; i < 4 && OpenForm(575); ++i) driver.AdvanceTicks(1);
        },
        &errorText);
    // The order matters: the result of the request already sent is logged before the abort, and
    // the last line names the remaining devices in list order, 1 and then 3.
    EXPECT_THAT(LogLines(*form), ElementsAre("Could not reset dev(2): COMM Receive timeout after(500ms).",
                                             "Operation Aborted", "Stopped before dev 1,3: not reset"));
    EXPECT_EQ(errorText, "no error dialog");
    EXPECT_EQ(RequestsWithSub(8), 1);
}

// Starting with no row chosen is neither a failure nor an abort: the job closes within the allowed
// ticks, with no log line, no error dialog and no request.
TEST_F(JobsTest, DeselectingEveryRowEndsQuietly) {
    auto form = MainOnSimLine("1,3");
    std::string errorText;
    RunJob(
        *form, kIdResetDevice, 575,
        [&](Form& job) {
            driver.SelectRows(job, 1004, {});
            StartAndTick(job, 3);
        },
        &errorText);
    EXPECT_EQ(errorText, "");
    EXPECT_EQ(form->LogText(), "");
    EXPECT_EQ(RequestsReceived(), 0);
}

// One bad item rejects the whole list. In "1,12-5" the first item is valid, yet device 1 gets
// nothing either. Lists without any item, such as " , ", also bring up an error dialog, while
// lists with a wrong item only make a log line.
TEST_F(JobsTest, AddressListsThatMustNotReachTheLine) {
    struct Case {
        const char* list;
        const char* logLine;
        const char* dialog;
    } cases[] = {
        {"", "No valid device address specified.",
         "Reset Device failed - No valid device address specified."},
        {"0", "The item \"0\" is no device address: device addresses start at 1: nothing was sent.", ""},
        {"0-9", "The address range \"0-9\" starts below 1, the lowest device address: nothing was sent.", ""},
        {"12-5", "The address range \"12-5\" runs backwards: give its lower address first: nothing was sent.",
         ""},
        {"1,12-5",
         "The address range \"12-5\" runs backwards: give its lower address first: nothing was sent.", ""},
        {" , ", "No valid device address specified.",
         "Reset Device failed - No valid device address specified."},
        {"248", "The address \"248\" is above 247, the highest device address: nothing was sent.", ""},
        {"1,-3", "The item \"-3\" is neither an address nor a range of addresses: nothing was sent.", ""},
        {"1O", "The item \"1O\" is neither an address nor a range of addresses: nothing was sent.", ""},
        {"1-2000000000",
         "The address range \"1-2000000000\" goes past 247, the highest device address: nothing was sent.",
         ""},
    };
    std::string errorText;
    for (const Case& c : cases) {
        // Each case gets a new form, so the log pane holds the lines of this list alone.
        auto form = MainOnSimLine(c.list);
        errorText.clear();
        // The handler is registered only where a dialog is expected; in the other cases a dialog
        // that opened would itself fail the test.
        if (*c.dialog)
            driver.WhenDialogOpens(522, [&](Form& error) {
                errorText = driver.Text(error, 2137);
                driver.Click(error, 2);
            });
        driver.Click(*form, kIdResetDevice);
        EXPECT_THAT(LogLines(*form), ElementsAre(c.logLine)) << c.list;
        EXPECT_EQ(errorText, c.dialog) << c.list;
        EXPECT_FALSE(OpenForm(575)) << c.list;
    }
    // The scan, as the other jobs, sends nothing for a list with an item at fault.
    for (const char* list : {"3,248", "12-5", "1,0-9"}) {
        auto form = MainOnSimLine(list);
        driver.Click(*form, kIdScan);
        EXPECT_THAT(LogLines(*form).back(), HasSubstr(": nothing was sent.")) << list;
    }
    // The count covers the whole test, the reset cases as well as the three scans.
    EXPECT_EQ(RequestsReceived(), 0);
}

// Every job button takes the address list exactly as typed or refuses it: a list that names no device
// gets "No valid device address specified." (and the job's own dialog where it has one); a list longer
// than a list may be is refused with its length, where cut it would name device 2, never typed, and
// leave out 247; neither opens the job nor sends anything. A list of the longest length is used to its
// last device.
TEST_F(JobsTest, EveryJobButtonTakesTheListWholeOrRefusesIt) {
    // An empty `emptyListDialog` marks a job that only logs the refusal and opens no error dialog.
    const struct {
        uint32_t button;
        uint32_t dialogId;
        const char* emptyListDialog;
    } jobs[] = {
        {kIdScan, kScanningDialogId, ""},
        {kIdUpload, kUploadsInfoDialogId, ""},
        {kIdResetDevice, kDevResetDialogId, "Reset Device failed - No valid device address specified."},
        {kIdResetNV, kClearNVDialogId, "ClearNV failed - No valid device address specified."},
        {kIdModbusParameters, 571, "Set Modbus Parameter failed - No valid device address specified."},
        {kIdSetClock, 551, "SetClock failed - No valid device address specified."},
        {kIdReadNV, 576, "ReadNV Device failed - No valid device address specified."},
        {kIdWriteNV, 577, "WriteNV Device failed - No valid device address specified."},
    };
    // 63 times "200," is 252 characters, and "1,247" brings it to 257. Cut at 255 the list would
    // end in "1,2", a valid list with a wrong device, so the refusal must come before any
    // shortening.
    std::string tooLong;
    for (int i = 0; i < 63; ++i) tooLong += "200,";
    tooLong += "1,247";
    ASSERT_EQ(tooLong.size(), 257u);
    // The run of commas holds only empty items, which are skipped, so both lists name devices 1, 3
    // and 4. The 4 is the last character: at 1 + 251 + 3 = 255 characters it must survive, and at
    // 256 it is the one a cut would lose.
    const std::string longest = "1" + std::string(251, ',') + "3,4";
    const std::string oneTooMany = "1" + std::string(252, ',') + "3,4";
    ASSERT_EQ(longest.size(), 255u);
    std::unique_ptr<UPLOADMainForm> form;
    // Replaces the field's text through the keyboard path; Tab leaves the field, which hands the
    // text to the form. The assertion ends only this lambda, so after a failure the caller goes
    // on.
    auto typeList = [&](const std::string& list) {
        form->SetItemText(kIdAddressList, "", -1);
        driver.Type(*form, kIdAddressList, list);
        driver.Press(*form, formsdriver::Key::kTab);
        ASSERT_EQ(form->AddressList(), list) << "the field handed over another list than was typed";
    };
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.button);
        // A new dialog's field is empty.
        form = MainOnSimLine("");
        for (const std::string& list : {std::string(), std::string(" "), std::string(","), std::string(",,"),
                                        std::string("\"\""), tooLong, oneTooMany}) {
            SCOPED_TRACE("list \"" + list + "\"");
            // The empty list comes first, while the field of the new form is still empty, so there
            // is nothing to type.
            if (!list.empty()) typeList(list);
            // Length is enough to tell the two groups apart: the lists without a device have at
            // most 2 characters, the overlong ones 256 or 257.
            const bool namesNoDevice = list.size() < 3;
            std::string errorText;
            if (namesNoDevice && *job.emptyListDialog)
                driver.WhenDialogOpens(522, [&](Form& error) {
                    errorText = driver.Text(error, 2137);
                    driver.Click(error, 2);
                });
            // The job's own dialog never opens: the driver fails any modal run it was not told of.
            driver.Click(*form, job.button);
            const std::string refusal =
                namesNoDevice
                    ? "No valid device address specified."
                    : "The address list has " + std::to_string(list.size()) +
                          " characters, more than the 255 a list may have: shorten it (a range such as "
                          "5-12 stands for many addresses); nothing was sent.";
            EXPECT_THAT(LogLines(*form), ElementsAre(refusal));
            EXPECT_EQ(errorText, namesNoDevice ? job.emptyListDialog : "");
        }
        typeList(longest);
        std::vector<std::string> rows;
        // The scan has no rows to look at and starts by itself, so it is run to its end. The other
        // jobs are left with action 2 before their start, once the rows have been copied out, and
        // so send nothing.
        driver.WhenDialogOpens(job.dialogId, [&](Form& dialog) {
            if (job.button == kIdScan) {
                for (int i = 0; i < 8 && OpenForm(kScanningDialogId); ++i) driver.AdvanceTicks(1);
                return;
            }
            rows = driver.Rows(dialog, 1004);
            dialog.Action(2);
        });
        driver.Click(*form, job.button);
        if (job.button == kIdScan) {
            EXPECT_THAT(LogLines(*form).back(), HasSubstr("Device(4) \t"));
        } else {
            // Three rows, for devices 1, 3 and 4: the empty items between the commas make none.
            ASSERT_EQ(rows.size(), 3u);
            // "004", "  004" or "dev(4)": the row's number.
            std::string digits;
            for (char c : rows.back())
                if (c >= '0' && c <= '9') digits += c;
            EXPECT_EQ(std::stoi(digits), 4) << rows.back();
        }
    }
    EXPECT_EQ(RequestsWithSub(3), 3) << "only the scan of the longest list asks devices, 1, 3 and 4";
    EXPECT_EQ(RequestsReceived(), 3);
}

// "Stop" while the first request of a job waits out its pause: that request never goes out, and the
// job names every chosen device as not reached, as a stop before the start would.
TEST_F(JobsTest, StopDuringThePauseBeforeARequestSendsNothing) {
    // A `startId` of 0 marks the scan, which begins without a start button. The other jobs need a
    // click on the given control first.
    const struct {
        uint32_t button, dialogId, startId;
        std::vector<std::string> lines;
    } jobs[] = {
        {kIdResetDevice, kDevResetDialogId, 1112, {"Operation Aborted", "Stopped before dev 1,3: not reset"}},
        {kIdSetClock, 551, 3, {"Operation Aborted", "Stopped before dev 1,3: clock not set"}},
        {kIdModbusParameters,
         571,
         1011,
         {"Operation Aborted", "Stopped before dev 1,3: Modbus parameters not set"}},
        {kIdReadNV,
         576,
         1112,
         {"Operation Aborted", "Stopped before dev 1: NV not read, the capture file is unchanged"}},
        {kIdScan, kScanningDialogId, 0, {"Scan stopped before Device 1,3: not scanned"}},
    };
    auto form = MainOnSimLine("1,3");
    for (const auto& job : jobs) {
        SCOPED_TRACE(job.button);
        // A new pause for each job, declared outside the handler so that it lasts until the click
        // on the job's button has returned.
        HeldPause pause;
        driver.WhenDialogOpens(job.dialogId, [&](Form& dialog) {
            if (job.startId) driver.Click(dialog, job.startId);
            driver.TickLeavingCallsInFlight();
            // Stop has to fall inside the pause, so the test waits until the request is being held
            // there.
            ASSERT_TRUE(pause.WaitUntilEntered()) << "no request was started";
            // A started job shows its Stop on the progress form 572, the scan on its own dialog.
            Form* stop = job.startId ? OpenForm(572) : &dialog;
            ASSERT_TRUE(stop);
            stop->Action(2);
            // The pause is released only after Stop. The other way round, the request could go out
            // before the job learns of the stop.
            pause.LetGo();
            for (int i = 0; i < 8 && OpenForm(job.dialogId); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(*form, job.button);
        std::vector<std::string> lines = LogLines(*form);
        if (job.button == kIdScan) lines.erase(lines.begin());  // "Scanning Devices(1,3) from ..."
        EXPECT_EQ(lines, job.lines);
    }
    EXPECT_EQ(RequestsReceived(), 0);
}

// A device that refuses every request, with a Modbus exception or with its "not accepted" reply: each
// job's line names the device, what was not done and the refusal in words.
TEST_F(JobsTest, EachJobSaysADevicesRefusalInWords) {
    // Two kinds of refusal are run through the same jobs; `param` is the exception code, which
    // comes back as "exception 2" in the expected text.
    fieldsim::Fault exception;
    exception.kind = fieldsim::FaultKind::kException;
    exception.param = 2;
    fieldsim::Fault notAccepted;
    notAccepted.kind = fieldsim::FaultKind::kNotAccepted;
    const std::string refused = "the device refused: illegal data address (exception 2)";
    const std::string declined = "the device did not accept it";
    // The identity is answered with the reply code of "not accepted" where its own is expected.
    const std::string otherCode = "the device answered with an unexpected reply code 0x42";
    // `line` is the part of the message that belongs to the job, and the reason is appended to it.
    // `identity` marks the jobs whose first request asks for the identity, since these see a "not
    // accepted" reply as an unexpected reply code.
    const struct {
        uint32_t button, dialogId, startId;
        std::string line;
        bool identity;
    } jobs[] = {
        {kIdResetDevice, kDevResetDialogId, 1112, "Could not reset dev(3): ", false},
        {kIdResetNV, kClearNVDialogId, 1112, "Could not reset NV on dev(3): ", false},
        {kIdSetClock, 551, 3, "Could not set the clock on dev(3): ", false},
        {kIdModbusParameters, 571, 1011,
         "Could not set the baudrate(19200) parity(None) on dev(3), nothing was written: unlocking EEPROM: ",
         false},
        {kIdReadNV, 576, 1112,
         "Could not read NV on dev(3) (the capture file is unchanged): identity request: ", true},
        {kIdScan, kScanningDialogId, 0, "Device(3) not identified: ", true},
    };
    auto form = MainOnSimLine("3");
    // Each round pairs a fault with the two reasons it leads to. For the exception both are the
    // same; for "not accepted" the identity jobs expect the text with 0x42.
    for (const auto& [fault, byAck, byIdentity] :
         {std::tuple{exception, refused, refused}, std::tuple{notAccepted, declined, otherCode}}) {
        sim_->SetFault(3, fault);
        for (const auto& job : jobs) {
            const std::string line = job.line + (job.identity ? byIdentity : byAck);
            SCOPED_TRACE(line);
            std::string errorText;
            // RunJob also closes the error dialog if one opens. Its text is not compared here;
            // only the log line counts.
            RunJob(
                *form, job.button, job.dialogId,
                [&](Form& dialog) {
                    if (job.startId) driver.Click(dialog, job.startId);
                    for (int i = 0; i < 8 && OpenForm(job.dialogId); ++i) driver.AdvanceTicks(1);
                },
                &errorText);
            // Only the last line is compared, because the scan writes its heading first. With
            // device 3 alone in the list, the last line is the one about the refusal.
            EXPECT_EQ(LogLines(*form).back(), line);
            EXPECT_EQ(form->LogText().find("Exception Response"), std::string::npos);
        }
    }
}

TEST_F(JobsTest, AGatewayThatRefusesFailsEveryRequestClearly) {
    auto form = MainOnSimLine("1,3");
    // A loopback port that is bound but not listening refuses connections.
    const int closed = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed structure leaves the port at 0, which lets the system choose a free one;
    // getsockname then reads back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(closed, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    // Host and port are entered before the gateway is chosen as the connection, and the scan then
    // uses it in place of the simulated line.
    form->CommDefinition()->GetPortDef()->GetMBGateway()->SetHost("127.0.0.1");
    form->CommDefinition()->GetPortDef()->GetMBGateway()->SetPort(static_cast<uint32_t>(port));
    driver.Click(*form, kIdRadioGateway);
    driver.WhenDialogOpens(174, [&](Form&) {
        for (int i = 0; i < 4 && OpenForm(174); ++i) driver.AdvanceTicks(1);
    });
    driver.Click(*form, kIdScan);
    // The socket stays bound until the scan is over, so that no other process can take the port
    // and start listening on it meanwhile.
    close(closed);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    // The refusal of device 1 does not end the scan: device 3 is tried as well and gets its own
    // line with the same reason.
    EXPECT_THAT(LogLines(*form), ElementsAre("Scanning Devices(1,3) from " + target,
                                             "Device(1) not identified: Gateway(" + target +
                                                 ") Connect Error:TCP connect error, server not running",
                                             "Device(3) not identified: Gateway(" + target +
                                                 ") Connect Error:TCP connect error, server not running"));
    // The simulated line sees nothing, so there is no silent return to the serial port when the
    // gateway cannot be reached.
    EXPECT_EQ(RequestsReceived(), 0);
}

}  // namespace
}  // namespace trelvotest

namespace trelvotest {
namespace {

// A minimal job form under dialog id 575 that notes each action it is sent. It closes on action 2,
// as a job does on Stop or at its end, which lets the tests check the progress form without
// devices.
class RecordingJob : public Form {
public:
    RecordingJob() : Form(575) {}
    bool Action(uint32_t id) override {
        actions.push_back(id);
        if (id == 2) Close();
        return true;
    }
    // The ids in the order they arrived, so a test sees a doubled or additional action too.
    std::vector<uint32_t> actions;
};

class ProgressFormTest : public TrelvoFixture {};

TEST_F(ProgressFormTest, ReportsBecomeTextBarAndTheJobsEnd) {
    RecordingJob job;
    // The progress form is given a pointer to the job. Declared after it, it is destroyed first
    // and does not outlive it.
    std::unique_ptr<ProgressForm> progress(CreateProgressForm(&job, "Set Device Clock"));
    EXPECT_EQ(driver.Text(*progress, 0), "Set Device Clock");
    // Starting from -1 makes a range that was not written show up as a failure.
    int min = -1, max = -1;
    driver.Range(*progress, 1003, &min, &max);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 100);

    // With no device finished there is no number to show, so the text is general and the bar stays
    // at 0.
    progress->Progress(0, 3);
    // A report reaches the controls only when events are processed, so each check of text or bar
    // comes after this call.
    driver.ProcessEvents();
    EXPECT_EQ(driver.Text(*progress, 1196), "Progressing...");
    EXPECT_EQ(driver.Position(*progress, 1003), 0);
    progress->Progress(2, 3);
    driver.ProcessEvents();
    EXPECT_EQ(driver.Text(*progress, 1196), "Dev 2 of 3");
    // Two devices of three are 200 / 3, cut down to 66.
    EXPECT_EQ(driver.Position(*progress, 1003), 66);

    // A report from another thread shows on the GUI thread.
    std::thread worker([&] { progress->Progress(3, 3); });
    // Joining first guarantees that the report has been made before the events are processed;
    // otherwise the check could run too early.
    worker.join();
    driver.ProcessEvents();
    EXPECT_EQ(driver.Text(*progress, 1196), "Dev 3 of 3");

    progress->Error("no reply", 2, 5);
    driver.ProcessEvents();
    EXPECT_EQ(driver.Text(*progress, 1196), "Error:no reply, Uploading page 2 of 5.");
    // An error takes the bar away and leaves only the text.
    EXPECT_FALSE(driver.Visible(*progress, 1003));

    progress->Done();
    driver.ProcessEvents();
    // Done reaches the job as a single action 2, which closes it, and the progress form goes as
    // well.
    EXPECT_THAT(job.actions, ElementsAre(2u));
    EXPECT_FALSE(OpenForm(572));
    EXPECT_FALSE(OpenForm(575));
}

// Stop sends the job the same action 2 as Done does, so a job form has one path for both ways of
// ending.
TEST_F(ProgressFormTest, StopAsksTheJobToEnd) {
    RecordingJob job;
    std::unique_ptr<ProgressForm> progress(CreateProgressForm(&job, "Reset Device"));
    driver.Click(*progress, 2);
    EXPECT_THAT(job.actions, ElementsAre(2u));
    EXPECT_FALSE(OpenForm(572));
}

}  // namespace
}  // namespace trelvotest
