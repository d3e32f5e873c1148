// The real trelvo program at a real X server (Xvfb), driven as a user drives it (xdotool): against the
// simulator program on a pty it uploads a program of each family through the dialogs, resets the
// devices, and compares what each device received with trelvo_image for it, byte for byte.

#include <gmock/gmock.h>

#include "Trelvo/UploadMainForm.h"
#include "tests/Trelvo/DesktopFixture.h"
#include "tests/Trelvo/ProgramFileWriter.h"

namespace trelvotest {
namespace {

class UploadEndToEndTest : public DesktopTest {
protected:
    // "Upload Program...": the program file when `loadFile`, the combo's row `deviceRow`, the address
    // list's row `addressRow` alone, then "Upload Program"; waits for the job to end.
    void UploadThroughTheDialogs(const std::string& programFile, bool loadFile, int deviceRow,
                                 int addressRow) {
        const std::string info = "Device Program to Upload", files = "Select Program File";
        ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdUpload, {kMainCaption, info}));
        if (loadFile) {
            ASSERT_TRUE(
                ClickUntil(info, kUploadsInfoDialogId, kIdLoadProgramFile, {kMainCaption, info, files}));
            ASSERT_TRUE(ClickUntil(files, kProjectFileDialogId, kIdLoadProgramFile,  // "Browse ..."
                                   {kMainCaption, info, files, "Open"}));
            ASSERT_TRUE(OpenThroughTheFileDialog(programFile, {kMainCaption, info, files}));
            ASSERT_TRUE(ClickUntil(files, kProjectFileDialogId, kIdUploadStart,
                                   {kMainCaption, info}));  // "Load File"
        }
        ASSERT_TRUE(Click(info, kUploadsInfoDialogId, kIdDeviceCombo, 10));  // opens the list
        Settle();
        std::vector<std::string> keys{"Home"};
        for (int i = 0; i < deviceRow; ++i) keys.push_back("Down");
        keys.push_back("Return");
        Keys(keys);
        Settle();
        ASSERT_TRUE(Click(info, kUploadsInfoDialogId, kIdUploadAddresses, 8));  // the first row alone
        for (int i = 0; i < addressRow; ++i) Keys({"Down"});
        ASSERT_TRUE(Click(info, kUploadsInfoDialogId, kIdUploadStart));
        ASSERT_TRUE(WaitForMainOnly())
            << "the job did not end; shown: " << ::testing::PrintToString(Windows());
    }
};

TEST_F(UploadEndToEndTest, EachFamilyUploadedThroughTheDialogsArrivesByteForByte) {
    // One project with a device of each family; the expected images come from trelvo_image, which
    // reads the project under the same file name as the job's program file.
    const std::string programFile = home_ + "/Plant.bin";
    fs::create_directories(home_ + "/project");
    fs::create_directories(home_ + "/received");
    const std::vector<uint8_t> project = ProjectImage(
        {MakeDevice(20, "Heater", 1, 6), MakeDevice(21, "Fan", 3, 4), MakeDevice(26, "Gateway", 4, 6)});
    WrapProjectImage(programFile, project);
    WriteBytes(home_ + "/project/Plant.bin", project);

    sim_ = testproc::StartProgram({"sh", "-c",
                                   "exec \"$0\" --pty --dump-programs \"$1/received\" "
                                   "--device addr=1,type=20,fw=28 --device addr=3,type=21,fw=14 "
                                   "--device addr=4,type=26,fw=25 2>\"$1/fieldsim.log\"",
                                   FIELDSIM_PROGRAM, home_});
    ASSERT_EQ(sim_.firstLine.rfind("/dev/", 0), 0u) << sim_.firstLine;
    testproc::ProgramRun settings = RunProgram({WRITE_SETTINGS_PROGRAM, sim_.firstLine, "1,3,4"});
    ASSERT_EQ(settings.exitCode, 0) << settings.output;
    trelvo_ = testproc::StartProgram(
        {"sh", "-c", "echo started; exec \"$0\" >\"$1/trelvo.out\" 2>&1", TRELVO_PROGRAM, home_});
    ASSERT_TRUE(WaitForWindow(kMainCaption))
        << "trelvo did not show its window: " << ReadText(home_ + "/trelvo.out");

    struct Family {
        int deviceRow, address, firmware;
    };
    const Family families[] = {{0, 1, 28}, {1, 3, 14}, {2, 4, 25}};
    for (size_t i = 0; i < std::size(families); ++i) {
        SCOPED_TRACE("device row " + std::to_string(families[i].deviceRow));
        ASSERT_NO_FATAL_FAILURE(
            UploadThroughTheDialogs(programFile, i == 0, families[i].deviceRow, static_cast<int>(i)));
    }
    ASSERT_TRUE(ClickUntil(kMainCaption, kMainDialogId, kIdResetDevice, {kMainCaption, "Reset Device"}));
    ASSERT_TRUE(Click("Reset Device", kDevResetDialogId, 1112));  // every address is chosen
    ASSERT_TRUE(WaitForMainOnly()) << ::testing::PrintToString(Windows());

    const std::string log = LogText();
    for (const Family& f : families) {
        const std::string received = home_ + "/received/program-00" + std::to_string(f.address) + ".bin";
        const std::string expected = home_ + "/expected-" + std::to_string(f.address) + ".bin";
        testproc::ProgramRun image =
            RunProgram({"sh", "-c", "exec \"$0\" \"$1\" \"$2\" --version \"$3\" >\"$4\"", IMAGE_PROGRAM,
                        home_ + "/project/Plant.bin", "DefaultController/Line1/" + std::to_string(f.address),
                        std::to_string(f.firmware), expected});
        ASSERT_EQ(image.exitCode, 0) << image.output;
        ASSERT_TRUE(fs::exists(received)) << "device " << f.address << " received no program";
        const std::string want = ReadText(expected);
        EXPECT_GT(want.size(), 64u);
        EXPECT_TRUE(ReadText(received) == want)
            << "device " << f.address << " received other bytes than " << expected;
        EXPECT_THAT(log, ::testing::HasSubstr("Successfully reset dev(" + std::to_string(f.address) + ")"));
    }
    size_t complete = 0;
    for (size_t at = log.find("Upload Complete"); at != std::string::npos;
         at = log.find("Upload Complete", at + 1))
        ++complete;
    EXPECT_EQ(complete, std::size(families)) << log;
}

}  // namespace
}  // namespace trelvotest
