// "Upload Program..." through the forms driver against simulated devices on a pty: a program file of
// one project, its devices built for each family and sent page by page, and the failure paths.

#include <gmock/gmock.h>

#include <QLineEdit>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "Trelvo/ProgramUploadTemplates.h"
#include "forms/forms_src/Cctrl.h"
#include "image_builders/HwProg.h"
#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/IOBlocks.h"
#include "project_model/ProgParent.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"
#include "tests/Trelvo/HeldPause.h"
#include "tests/Trelvo/ProgramFileWriter.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/support/diag/HostileText.h"
#include "tests/support/process/ChildProgram.h"
#include "tests/support/projectgen/LossyProjects.h"
#include "tests/support/projectgen/RichContent.h"
#include "tests/support/records/RecordBuilder.h"
#include "tests/support/vnode/RelayedNetCtl.h"

namespace trelvotest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

constexpr uint32_t kErrorDialogId = 522;
constexpr uint32_t kErrorTextId = 2137;

// A device whose pre-configuration reports this hardware type and firmware version.
fieldsim::DeviceSetup Firmware(uint8_t address, uint8_t type, uint8_t version) {
    fieldsim::DeviceSetup setup = Device(address, 0x3C, "OLDPROG");
    setup.preConfig = {type, 0, 0, 0, version};
    return setup;
}

DeviceHandle MakeDevice(int32_t hwType, const char* name, int32_t address, int blocks) {
    DeviceHandle device(new DeviceDefImpl(hwType, name, address, 0));
    for (int i = 0; i < blocks; ++i)
        device->AddBlock(BlockHandle(new AVFncBlkDef(("A" + std::to_string(i)).c_str())));
    return device;
}

class ProgramUploadTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        ProcessProjectMgr() = RefHolder<ProjectMgr>(CreateProjectMgr());
        programFile_ = home_ + "/Plant.bin";
        WriteProgramFile(programFile_, {MakeDevice(20, "Heater", 1, 40), MakeDevice(21, "Fan", 2, 12),
                                        MakeDevice(3, "Big", 6, 70)});
    }
    void TearDown() override {
        ProcessProjectMgr() = RefHolder<ProjectMgr>();
        TrelvoFixture::TearDown();
    }

    void StartSim(std::vector<fieldsim::DeviceSetup> devices,
                  std::vector<std::pair<int, fieldsim::Fault>> faults = {}) {
        fieldsim::SimOptions options;
        options.devices = std::move(devices);
        options.faults = std::move(faults);
        std::string error;
        sim_ = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim_) << error;
    }

    // The address field holds `addresses` alone.
    void ReplaceAddresses(UPLOADMainForm& form, const char* addresses) {
        if (auto* edit = qobject_cast<QLineEdit*>(driver.Widget(form, kIdAddressList))) edit->clear();
        // A typed blank hands an empty list over: clearing alone is no edit.
        driver.Type(form, kIdAddressList, *addresses ? addresses : " ");
        driver.Press(form, formsdriver::Key::kTab);
    }

    static int BarPercent(Form& pages) {
        auto* bar = dynamic_cast<FrmCustomProgressType*>(FindFormItem(pages.Internal(), kIdPageBar));
        return bar ? static_cast<int>(std::lround(bar->Fraction() * 100)) : -1;
    }

    // In dialog 619: "Browse ..." answered with `path`, then "Load File".
    void ChooseFile(Form& info, const std::string& path) {
        driver.WhenDialogOpens(kProjectFileDialogId, [this, path](Form& files) {
            driver.AnswerNextFileDialog(path);
            driver.Click(files, kIdLoadProgramFile);
            ASSERT_TRUE(driver.Enabled(files, kIdUploadStart)) << "the file check refused " << path;
            driver.Click(files, kIdUploadStart);
        });
        driver.Click(info, kIdLoadProgramFile);
    }

    struct PageDialog {
        std::vector<std::string> texts;
        std::vector<int> bar;
    };

    // Runs the upload: picks the program file when asked, the combo row, and ticks the page dialogs
    // of `pageDialogs` devices. `abortAfter` pages into the first device, "Abort" is pressed.
    PageDialog Upload(UPLOADMainForm& form, int deviceRow, bool chooseFile = true, int pageDialogs = 1,
                      int abortAfter = -1) {
        PageDialog seen;
        driver.WhenDialogOpens(kUploadsInfoDialogId, [&, this](Form& info) {
            if (chooseFile) ChooseFile(info, programFile_);
            driver.SelectRows(info, kIdDeviceCombo, {deviceRow});
            ArmPreConfigDialog(preConfigStopAfter_);
            ArmPageDialogs(&seen, abortAfter, pageDialogs);
            driver.Click(info, kIdUploadStart);
        });
        driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) {
            errorCaption_ = driver.Text(error, 0);
            errorText_ = driver.Text(error, kErrorTextId);
            driver.Click(error, 2);
        });
        driver.Click(form, kIdUpload);
        return seen;
    }

    // The dialog in which the chosen devices are asked first is ticked until it closes; `stopAfter`
    // devices into it, "Stop" is pressed.
    void ArmPreConfigDialog(int stopAfter) {
        driver.WhenDialogOpens(kProgressDialogId, [=, this](Form& asking) {
            preConfigCaption_ = driver.Text(asking, 0);
            for (int i = 0; i < 300 && OpenForm(kProgressDialogId); ++i) {
                if (i == stopAfter) {
                    driver.Click(asking, 2);
                    break;
                }
                driver.AdvanceTicks(1);
                if (OpenForm(kProgressDialogId)) preConfigLines_.push_back(driver.Text(asking, 1196));
            }
        });
    }
    int preConfigStopAfter_ = -1;
    std::string preConfigCaption_;
    std::vector<std::string> preConfigLines_;

    // Each page dialog (one per device) is ticked until it closes: its first tick checks the device,
    // each further one sends a page.
    void ArmPageDialogs(PageDialog* seen, int abortAfter, int devices) {
        if (devices == 0) return;
        driver.WhenDialogOpens(kProgUploadDialogId, [=, this](Form& pages) {
            ArmPageDialogs(seen, -1, devices - 1);
            for (int i = 0; i < 400 && OpenForm(kProgUploadDialogId); ++i) {
                if (abortAfter >= 0 && i == abortAfter + 1) {
                    driver.Click(pages, kIdAbortUpload);
                    break;
                }
                driver.AdvanceTicks(1);
                if (i > 0 && OpenForm(kProgUploadDialogId)) {
                    seen->texts.push_back(driver.Text(pages, kIdPageStatus));
                    seen->bar.push_back(BarPercent(pages));
                }
            }
        });
    }

    // The image the job builds for the device of `address` at `version`.
    std::vector<uint8_t> ExpectedImage(int32_t address, int32_t version) {
        ProjectMgr* project = ProcessProjectMgr().Get();
        if (project->ControllerCount() == 0) {
            ADD_FAILURE() << "no project was loaded";
            return {};
        }
        CommDef* comm = project->ControllerAt(0)->CommAt(project->ControllerAt(0)->CommCount() - 1);
        DeviceDef* device = comm->DeviceAt(comm->IndexOfDeviceByAddress(address));
        ovProgParentImpl parent(project);
        std::unique_ptr<ovHwProg> image(
            CreateHwProg(std::filesystem::path(programFile_).filename().c_str(), device, version, &parent));
        if (!image) return {};
        return std::vector<uint8_t>(image->Data(), image->Data() + image->Size());
    }

    // "Scan" over the address list; the log lines.
    std::vector<std::string> Scan(UPLOADMainForm& form) {
        driver.WhenDialogOpens(174, [&](Form&) {
            for (int i = 0; i < 6 && OpenForm(174); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(form, kIdScan);
        return LogLines(form);
    }

    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::vector<uint8_t> Received(int address, int* programs = nullptr) {
        std::vector<uint8_t> image;
        sim_->WithDevice(address, [&](fieldsim::SimDevice& d) {
            image = d.ProgramImage();
            if (programs) *programs = d.ProgramsReceived();
        });
        return image;
    }

    int PagesTo(int address) {
        int n = 0;
        for (const fieldsim::TranscriptEntry& e : sim_->Transcript())
            n += e.direction == fieldsim::TranscriptEntry::kReceived && e.bytes.size() > 3 &&
                 e.bytes[0] == address && e.bytes[1] == 0x46 && e.bytes[2] == 6;
        return n;
    }

    std::string programFile_;
    std::string errorCaption_, errorText_;
};

TEST_F(ProgramUploadTest, EachFamilyIsUploadedPageByPageAndTheNextScanShowsTheProgram) {
    // A Dravik device at firmware 15 runs the format-14 image.
    StartSim({Firmware(1, 20, 28), Firmware(2, 21, 15)});
    auto form = MainOnSimLine("1");
    PageDialog pic18 = Upload(*form, 0);
    const std::vector<uint8_t> expected = ExpectedImage(1, 28);
    ASSERT_FALSE(expected.empty());
    const int pages = static_cast<int>((expected.size() + 63) / 64);
    ASSERT_GT(pages, 2);
    int programs = 0;
    EXPECT_EQ(testrec::HexDiff(expected, Received(1, &programs)), "");
    EXPECT_EQ(programs, 1);
    EXPECT_EQ(PagesTo(1), pages);
    ASSERT_EQ(pic18.texts.size(), static_cast<size_t>(pages));
    EXPECT_EQ(pic18.texts.front(), "Uploading Page 1 of " + std::to_string(pages));
    EXPECT_EQ(pic18.texts.back(), "Uploading Page " + std::to_string(pages) + " of " + std::to_string(pages));
    EXPECT_EQ(pic18.bar.front(), 100 / pages);
    EXPECT_EQ(pic18.bar.back(), 100);
    EXPECT_THAT(LogLines(*form), ElementsAre("Uploading Device(1) with " + programFile_, "Upload Complete"));
    EXPECT_EQ(errorText_, "");

    // The same file again (kept by the main dialog), the Dravik device this time.
    ReplaceAddresses(*form, "2");
    PageDialog dravik = Upload(*form, 1, false);
    const std::vector<uint8_t> dravikImage = ExpectedImage(2, 14);
    EXPECT_EQ(testrec::HexDiff(dravikImage, Received(2)), "");
    EXPECT_EQ(dravik.texts.size(), (dravikImage.size() + 63) / 64);
    EXPECT_THAT(LogLines(*form), ElementsAre("Uploading Device(2) with " + programFile_, "Upload Complete"));

    ReplaceAddresses(*form, "1-2");
    const std::vector<std::string> scan = Scan(*form);
    ASSERT_EQ(scan.size(), 3u);
    EXPECT_THAT(scan[1], HasSubstr("Prog:Plant.bin"));
    EXPECT_THAT(scan[2], HasSubstr("Prog:Plant.bin"));
}

// A Dravik channel of a pin table that is not known goes to the device as pin 0; the log says so
// before the first page is sent.
TEST_F(ProgramUploadTest, ChannelsWithoutAKnownPinAreLoggedBeforeThePages) {
    DeviceHandle fan = MakeDevice(21, "Fan", 2, 0);
    fan->AddBlock(BlockHandle(new AIFncBlkDef("Temp", 3, 0)));
    WriteProgramFile(programFile_, {MakeDevice(20, "Heater", 1, 4), fan});
    StartSim({Firmware(2, 21, 14)});
    auto form = MainOnSimLine("2");
    Upload(*form, 1);
    const std::vector<std::string> log = LogLines(*form);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_THAT(log[0], StartsWith("Block \"Temp\", channel 3: "));
    EXPECT_THAT(log[0], HasSubstr("pin 0"));
    EXPECT_EQ(log[1], "Uploading Device(2) with " + programFile_);
    EXPECT_EQ(log[2], "Upload Complete");
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(2, 14), Received(2)), "");
    EXPECT_EQ(errorText_, "");
}

// A program file whose project is cut short offers what it holds, and the log says what was lost.
// A program file that did not read whole is refused, whether it still holds devices or lost them, by
// the file check and when its typed path is loaded: the dialog and the log name the file and where in
// it (the file's own offset, past its 16-byte program header), and the upload cannot start: the
// device gets no page.
TEST_F(ProgramUploadTest, ADamagedProgramFileIsRefusedWithItsNameAndOffset) {
    const std::string folder = programFile_.substr(0, programFile_.rfind('/')) + "/lossy";
    std::filesystem::create_directories(folder);
    const std::string file = "the file " + programFile_ + " ";
    struct Case {
        const char* name;
        std::string damage;  // the start of the load's warning
    };
    const Case cases[] = {
        {"channel record longer than its controller",
         file + "is damaged at offset 12653: a record (type 3002) of 4925 bytes"},
        {"controller count past the records",
         file + "is damaged at offset 17589: the record (type 1123456789) counts 2 controllers but holds 1"},
        {"bytes after the end", file + "holds 6 bytes after the end of the project, which were not read"},
        {"copied in text mode", file + "is damaged at offset "},
        {"cut short", file + "is cut short; the project was loaded as far as it goes"},
        {"block record of another type", file +
                                             "is damaged at offset 13156: the block record (type 1104) holds "
                                             "the fields of a block of another "
                                             "type (a record of type 1105 where one of type 1104 should be)"},
    };
    const std::vector<projectgen::LossyProject> files = projectgen::WriteLossyProjects(folder);
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    for (const Case& c : cases) {
        for (const bool typed : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (typed ? ", typed path" : ", file check"));
            std::vector<uint8_t> image;
            if (std::string(c.name) == "cut short") {
                image = projectgen::ReadBytes(files.front().path);
                image.resize(image.size() * 3 / 4);
            } else {
                const auto lossy =
                    std::find_if(files.begin(), files.end(),
                                 [&](const projectgen::LossyProject& f) { return f.name == c.name; });
                ASSERT_NE(lossy, files.end());
                image = projectgen::ReadBytes(lossy->path);
            }
            WrapProjectImage(programFile_, image);
            std::string refused;
            auto readRefusal = [&](Form& error) {
                refused = driver.Text(error, kErrorTextId);
                driver.Click(error, 2);
            };
            driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
                driver.WhenDialogOpens(kProjectFileDialogId, [&](Form& check) {
                    if (typed) {
                        driver.WhenDialogOpens(kErrorDialogId, readRefusal);
                        driver.Type(check, kIdProgramFilePath, programFile_);
                        driver.Click(check, kIdUploadStart);
                        return;
                    }
                    driver.WhenDialogOpens(kErrorDialogId, readRefusal);
                    driver.AnswerNextFileDialog(programFile_);
                    driver.Click(check, kIdLoadProgramFile);
                    EXPECT_FALSE(driver.Enabled(check, kIdUploadStart));
                    driver.CloseBox(check);
                });
                driver.Click(info, kIdLoadProgramFile);
                EXPECT_FALSE(driver.Enabled(info, kIdUploadStart));
                EXPECT_THAT(driver.Rows(info, kIdDeviceCombo), IsEmpty());
                driver.CloseBox(info);
            });
            driver.Click(*form, kIdUpload);
            EXPECT_NE(refused.find("Damaged program file, nothing was uploaded: " + c.damage),
                      std::string::npos)
                << refused;
            const std::vector<std::string> lines = LogLines(*form);
            // The log holds a line once: the second route's refusal may repeat the first's.
            EXPECT_THAT(lines, Contains(StartsWith(c.damage)));
            for (const std::string& line : lines)
                EXPECT_EQ(line.find("Uploading"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(PagesTo(1), 0) << "a page of a damaged program file was sent";
}

// A program file of the older layout whose device holds a snapshot block (type 26), which this trelvo
// does not take over: the block is left out and told once in the log, and the device is uploaded without
// it.
TEST_F(ProgramUploadTest, AnOlderLayoutSnapshotBlockIsLeftOutToldOnceAndTheDeviceUploaded) {
    legacyfile::Device heater = legacyfile::DeviceAt(1, 106, 20), fan = legacyfile::DeviceAt(2, 106, 21);
    heater.name = "Heater";
    heater.blocks.insert(heater.blocks.begin() + 1, legacyfile::BlockOfType(26, 105, 106));
    fan.name = "Fan";
    WrapProjectImage(programFile_, legacyfile::OneChannelFile(150, legacyfile::Port(), {heater, fan}));
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    Upload(*form, 0);
    const std::vector<uint8_t> expected = ExpectedImage(1, 28);
    ASSERT_GT(expected.size(), 77u);
    // The info block's block count: the two value blocks beside the snapshot block.
    EXPECT_EQ(expected[29 + 48], 2);
    EXPECT_EQ(testrec::HexDiff(expected, Received(1)), "");
    EXPECT_EQ(errorText_, "");
    const std::string told =
        "the file " + programFile_ +
        " holds 1 block(s) of type 26 (SNP) in the older layout, which this trelvo does not "
        "take over: they were left out; add them again where the project needs them";
    const std::vector<std::string> lines = LogLines(*form);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 1) << ::testing::PrintToString(lines);
    // Information, as the tools' "note:": the rest of the project is whole, so it is no warning.
    EXPECT_THAT(form->LogText(), HasSubstr(":I: " + told + "\r\n"));
    EXPECT_THAT(form->LogText(), Not(HasSubstr(":W: " + told)));
    EXPECT_THAT(lines, Contains("Upload Complete"));
    // Nothing else is told: the rest of the project is whole.
    EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
}

TEST_F(ProgramUploadTest, ADeviceBehindTheNetworkControllerTakesTheProgramLocallyAndThroughTheRelay) {
    fieldsim::NetCtlOptions options;
    options.password = "ctl-pw";
    options.field.devices = {Firmware(1, 20, 28)};
    for (const bool relayed : {false, true}) {
        SCOPED_TRACE(relayed ? "through the relay" : "on the local network");
        std::string error;
        std::unique_ptr<fieldsim::NetCtlSim> local;
        std::unique_ptr<vnodetest::RelayedNetCtl> relay;
        if (relayed) {
            relay = std::make_unique<vnodetest::RelayedNetCtl>("Plant-Ctl", options, &error);
        } else {
            local = fieldsim::StartNetCtlSim(options, 0, &error);
        }
        ASSERT_EQ(error, "");
        fieldsim::NetCtlSim& controller = relayed ? relay->Controller() : *local;
        auto form = relayed ? MainOnRelayedController("Plant-Ctl", "ctl-pw", "1")
                            : MainOnController("127.0.0.1", std::to_string(controller.Port()), "1", "ctl-pw");
        PageDialog pages = Upload(*form, 0);
        EXPECT_THAT(LogLines(*form),
                    ElementsAre("Uploading Device(1) with " + programFile_, "Upload Complete"));
        EXPECT_EQ(errorText_, "");
        const std::vector<uint8_t> expected = ExpectedImage(1, 28);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(pages.texts.size(), (expected.size() + 63) / 64);
        std::vector<uint8_t> received;
        controller.WithDevice(1, [&](fieldsim::SimDevice& d) { received = d.ProgramImage(); });
        EXPECT_EQ(testrec::HexDiff(expected, received), "");
        const std::vector<std::string> scan = Scan(*form);
        ASSERT_EQ(scan.size(), 2u);
        EXPECT_THAT(scan[1], HasSubstr("Prog:Plant.bin"));
        form.reset();
    }
}

TEST_F(ProgramUploadTest, TheSampleProgramFileOfTheTryScriptUploadsToBothFamilies) {
    StartSim({Firmware(1, 20, 28), Firmware(3, 21, 14)});
    programFile_ = home_ + "/Sample.bin";
    std::filesystem::copy_file(std::string(TRELVO_TEST_DATA_DIR) + "/Sample.bin", programFile_);
    auto form = MainOnSimLine("1");
    Upload(*form, 0);
    EXPECT_THAT(LogLines(*form), ElementsAre("Uploading Device(1) with " + programFile_, "Upload Complete"));
    ReplaceAddresses(*form, "3");
    Upload(*form, 1, false);
    EXPECT_THAT(LogLines(*form), ElementsAre("Uploading Device(3) with " + programFile_, "Upload Complete"));
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(3, 14), Received(3)), "");
}

TEST_F(ProgramUploadTest, ADev32ProgramReachesTheSimulatorProgramWhichDumpsWhatItReceived) {
    // The simulator program as a user runs it: its dump is the received image, written as a file.
    const std::string dumps = home_ + "/dumps";
    std::filesystem::create_directory(dumps);
    WriteProgramFile(programFile_, {MakeDevice(20, "Heater", 1, 4), MakeDevice(26, "Gateway", 4, 30)});
    testproc::RunningProgram sim = testproc::StartProgram(
        {FIELDSIM_PROGRAM, "--device", "addr=4,type=26,fw=25", "--dump-programs", dumps});
    testproc::StopAtScopeEnd stopSim(sim);
    ASSERT_EQ(sim.firstLine.rfind("/dev/", 0), 0u) << sim.firstLine;
    auto form = MainOnLine(sim.firstLine, "4");
    PageDialog pages = Upload(*form, 1);
    EXPECT_THAT(LogLines(*form), ElementsAre("Uploading Device(4) with " + programFile_, "Upload Complete"));
    const std::vector<uint8_t> expected = ExpectedImage(4, 25);
    ASSERT_GT(expected.size(), 64u * 3);
    EXPECT_EQ(pages.texts.size(), (expected.size() + 63) / 64);
    EXPECT_EQ(testrec::HexDiff(expected, ReadFile(dumps + "/program-004.bin")), "");
    const std::vector<std::string> scan = Scan(*form);
    ASSERT_EQ(scan.size(), 2u);
    EXPECT_THAT(scan[1], HasSubstr("Prog:Plant.bin"));
    EXPECT_EQ(testproc::StopProgram(sim, 5000), 0);
}

TEST_F(ProgramUploadTest, EveryDeviceIsCheckedAloneAndOnlyAGoodUploadIsComplete) {
    // 9 is absent, 4 is of another family, 5 refuses its third page and 7 goes silent after two
    // pages; 1, 3 (at firmware 27, with its own image) and 8 take the program.
    fieldsim::Fault refuse, silent;
    refuse.kind = fieldsim::FaultKind::kNotAccepted;
    refuse.subCommand = 6;
    refuse.after = 2;
    silent.kind = fieldsim::FaultKind::kSilent;
    silent.subCommand = 6;
    silent.after = 2;
    StartSim({Firmware(1, 20, 28), Firmware(3, 20, 27), Firmware(4, 21, 28), Firmware(5, 20, 28),
              Firmware(7, 20, 28), Firmware(8, 20, 28)},
             {{5, refuse}, {7, silent}});
    auto form = MainOnSimLine("9,1,3,4,5,7,8");
    Upload(*form, 0, true, 5);
    auto start = [&](int address) {
        return "Uploading Device(" + std::to_string(address) + ") with " + programFile_;
    };
    const std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 18u) << form->LogText();
    EXPECT_EQ(lines[0], start(9));
    EXPECT_THAT(lines[1], HasSubstr("timeout"));
    EXPECT_THAT(lines[1], testing::EndsWith(", Getting Device Preconfig"));
    EXPECT_EQ(lines[2], "Device(9) was not uploaded and keeps its program.");
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + 3, lines.begin() + 10),
        ElementsAre(start(1), "Upload Complete", start(3), "Upload Complete", start(4),
                    HasSubstr("Program for PIC18 devices (hardware type 20) not compatible with device 4, "
                              "a Dravik device"),
                    "Device(4) was not uploaded and keeps its program."));
    EXPECT_EQ(lines[10], start(5));
    EXPECT_THAT(lines[11], StartsWith("Send Program error: Error:"));
    EXPECT_THAT(lines[11], HasSubstr(", Sending OV Program Page 2 of "));
    EXPECT_EQ(lines[12], "Device(5) may hold an incomplete program: upload it again.");
    EXPECT_EQ(lines[13], start(7));
    EXPECT_THAT(lines[14], HasSubstr("timeout"));
    EXPECT_EQ(lines[15], "Device(7) may hold an incomplete program: upload it again.");
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 16, lines.end()),
                ElementsAre(start(8), "Upload Complete"));
    EXPECT_EQ(errorCaption_, "Upload Error");
    EXPECT_EQ(errorText_, "Uploads Completed With Error(s).");
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(1, 27), Received(3)), "");
    EXPECT_EQ(PagesTo(4), 0);
    EXPECT_EQ(PagesTo(5), 3);
    const std::vector<uint8_t> expected = ExpectedImage(1, 28);
    EXPECT_EQ(testrec::HexDiff(expected, Received(1)), "");
    EXPECT_EQ(testrec::HexDiff(expected, Received(8)), "");
}

TEST_F(ProgramUploadTest, EachDeviceGetsTheImageOfItsOwnFamilyAndFirmwareOrFailsAlone) {
    // 4 is a Dravik device listed first, 2 runs firmware 27 before 1 and 3 at 28, 5 reports firmware 0.
    StartSim({Firmware(4, 21, 14), Firmware(2, 20, 27), Firmware(1, 20, 28), Firmware(3, 20, 28),
              Firmware(5, 20, 0), Firmware(7, 21, 0), Firmware(8, 21, 15)});
    auto form = MainOnSimLine("4,2,1,5,3");
    Upload(*form, 0, true, 3);
    const std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 12u) << form->LogText();
    EXPECT_THAT(lines[1], HasSubstr("not compatible with device 4, a Dravik device (type 21)"));
    EXPECT_EQ(lines[2], "Device(4) was not uploaded and keeps its program.");
    EXPECT_EQ(lines[4], "Upload Complete") << "device 2 at firmware 27 gets its own image";
    EXPECT_EQ(lines[6], "Upload Complete");
    // Below firmware 12 the pre-configuration reads as an unknown old type.
    EXPECT_THAT(lines[8], HasSubstr("not compatible with device 5"));
    EXPECT_EQ(lines[11], "Upload Complete");
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(1, 27), Received(2)), "");
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(1, 28), Received(1)), "");
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(1, 28), Received(3)), "");
    EXPECT_NE(ExpectedImage(1, 27), ExpectedImage(1, 28)) << "the two formats must differ for this to show";
    EXPECT_EQ(PagesTo(4) + PagesTo(5), 0);

    // Dravik: firmware 0 is refused, 15 runs the format-14 image.
    ReplaceAddresses(*form, "7,8");
    Upload(*form, 1, false, 1);
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Device(7)"),
                                             HasSubstr("Device(7), a Dravik device, reports firmware(V0)"),
                                             "Device(7) was not uploaded and keeps its program.",
                                             HasSubstr("Device(8)"), "Upload Complete"));
    EXPECT_EQ(PagesTo(7), 0);
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(2, 14), Received(8)), "");
}

TEST_F(ProgramUploadTest, TheLogSaysWhatTheDeviceHolds) {
    // Two uploads are answered; the third one's page 0 is taken and its reply damaged.
    fieldsim::Fault damaged;
    damaged.kind = fieldsim::FaultKind::kBadCrc;
    damaged.subCommand = 6;
    damaged.after = 2 * 15;
    StartSim({Firmware(1, 20, 28)}, {{1, damaged}});
    auto form = MainOnSimLine("1");
    Upload(*form, 0, true, 1);
    const int pages = static_cast<int>((ExpectedImage(1, 28).size() + 63) / 64);
    ASSERT_EQ(pages, 15) << "the fault above counts on this";
    // "Abort" pressed once every page is acknowledged: the device holds the whole program.
    Upload(*form, 0, false, 1, pages);
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Uploading Device(1)"), "Upload Complete"));
    EXPECT_EQ(testrec::HexDiff(ExpectedImage(1, 28), Received(1)), "");

    Upload(*form, 0, false, 1);
    const std::vector<std::string> lines = LogLines(*form);
    ASSERT_EQ(lines.size(), 3u) << form->LogText();
    EXPECT_EQ(lines[2], "Device(1) may hold an incomplete program: upload it again.");
    EXPECT_EQ(PagesTo(1), 2 * pages + 1);
}

// "Abort" is the user's own choice, logged as information: after some pages the device may hold an
// incomplete program (an error, and the error dialog follows); before the first page it is as it was.
TEST_F(ProgramUploadTest, AbortStopsThatDeviceAndTheNextIsStillUploaded) {
    StartSim({Firmware(1, 20, 28), Firmware(2, 20, 28)});
    auto form = MainOnSimLine("1,2");
    const struct {
        int abortAfter;
        int pages;
        const char* consequence;
        const char* errorDialog;
    } cases[] = {
        {2, 2, ":E: Device(1) may hold an incomplete program: upload it again.",
         "Uploads Completed With Error(s)."},
        {0, 0, ":I: Device(1) was not uploaded and keeps its program.", ""},
    };
    bool fileChosen = false;
    for (const auto& c : cases) {
        sim_->ClearTranscript();
        errorText_.clear();
        Upload(*form, 0, !fileChosen, 2, c.abortAfter);
        fileChosen = true;
        EXPECT_THAT(
            LogLines(*form),
            ElementsAre("Uploading Device(1) with " + programFile_, "Upload Aborted", HasSubstr("Device(1) "),
                        "Uploading Device(2) with " + programFile_, "Upload Complete"));
        EXPECT_THAT(form->LogText(), HasSubstr(":I: Upload Aborted")) << "the user's own choice is no error";
        EXPECT_THAT(form->LogText(), HasSubstr(c.consequence));
        EXPECT_EQ(PagesTo(1), c.pages);
        EXPECT_EQ(errorText_, c.errorDialog);
    }
}

// "Abort" while a page is on the wire: that page is answered, and no further page goes out.
TEST_F(ProgramUploadTest, AbortWhileAPageIsOnTheWireEndsAfterThatPage) {
    // Page 2's answer waits until Abort has been pressed.
    fieldsim::Fault untilAbort;
    untilAbort.kind = fieldsim::FaultKind::kUntilLetGo;
    untilAbort.subCommand = 6;
    untilAbort.after = 1;
    untilAbort.count = 1;
    StartSim({Firmware(1, 20, 28)}, {{1, untilAbort}});
    auto form = MainOnSimLine("1");
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&, this](Form& info) {
        ChooseFile(info, programFile_);
        driver.SelectRows(info, kIdDeviceCombo, {0});
        ArmPreConfigDialog(-1);
        driver.WhenDialogOpens(kProgUploadDialogId, [&, this](Form& pages) {
            driver.AdvanceTicks(2);             // the check, page 1
            driver.TickLeavingCallsInFlight();  // page 2 on the wire
            ASSERT_TRUE(WaitForRequestsWithSub(6, 2));
            pages.Action(kIdAbortUpload);
            sim_->LetHeldRepliesGo();
            for (int i = 0; i < 40 && OpenForm(kProgUploadDialogId); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(info, kIdUploadStart);
    });
    driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) { driver.Click(error, 2); });
    driver.Click(*form, kIdUpload);
    EXPECT_EQ(PagesTo(1), 2);
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Uploading Device(1)"), "Upload Aborted",
                                             "Device(1) may hold an incomplete program: upload it again."));
}

// "Abort" while page 2 waits out the pause before it: it never goes out.
TEST_F(ProgramUploadTest, AbortWhilePageTwoWaitsItsPauseSendsItNot) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    HeldPause pause(3);  // the question of the asking dialog, the check and page 1 pass
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&, this](Form& info) {
        ChooseFile(info, programFile_);
        driver.SelectRows(info, kIdDeviceCombo, {0});
        ArmPreConfigDialog(-1);
        driver.WhenDialogOpens(kProgUploadDialogId, [&, this](Form& pages) {
            driver.AdvanceTicks(2);  // the check, page 1
            driver.TickLeavingCallsInFlight();
            ASSERT_TRUE(pause.WaitUntilEntered());
            pages.Action(kIdAbortUpload);
            pause.LetGo();
            for (int i = 0; i < 40 && OpenForm(kProgUploadDialogId); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(info, kIdUploadStart);
    });
    driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) { driver.Click(error, 2); });
    driver.Click(*form, kIdUpload);
    EXPECT_EQ(PagesTo(1), 1);
    EXPECT_THAT(LogLines(*form), ElementsAre(HasSubstr("Uploading Device(1)"), "Upload Aborted",
                                             "Device(1) may hold an incomplete program: upload it again."));
}

// The page bar takes the focus when clicked, and Escape (the cancel) and Enter (the default "Abort")
// still abort the upload from there.
TEST_F(ProgramUploadTest, EscapeAndEnterAbortWhileThePageBarHasTheFocus) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    for (formsdriver::Key key : {formsdriver::Key::kEscape, formsdriver::Key::kEnter}) {
        sim_->ClearTranscript();
        driver.WhenDialogOpens(kUploadsInfoDialogId, [&, this](Form& info) {
            ChooseFile(info, programFile_);
            driver.SelectRows(info, kIdDeviceCombo, {0});
            ArmPreConfigDialog(-1);
            driver.WhenDialogOpens(kProgUploadDialogId, [&, this](Form& pages) {
                driver.AdvanceTicks(2);  // the check, page 1
                driver.Focus(pages, kIdPageBar);
                driver.Press(pages, key);
                for (int i = 0; i < 40 && OpenForm(kProgUploadDialogId); ++i) driver.AdvanceTicks(1);
            });
            driver.Click(info, kIdUploadStart);
        });
        driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) { driver.Click(error, 2); });
        driver.Click(*form, kIdUpload);
        EXPECT_EQ(PagesTo(1), 1);
        EXPECT_THAT(LogLines(*form), ::testing::Contains("Upload Aborted"));
    }
}

// Absent devices each cost a reply time-out: they are asked in a dialog of their own that names the
// address, and "Stop" there ends the upload before any page.
TEST_F(ProgramUploadTest, TheDevicesAreAskedInADialogThatNamesEachAndStopEndsTheUpload) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("2-5,1");
    preConfigStopAfter_ = 2;
    Upload(*form, 0, true, 0);
    EXPECT_EQ(preConfigCaption_, "Program Upload");
    EXPECT_THAT(preConfigLines_,
                ElementsAre("Asking device(2)   1 of 5 ...", "Asking device(3)   2 of 5 ..."));
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Upload Aborted before any page was sent: dev 2-5,1 not uploaded, each keeps its "
                            "program."));
    EXPECT_THAT(form->LogText(), HasSubstr(":I: Upload Aborted")) << "the user's own choice is no error";
    EXPECT_EQ(PagesTo(1), 0);
    EXPECT_FALSE(OpenForm(kProgUploadDialogId));
}

// "Stop" while the last chosen device is being asked: its answer is waited for, and then the upload
// ends there; no device gets a page.
TEST_F(ProgramUploadTest, StopWhileTheLastDeviceIsAskedEndsTheUpload) {
    fieldsim::Fault slow;
    slow.kind = fieldsim::FaultKind::kDelay;
    slow.param = 300;
    StartSim({Firmware(1, 20, 28), Firmware(5, 20, 28)}, {{5, slow}});
    auto form = MainOnSimLine("1,5");
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&, this](Form& info) {
        ChooseFile(info, programFile_);
        driver.SelectRows(info, kIdDeviceCombo, {0});
        driver.WhenDialogOpens(kProgressDialogId, [&, this](Form& asking) {
            driver.AdvanceTicks(1);             // device 1 answered
            driver.TickLeavingCallsInFlight();  // device 5 on the wire
            ASSERT_TRUE(WaitForRequestsWithSub(10, 2));
            driver.Click(asking, 2);
            for (int i = 0; i < 40 && OpenForm(kProgressDialogId); ++i) driver.AdvanceTicks(1);
        });
        driver.Click(info, kIdUploadStart);
    });
    driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) {
        errorText_ = driver.Text(error, kErrorTextId);
        driver.Click(error, 2);
    });
    driver.Click(*form, kIdUpload);
    EXPECT_EQ(PagesTo(1) + PagesTo(5), 0);
    EXPECT_THAT(LogLines(*form),
                ElementsAre("Upload Aborted before any page was sent: dev 1,5 not uploaded, each keeps its "
                            "program."));
    EXPECT_EQ(RequestsWithSub(10), 2) << "a device was asked after Stop";
    EXPECT_EQ(errorText_, "");
    EXPECT_FALSE(OpenForm(kProgUploadDialogId));
}

TEST_F(ProgramUploadTest, JobRefusalsBeforeAnyPage) {
    fieldsim::Fault refuse;
    refuse.kind = fieldsim::FaultKind::kException;
    refuse.param = 1;
    refuse.subCommand = 10;
    StartSim({Firmware(1, 20, 16), Firmware(6, 3, 14), Firmware(7, 20, 28)}, {{7, refuse}});
    struct Case {
        const char* addresses;
        int row;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"12", 0, "Error:Device(12): COMM Receive timeout"},  // nobody answers
        {"7", 0,
         "Error:Device(7): the device refused: illegal function (exception 1), Getting Device Preconfig, "
         "Starting"},
        {"1", 0,
         "Error:Device(1), a PIC18 device, reports firmware(V16), which runs no program of its family"},
        {"6", 2,
         "Error:Device(6), a Dravik device at firmware(V14): Program exceeds device capacity., Starting"},
    };
    auto form = MainOnSimLine("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses);
        errorText_.clear();
        ReplaceAddresses(*form, c.addresses);
        Upload(*form, c.row, true, 0);
        const std::vector<std::string> lines = LogLines(*form);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith(c.logged));
        EXPECT_THAT(lines[0], HasSubstr("Starting program upload"));
        EXPECT_EQ(errorText_, lines[0]);
    }
    // Several devices, none of which can take the program: each is named with its own reason.
    errorText_.clear();
    ReplaceAddresses(*form, "7,12,1");
    Upload(*form, 0, true, 0);
    EXPECT_THAT(LogLines(*form),
                ElementsAre(StartsWith("Device(7): the device refused: illegal function (exception 1)"),
                            StartsWith("Device(12): COMM Receive timeout"),
                            StartsWith("Device(1), a PIC18 device, reports firmware(V16)"),
                            "Error:none of dev 7,12,1 can take the program (the lines above say why), "
                            "Starting program upload"));
    EXPECT_EQ(errorText_, LogLines(*form).back());
    EXPECT_EQ(RequestsWithSub(6), 0);
}

// A path typed (or pasted) into an empty field counts at once: "Load File" needs no Browse and no
// leaving of the field; an emptied field offers nothing to load.
TEST_F(ProgramUploadTest, ATypedPathCanBeLoaded) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        driver.WhenDialogOpens(kProjectFileDialogId, [&](Form& files) {
            EXPECT_FALSE(driver.Enabled(files, kIdUploadStart));
            driver.Type(files, kIdProgramFilePath, programFile_);
            EXPECT_TRUE(driver.Enabled(files, kIdUploadStart));
            driver.PressKey(files, Qt::Key_A, Qt::ControlModifier);
            driver.PressKey(files, Qt::Key_Backspace, Qt::NoModifier);
            EXPECT_FALSE(driver.Enabled(files, kIdUploadStart));
            driver.Type(files, kIdProgramFilePath, programFile_);
            driver.Click(files, kIdUploadStart);
        });
        driver.Click(info, kIdLoadProgramFile);
        EXPECT_THAT(driver.Rows(info, kIdDeviceCombo), ElementsAre("Heater", "Fan", "Big"));
        driver.CloseBox(info);
    });
    driver.Click(*form, kIdUpload);
}

// A program file of every record kind with content a user has (a block of every type, controllers of
// every mode, channels of every port kind, pages, records) is taken whole: its devices are offered and
// the upload may start, with nothing in the log. With a block deleted, as a user deletes one, it is
// taken too, and the log names the input left without its source.
TEST_F(ProgramUploadTest, AProgramFileOfEveryRecordKindIsTaken) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
        ADD_FAILURE() << driver.Text(error, kErrorTextId);
        driver.Click(error, 2);
    });
    const std::string notice =
        "the block \"CTR\" of the device \"AllTypes\" (address 1) on the channel \"Line1\" "
        "of the controller \"DefaultController\" takes an input from \"DI1\"";
    for (const char* deleted : {static_cast<const char*>(nullptr), "DI1"}) {
        SCOPED_TRACE(deleted ? deleted : "whole");
        WrapProjectImage(programFile_, projectgen::EveryRecordKindBytes(deleted));
        driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
            // A refusal closes the file check, so that the test ends with its failure.
            driver.WhenDialogOpens(kProjectFileDialogId, [&](Form& check) {
                driver.AnswerNextFileDialog(programFile_);
                driver.Click(check, kIdLoadProgramFile);
                if (driver.Enabled(check, kIdUploadStart))
                    driver.Click(check, kIdUploadStart);
                else
                    driver.CloseBox(check);
            });
            driver.Click(info, kIdLoadProgramFile);
            EXPECT_THAT(driver.Rows(info, kIdDeviceCombo), Contains("AllTypes"));
            EXPECT_TRUE(driver.Enabled(info, kIdUploadStart));
            driver.CloseBox(info);
        });
        driver.Click(*form, kIdUpload);
        const std::vector<std::string> lines = LogLines(*form);
        for (const std::string& line : lines) EXPECT_EQ(line.find("damaged"), std::string::npos) << line;
        if (deleted)
            EXPECT_THAT(lines, Contains(HasSubstr(notice)));
        else
            EXPECT_THAT(lines, Not(Contains(HasSubstr("takes an input from"))));
    }
}

TEST_F(ProgramUploadTest, ChoicesInTheDeviceProgramDialog) {
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1,4-5");
    // Cancelled: no line.
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        EXPECT_THAT(driver.Rows(info, kIdUploadAddresses), ElementsAre("  001", "  004", "  005"));
        EXPECT_THAT(driver.SelectedRows(info, kIdUploadAddresses), ElementsAre(0, 1, 2));
        EXPECT_FALSE(driver.Enabled(info, kIdUploadStart)) << "no program file yet";
        EXPECT_FALSE(driver.Enabled(info, kIdDeviceCombo));
        driver.CloseBox(info);
    });
    driver.Click(*form, kIdUpload);
    EXPECT_TRUE(LogLines(*form).empty());

    // A file of another controller's devices lists them with its name but fails the file check.
    const std::string other = home_ + "/Other.bin";
    WriteProgramFile(other, {MakeDevice(20, "Pump", 3, 1)}, "Ctrl2");
    const std::string wrongType = home_ + "/Wrong.bin";
    WriteProgramFile(wrongType, {MakeDevice(20, "Pump", 3, 1)}, "DefaultController", 3026);
    const std::string wrongVersion = home_ + "/Newer.bin";
    WriteProgramFile(wrongVersion, {MakeDevice(20, "Pump", 3, 1)}, "DefaultController", 3025, 101);
    std::vector<std::string> refusals;
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        ChooseFile(info, programFile_);
        EXPECT_EQ(driver.Text(info, kIdProgramFileGroup), "Plant");
        EXPECT_THAT(driver.Rows(info, kIdDeviceCombo), ElementsAre("Heater", "Fan", "Big"));
        for (const std::string& path : {other, wrongType, wrongVersion}) {
            driver.WhenDialogOpens(kProjectFileDialogId, [&, path](Form& files) {
                driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
                    refusals.push_back(driver.Text(error, kErrorTextId));
                    driver.Click(error, 2);
                });
                driver.AnswerNextFileDialog(path);
                driver.Click(files, kIdLoadProgramFile);
                EXPECT_FALSE(driver.Enabled(files, kIdUploadStart));
                driver.Click(files, 2);
            });
            driver.Click(info, kIdLoadProgramFile);
            // Cancelled: the loaded project and its list stay.
            EXPECT_THAT(driver.Rows(info, kIdDeviceCombo), ElementsAre("Heater", "Fan", "Big"));
            EXPECT_TRUE(driver.Enabled(info, kIdUploadStart));
        }
        driver.SelectRows(info, kIdUploadAddresses, {});
        driver.WhenDialogOpens(kErrorDialogId, [this](Form& error) {
            errorText_ = driver.Text(error, kErrorTextId);
            driver.Click(error, 2);
        });
        driver.Click(info, kIdUploadStart);
    });
    driver.Click(*form, kIdUpload);
    EXPECT_THAT(refusals,
                ElementsAre("The project does not contain any compatible devices",
                            "Cannot open file, Invalid file def", "Cannot open file, Invalid file ver"));
    EXPECT_THAT(LogLines(*form), ElementsAre("No valid device address selected."));
    EXPECT_EQ(errorText_, "No valid device address selected.");
    EXPECT_EQ(std::string(form->ProgramFile()), programFile_);

    // A path typed in is loaded without the file check: a project without devices offers nothing,
    // not the device chosen in the file before.
    const std::string empty = home_ + "/Empty.bin";
    WriteProgramFile(empty, {});
    std::string loadError;
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        driver.WhenDialogOpens(kProjectFileDialogId, [&](Form& files) {
            qobject_cast<QLineEdit*>(driver.Widget(files, kIdProgramFilePath))->clear();
            driver.Type(files, kIdProgramFilePath, empty);
            driver.Press(files, formsdriver::Key::kTab);
            driver.Click(files, kIdUploadStart);
        });
        driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
            loadError = driver.Text(error, kErrorTextId);
            driver.Click(error, 2);
        });
        driver.Click(info, kIdLoadProgramFile);
        EXPECT_EQ(loadError, "") << "the project loads";
        EXPECT_EQ(driver.Text(info, kIdProgramFileGroup), "Empty");
        EXPECT_TRUE(driver.Rows(info, kIdDeviceCombo).empty());
        EXPECT_FALSE(driver.Enabled(info, kIdUploadStart));
        driver.CloseBox(info);
    });
    driver.Click(*form, kIdUpload);

    // The remembered file was replaced by one of another version: the dialog says so and offers nothing.
    WriteProgramFile(programFile_, {MakeDevice(20, "Heater", 1, 4)}, "DefaultController", 3025, 101);
    loadError.clear();
    driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
        loadError = driver.Text(error, kErrorTextId);
        driver.Click(error, 2);
    });
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        EXPECT_TRUE(driver.Rows(info, kIdDeviceCombo).empty());
        EXPECT_FALSE(driver.Enabled(info, kIdDeviceCombo));
        EXPECT_FALSE(driver.Enabled(info, kIdUploadStart));
        EXPECT_EQ(driver.Text(info, kIdProgramFileGroup), "");
        driver.CloseBox(info);
    });
    driver.Click(*form, kIdUpload);
    EXPECT_THAT(loadError, StartsWith(programFile_ + ": invalid file ver")) << "the error names the file";

    // An empty address list stops with a line alone.
    ReplaceAddresses(*form, "");
    driver.Click(*form, kIdUpload);
    EXPECT_THAT(LogLines(*form), ElementsAre("No valid device address specified."));
}

// A program file named from outside whose device name holds a line break, a line of the log's own
// form, terminal controls and a right-to-left override: the file's title over the device list, the
// device list's row, the log pane, the daily log and the error dialog each show it inside one line
// of their own, with none of those bytes.
TEST_F(ProgramUploadTest, AFileAndDeviceNameFromOutsideStayInsideOneLineOfEverySink) {
    programFile_ = home_ + "/" + hostile::kText + ".bin";
    WriteProgramFile(programFile_, {MakeDevice(20, hostile::kText.c_str(), 1, 4)});
    StartSim({Firmware(1, 20, 28)});
    auto form = MainOnSimLine("1");
    std::vector<std::string> rows;
    std::string fileTitle;
    PageDialog seen;
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) {
        ChooseFile(info, programFile_);
        fileTitle = driver.Text(info, kIdProgramFileGroup);
        rows = driver.Rows(info, kIdDeviceCombo);
        driver.SelectRows(info, kIdDeviceCombo, {0});
        ArmPreConfigDialog(-1);
        ArmPageDialogs(&seen, -1, 1);
        driver.Click(info, kIdUploadStart);
    });
    driver.Click(*form, kIdUpload);
    EXPECT_EQ(rows.size(), 1u);
    for (const std::string& row : rows) EXPECT_TRUE(hostile::IsOneCleanLine(row));
    EXPECT_TRUE(hostile::IsOneCleanLine(fileTitle)) << "the file's name over the device list";

    const std::vector<std::string> pane = LogLines(*form);
    EXPECT_THAT(pane, ElementsAre(StartsWith("Uploading Device(1) with "), "Upload Complete"));
    if (!pane.empty()) {
        EXPECT_TRUE(hostile::IsOneCleanLine(pane[0]));
    }

    const std::string daily = DailyLogText();
    int completeLines = 0;
    for (size_t start = 0, end; start < daily.size(); start = end + 2) {
        end = daily.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "the daily log ends inside a line";
        const std::string line = daily.substr(start, end - start);
        if (line.find("Upload Complete") == std::string::npos) continue;
        if (line.size() >= 18 && line.compare(line.size() - 18, 18, "I: Upload Complete") == 0)
            ++completeLines;
        else
            EXPECT_TRUE(hostile::IsOneCleanLine(line));
    }
    EXPECT_EQ(completeLines, 1) << "a forged \"Upload Complete\" line: " << daily;

    // The remembered file no longer loads: the error dialog names it on its first line, the advice
    // follows on a line of its own.
    WriteProgramFile(programFile_, {MakeDevice(20, "Heater", 1, 4)}, "DefaultController", 3025, 101);
    std::string shown;
    driver.WhenDialogOpens(kErrorDialogId, [&](Form& error) {
        shown = driver.Text(error, kErrorTextId);
        driver.Click(error, 2);
    });
    driver.WhenDialogOpens(kUploadsInfoDialogId, [&](Form& info) { driver.CloseBox(info); });
    driver.Click(*form, kIdUpload);
    const size_t advice = shown.find("\nChoose a program file");
    ASSERT_NE(advice, std::string::npos) << shown;
    EXPECT_TRUE(hostile::IsOneCleanLine(shown.substr(0, advice)));
}

}  // namespace
}  // namespace trelvotest
