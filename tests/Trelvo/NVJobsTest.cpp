// Reading non-volatile values into the capture file and writing them back, through the forms driver
// against simulated devices on a pty.

#include <gmock/gmock.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "forms/window/WindowLayer.h"
#include "tests/Trelvo/HeldPause.h"
#include "tests/Trelvo/NVTestProgram.h"
#include "tests/Trelvo/TrelvoFixture.h"

namespace trelvotest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr int64_t kProgramId = 0x0000000A5EED0001;

class NVJobsTest : public TrelvoFixture {
protected:
    // Devices 1 and 3 run the program, 4 another one; device 1 holds the mixed scan data.
    void SetUp() override {
        TrelvoFixture::SetUp();
        fieldsim::SimOptions options;
        fieldsim::DeviceSetup one = Device(1, 0x01, "BOILER"), three = Device(3, 0x01, "BOILER"),
                              four = Device(4, 0x01, "OTHER");
        one.programId = three.programId = kProgramId;
        four.programId = kProgramId + 1;
        options.devices = {one, three, four};
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
        sim_->WithDevice(1, [](fieldsim::SimDevice& device) { device.SetScanArea(MixedScan(300)); });
        programFile_ = home_ + "/boiler.txt";
        WriteTextFile(programFile_, ProgramText(ProgramImage(kProgramId, MixedBlocks(), kMixedDigitalBytes)));
    }

    // Runs a job of the main dialog; `inJob` acts in its dialog; the error dialog's text lands in errorText_.
    void RunJob(UPLOADMainForm& form, uint32_t button, uint32_t dialogId, std::function<void(Form&)> inJob) {
        errorText_.clear();
        driver.WhenDialogOpens(dialogId, std::move(inJob));
        driver.WhenDialogOpens(522, [this](Form& error) {
            errorText_ = driver.Text(error, 2137);
            driver.Click(error, 2);
        });
        driver.Click(form, button);
    }

    void TickUntilClosed(uint32_t dialogId, int most = 40) {
        for (int i = 0; i < most && OpenForm(dialogId); ++i) driver.AdvanceTicks(1);
    }

    void ReadDeviceOne(UPLOADMainForm& form) {
        RunJob(form, kIdReadNV, 576, [&](Form& job) {
            driver.Click(job, 1112);
            TickUntilClosed(576);
        });
    }

    // In the write dialog: types the program file and starts.
    void StartWrite(Form& job, const std::string& programFile) {
        job.SetItemText(1407, "", -1);
        driver.Type(job, 1407, programFile);
        driver.Press(job, formsdriver::Key::kTab);
        driver.Click(job, 1112);
    }

    // Writes with the program file typed into the dialog.
    void WriteWith(UPLOADMainForm& form, const std::string& programFile) {
        RunJob(form, kIdWriteNV, 577, [&](Form& job) {
            StartWrite(job, programFile);
            TickUntilClosed(577);
        });
    }

    // A new address list in the one main dialog (each main dialog keeps its serial port open).
    void Readdress(UPLOADMainForm& form, const char* addresses) {
        form.SetItemText(kIdAddressList, "", -1);
        SetAddresses(form, addresses);
    }

    std::map<uint8_t, uint32_t> BlockValues(int address) {
        std::map<uint8_t, uint32_t> values;
        sim_->WithDevice(address, [&](fieldsim::SimDevice& device) { values = device.BlockValues(); });
        return values;
    }

    std::string programFile_;
    std::string errorText_;
};

TEST_F(NVJobsTest, ValuesReadFromOneDeviceArriveInAnotherWithTheSameProgram) {
    auto form = MainOnSimLine("1");
    EXPECT_EQ(driver.Text(*form, kIdWriteNV), "Write Non-Volatiles...") << "no capture yet";
    RunJob(*form, kIdReadNV, 576, [&](Form& job) {
        EXPECT_EQ(driver.Text(job, 0), "Read Non-Volatiles");
        EXPECT_THAT(driver.Rows(job, 1004), ElementsAre("dev(1)"));
        EXPECT_THAT(driver.SelectedRows(job, 1004), ElementsAre(0));
        driver.Click(job, 1112);
        ASSERT_TRUE(OpenForm(572));
        EXPECT_EQ(driver.Text(*OpenForm(572), 0), "Read Non-Volatiles");
        TickUntilClosed(576);
    });
    EXPECT_EQ(errorText_, "");
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully Read NV on dev(1)"));

    // The capture holds what the device delivered, zero beyond.
    std::ifstream in(home_ + "/rawNVbuf.dat", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(file.size(), 5024u);
    int64_t id;
    std::memcpy(&id, file.data(), 8);
    EXPECT_EQ(id, kProgramId);
    uint64_t readTime;
    std::memcpy(&readTime, file.data() + 8, 8);
    EXPECT_NEAR(static_cast<double>(readTime), static_cast<double>(NowFileTimeUtc()), 600e7);
    EXPECT_EQ(file[16] | (file[17] << 8), 300);
    std::vector<uint8_t> expected = MixedScan(300);
    expected.resize(5004, 0);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 20, file.end()), expected);
    EXPECT_THAT(driver.Text(*form, kIdWriteNV), ::testing::StartsWith("Write Non-Volatiles\n"));
    driver.Screenshot(*form, std::string(TRELVO_SCREENSHOT_DIR) + "/main-after-nv-read.png");
    Readdress(*form, "3,4");
    // "Browse..." starts at the current file and offers the program text files.
    driver.WhenDialogOpens(577, [&](Form& job) {
        driver.Screenshot(job, std::string(TRELVO_SCREENSHOT_DIR) + "/write-nv.png");
        driver.Type(job, 1407, home_ + "/old/boiler.txt");
        driver.AnswerNextFileDialog(home_ + "/chosen.txt");
        driver.Click(job, 1406);
        EXPECT_EQ(driver.LastFileDialog().startName, "boiler.txt");
        EXPECT_EQ(driver.LastFileDialog().initialDir, home_ + "/old/");
        EXPECT_EQ(driver.LastFileDialog().filter, "Program Files (*.TXT) (*.txt)");
        EXPECT_EQ(driver.Text(job, 1407), home_ + "/chosen.txt");
        driver.AnswerNextFileDialog(std::nullopt);
        driver.Click(job, 1406);
        EXPECT_EQ(driver.Text(job, 1407), home_ + "/chosen.txt") << "a cancelled choice changes nothing";
        driver.Click(job, 2);
    });
    driver.Click(*form, kIdWriteNV);
    EXPECT_STREQ(form->ProgramFile(), (home_ + "/chosen.txt").c_str());
    WriteWith(*form, programFile_);
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Successfully Wrote NV on dev(3)",
                            " Captured NV's do not match device's program: nothing written to "
                            "dev(4)"));
    EXPECT_EQ(errorText_, "WriteNV Device Completed With Error(s).");
    EXPECT_EQ(
        BlockValues(3),
        (std::map<uint8_t, uint32_t>{
            {0, FloatBits(21.5f)}, {1, FloatBits(0.0f)}, {3, FloatBits(1.0f)}, {4, FloatBits(-3.25f)}}));
    EXPECT_TRUE(BlockValues(4).empty());
    EXPECT_STREQ(form->ProgramFile(), programFile_.c_str())
        << "the main dialog keeps the dialog's program file";

    const std::string buttonText = driver.Text(*form, kIdWriteNV);
    form.reset();
    UPLOADMainForm next;  // a later start shows the capture's date
    EXPECT_EQ(driver.Text(next, kIdWriteNV), buttonText);
}

TEST_F(NVJobsTest, ProgramFileAndCaptureMismatchesWriteNothing) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    const std::string other = home_ + "/other.txt";
    struct Case {
        int64_t fileId;
        std::vector<std::string> lines;
    } cases[] = {
        {kProgramId + 2,
         {"Captured NV's do not match selected program file: nothing written to dev(1)",
          "Captured NV's do not match selected program file: nothing written to dev(3)"}},
        // Only the low 32 bits of a program ID count.
        {kProgramId | (int64_t{0x77} << 40),
         {"Successfully Wrote NV on dev(1)", "Successfully Wrote NV on dev(3)"}},
    };
    for (const Case& c : cases) {
        WriteTextFile(other, ProgramText(ProgramImage(c.fileId, MixedBlocks(), kMixedDigitalBytes), 17));
        Readdress(*form, "1,3");
        sim_->ClearTranscript();
        WriteWith(*form, other);
        EXPECT_EQ(LogLines(*form), c.lines);
        EXPECT_EQ(RequestsWithSub(5), c.lines[0].find("Successfully") == 0 ? 8 : 0);
    }
}

TEST_F(NVJobsTest, FilesThatCannotBeUsedEndTheJobAtTheFirstDevice) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    const std::string capture = home_ + "/rawNVbuf.dat";
    const std::string empty = home_ + "/empty.txt";
    WriteTextFile(empty, "\r\n \r\n");
    const std::string notHex = home_ + "/nothex.txt";
    WriteTextFile(notHex, "0A0G0C0D\r\n");
    struct Case {
        std::string programFile;
        std::function<void()> prepare;
        std::string line;
    } cases[] = {
        {"  ", [] {}, "No valid hex file selected."},
        {home_ + "/missing.txt", [] {}, "Can't read OV program file " + home_ + "/missing.txt"},
        {empty, [] {}, "Can't read OV program file " + empty},
        {notHex, [] {},
         "Can't use OV program file " + notHex +
             ": line 1 holds \"G\" at column 4, which is no hexadecimal digit; choose the program file as it "
             "was written."},
        {programFile_, [&] { std::filesystem::resize_file(capture, 100); },
         "rawNVbuf File Error: the capture file holds 100 bytes instead of 5024; read the non-volatiles "
         "again."},
        {programFile_, [&] { std::filesystem::remove(capture); }, "rawNVbuf File Error"},
    };
    for (const Case& c : cases) {
        c.prepare();
        Readdress(*form, "1,3");
        sim_->ClearTranscript();
        WriteWith(*form, c.programFile);
        // Without usable files no device is written, and the log names them.
        EXPECT_THAT(LogLines(*form), ElementsAre(c.line, "Ended before dev 1,3: NV not written"));
        EXPECT_EQ(errorText_, "WriteNV Device Completed With Error(s).");
        EXPECT_EQ(RequestsReceived(), 0) << c.line;
    }
}

TEST_F(NVJobsTest, WritesGoOneATickAndStopForgivesTheEarlierFailure) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    Readdress(*form, "2,3");
    sim_->ClearTranscript();
    RunJob(*form, kIdWriteNV, 577, [&](Form& job) {
        StartWrite(job, programFile_);
        driver.AdvanceTicks(1);  // device 2 does not answer
        driver.AdvanceTicks(1);  // device 3: its identity
        EXPECT_EQ(RequestsWithSub(3), 2);
        EXPECT_EQ(RequestsWithSub(5), 0);
        driver.AdvanceTicks(1);
        EXPECT_EQ(RequestsWithSub(5), 1);
        ASSERT_TRUE(OpenForm(572));
        EXPECT_EQ(driver.Text(*OpenForm(572), 1196), "Dev 1 of 4");
        driver.AdvanceTicks(1);
        EXPECT_EQ(RequestsWithSub(5), 2);
        ASSERT_TRUE(OpenForm(572));
        driver.Click(*OpenForm(572), 2);
    });
    EXPECT_THAT(
        LogLines(*form),
        ElementsAre("Could not write NV to dev(2): nothing written, identity request: COMM Receive "
                    "timeout after(500ms).",
                    "Stopped during dev(3): 2 of 4 values written, the others not", "Operation Aborted"));
    EXPECT_EQ(errorText_, "") << "a stopped job shows no error dialog";
    EXPECT_EQ(BlockValues(3).size(), 2u);
}

// "Stop" while a request waits out its pause: it never goes out, and the log says how far the device
// got: the first value read after the identity, the third value write.
TEST_F(NVJobsTest, StopBeforeARequestGoesOutSaysHowFarTheDeviceGot) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    {
        sim_->ClearTranscript();
        HeldPause pause(1);  // the identity passes
        RunJob(*form, kIdReadNV, 576, [&](Form& job) {
            driver.Click(job, 1112);
            driver.TickLeavingCallsInFlight();
            // The identity's answer starts the value read, whose request waits in its pause.
            ASSERT_TRUE(WaitTakingEvents([&] { return pause.Entered(); }));
            ASSERT_TRUE(OpenForm(572));
            OpenForm(572)->Action(2);
            pause.LetGo();
            TickUntilClosed(576);
        });
        EXPECT_THAT(LogLines(*form), ElementsAre("Stopped during dev(1): no value asked; nothing saved, the "
                                                 "capture file is unchanged",
                                                 "Operation Aborted"));
        EXPECT_EQ(RequestsWithSub(3), 1);
        EXPECT_EQ(RequestsWithSub(4), 0);
    }
    Readdress(*form, "3");
    sim_->ClearTranscript();
    HeldPause pause(3);  // the identity and two writes pass
    RunJob(*form, kIdWriteNV, 577, [&](Form& job) {
        StartWrite(job, programFile_);
        driver.AdvanceTicks(3);
        driver.TickLeavingCallsInFlight();
        ASSERT_TRUE(pause.WaitUntilEntered());
        ASSERT_TRUE(OpenForm(572));
        OpenForm(572)->Action(2);
        pause.LetGo();
        TickUntilClosed(577);
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Stopped during dev(3): 2 of 4 values written, the others not",
                                             "Operation Aborted"));
    EXPECT_EQ(RequestsWithSub(5), 2);
    EXPECT_EQ(BlockValues(3).size(), 2u);
    EXPECT_EQ(errorText_, "");
}

TEST_F(NVJobsTest, ReadOfAnAbsentDeviceFailsAndLeavesNoCapture) {
    auto form = MainOnSimLine("2,1");
    RunJob(*form, kIdReadNV, 576, [&](Form& job) {
        EXPECT_THAT(driver.Rows(job, 1004), ElementsAre("dev(2)", "dev(1)"));
        driver.Click(job, 1112);
        TickUntilClosed(576);
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Could not read NV on dev(2) (the capture file is unchanged): "
                                             "identity request: COMM Receive timeout after(500ms)."));
    EXPECT_EQ(errorText_, "ReadNV Device Completed With Error(s).");
    EXPECT_FALSE(std::filesystem::exists(home_ + "/rawNVbuf.dat"));

    // The second row reads device 1.
    RunJob(*form, kIdReadNV, 576, [&](Form& job) {
        driver.SelectRows(job, 1004, {1});
        driver.Click(job, 1112);
        TickUntilClosed(576);
    });
    EXPECT_THAT(LogLines(*form), ElementsAre("Successfully Read NV on dev(1)"));

    // "Stop" while the absent device is waited for: its time-out is logged, then the abort, and no
    // error dialog follows.
    RunJob(*form, kIdReadNV, 576, [&](Form& job) {
        driver.Click(job, 1112);
        sim_->ClearTranscript();
        driver.TickLeavingCallsInFlight();
        ASSERT_TRUE(WaitForRequestsWithSub(3, 1));
        ASSERT_TRUE(OpenForm(572));
        EXPECT_EQ(driver.Text(*OpenForm(572), 1196), "Progressing...") << "an empty status while waiting";
        driver.Click(*OpenForm(572), 2);
        TickUntilClosed(576);
    });
    EXPECT_THAT(LogLines(*form),
                ElementsAre(HasSubstr("identity request: COMM Receive timeout"), "Operation Aborted"));
    EXPECT_EQ(errorText_, "") << "a stopped job shows no error dialog";
}

// "Stop" while a present device is asked, its answer held back until Stop: the answer is taken, no
// further request goes out, also inside the value read (five areas of 120 bytes and an empty one, one
// request each), and the capture read before stays as it was. The log says how far the read came.
TEST_F(NVJobsTest, StopWhileAPresentDeviceIsReadKeepsTheOldCapture) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    const std::string capture = home_ + "/rawNVbuf.dat";
    std::ifstream in(capture, std::ios::binary);
    const std::string oldCapture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(oldCapture.size(), 5024u);
    sim_->WithDevice(1, [](fieldsim::SimDevice& device) { device.SetScanArea(MixedScan(600)); });
    const struct {
        uint8_t heldSub;
        int valueRequests;
        std::vector<std::string> lines;
    } cases[] = {
        {3, 0, {"Operation Aborted", "Stopped before dev 1: NV not read, the capture file is unchanged"}},
        {4,
         1,
         {"Stopped during dev(1): 1 value area read, the others not asked; nothing saved, the capture file "
          "is "
          "unchanged",
          "Operation Aborted"}},
        {19,
         2,
         {"Stopped during dev(1): 2 value areas read, the others not asked; nothing saved, the capture file "
          "is unchanged",
          "Operation Aborted"}},
        // The last area's answer (no bytes) ends the read: all of it was read, and still nothing is saved.
        {23,
         6,
         {"Stopped during dev(1): all its values read; nothing saved, the capture file is unchanged",
          "Operation Aborted"}},
    };
    auto valueRequests = [this] {
        int n = RequestsWithSub(4);
        for (uint8_t sub = 19; sub <= 29; ++sub) n += RequestsWithSub(sub);
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("held sub-command " + std::to_string(c.heldSub));
        sim_->ClearTranscript();
        fieldsim::Fault untilStop;
        untilStop.kind = fieldsim::FaultKind::kUntilLetGo;
        untilStop.count = 1;
        untilStop.subCommand = c.heldSub;
        sim_->SetFault(1, untilStop);
        RunJob(*form, kIdReadNV, 576, [&](Form& job) {
            driver.Click(job, 1112);
            driver.TickLeavingCallsInFlight();
            // The held request has reached the device; the answers before it are taken meanwhile.
            ASSERT_TRUE(WaitForRequestsWithSub(c.heldSub, 1));
            ASSERT_TRUE(OpenForm(572));
            OpenForm(572)->Action(2);  // Stop, while the answer is held back
            sim_->LetHeldRepliesGo();
            TickUntilClosed(576);
        });
        EXPECT_EQ(valueRequests(), c.valueRequests) << "values were asked after Stop";
        EXPECT_EQ(LogLines(*form), c.lines);
        EXPECT_EQ(errorText_, "") << "a stopped job shows no error dialog";
        std::ifstream again(capture, std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()) ==
                    oldCapture)
            << "the capture was replaced";
    }
}

// The program text of the test program with blank lines after it up to `size` bytes: a file the
// reader takes a few ticks over, as it does the largest it reads.
std::string PaddedProgramText(size_t size) {
    std::string text = ProgramText(ProgramImage(kProgramId, MixedBlocks(), kMixedDigitalBytes));
    text.append(size - text.size(), '\n');
    return text;
}

// No program file is larger than the largest image as two digits and CR LF a byte, and as much again
// for blanks: 262144 bytes. A larger one is refused at once, before it is read, naming its size; one
// at the limit is read.
TEST_F(NVJobsTest, AProgramFileLargerThanAnyProgramIsRefusedBeforeItIsRead) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    const std::string file = home_ + "/huge.txt";
    const struct {
        size_t size;
        bool refused;
    } cases[] = {{262144, false}, {262145, true}, {600u << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The large one is sparse: the program text, then zero bytes no disk holds.
        WriteTextFile(file, PaddedProgramText(std::min<size_t>(c.size, 262144)));
        std::filesystem::resize_file(file, c.size);
        Readdress(*form, "1,3");
        sim_->ClearTranscript();
        WriteWith(*form, file);
        if (!c.refused) {
            EXPECT_THAT(LogLines(*form),
                        ElementsAre("Successfully Wrote NV on dev(1)", "Successfully Wrote NV on dev(3)"));
            continue;
        }
        EXPECT_THAT(
            LogLines(*form),
            ElementsAre("Can't use OV program file " + file + ": the file has " + std::to_string(c.size) +
                            " bytes, more than any program file (at most 262144 bytes); choose the "
                            "program file as it was written.",
                        "Ended before dev 1,3: NV not written"));
        EXPECT_EQ(RequestsReceived(), 0);
    }
}

// The program file is read a piece a tick: Cancel between two pieces ends the job before any device
// is asked, and a file that grows past the limit while it is read is refused then.
TEST_F(NVJobsTest, CancelDuringTheProgramFileReadEndsTheJobAndAGrowingFileIsRefused) {
    auto form = MainOnSimLine("1");
    ReadDeviceOne(*form);
    const std::string file = home_ + "/long.txt";
    for (const bool grow : {false, true}) {
        SCOPED_TRACE(grow ? "the file grows" : "Cancel");
        WriteTextFile(file, PaddedProgramText(200000));
        Readdress(*form, "1,3");
        sim_->ClearTranscript();
        RunJob(*form, kIdWriteNV, 577, [&](Form& job) {
            StartWrite(job, file);
            driver.AdvanceTicks(1);
            EXPECT_EQ(RequestsReceived(), 0) << "the read went on to the device in one tick";
            if (grow) {
                std::ofstream(file, std::ios::app) << std::string(100000, '\n');
            } else {
                ASSERT_TRUE(OpenForm(572));
                driver.Click(*OpenForm(572), 2);
            }
            TickUntilClosed(577);
        });
        EXPECT_EQ(RequestsReceived(), 0);
        if (grow) {
            EXPECT_THAT(LogLines(*form),
                        ElementsAre("Can't use OV program file " + file +
                                        ": the file grew past 262144 bytes while it was read, more than any "
                                        "program file; choose the program file as it was written.",
                                    "Ended before dev 1,3: NV not written"));
            EXPECT_EQ(errorText_, "WriteNV Device Completed With Error(s).");
        } else {
            EXPECT_THAT(LogLines(*form),
                        ElementsAre("Operation Aborted", "Stopped before dev 1,3: NV not written"));
            EXPECT_EQ(errorText_, "");
        }
    }
}

}  // namespace
}  // namespace trelvotest
