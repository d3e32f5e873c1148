// The real trelvo program at a real X server (Xvfb), driven as a user drives it (xdotool): against the
// simulator program on a pty it uploads a program of each family through the dialogs, resets the
// devices, and compares what each device received with trelvo_image for it, byte for byte. On a
// failure the screen and the logs stay in the test's folder, which the failure names.

#include <gmock/gmock.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Trelvo/MainTemplates.h"
#include "Trelvo/ProgramUploadTemplates.h"
#include "Trelvo/UploadMainForm.h"
#include "forms/window/Resources.h"
#include "project_model/ValueBlocks.h"
#include "tests/Trelvo/ProgramFileWriter.h"
#include "tests/support/process/ChildProgram.h"

namespace trelvotest {
namespace {

namespace fs = std::filesystem;

const char kMainCaption[] = "Trelvo V626";

bool OnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

DeviceHandle MakeDevice(int32_t hwType, const char* name, int32_t address, int blocks) {
    DeviceHandle device(new DeviceDefImpl(hwType, name, address, 0));
    for (int i = 0; i < blocks; ++i)
        device->AddBlock(BlockHandle(new AVFncBlkDef(("A" + std::to_string(i)).c_str())));
    return device;
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

class UploadEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"})
            ASSERT_TRUE(OnPath(tool)) << tool
                                      << " is missing: the end-to-end test needs a real X server and input; "
                                         "run scripts/install-deps.sh";
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/trelvo-e2e-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data())) << "cannot make a folder under " << pattern;
        home_ = pattern;
        RegisterUploadTemplates();
        RegisterProgramUploadTemplates();

        xvfb_ = testproc::StartProgram({"sh", "-c",
                                        "exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp "
                                        "-dpi 96 2>\"$0/xvfb.log\"",
                                        home_});
        ASSERT_FALSE(xvfb_.firstLine.empty()) << "Xvfb did not start: " << ReadText(home_ + "/xvfb.log");
        setenv("DISPLAY", (":" + xvfb_.firstLine).c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("TRELVO_HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        if (HasFailure()) {
            RunProgram({"import", "-window", "root", home_ + "/failure.png"});
            ADD_FAILURE()
                << "the screen (failure.png), trelvo's log (LOGS/) and the simulator's output are in "
                << home_;
        }
        if (trelvo_.pid > 0) testproc::StopProgram(trelvo_, 5000);
        if (sim_.pid > 0) testproc::StopProgram(sim_, 5000);
        if (xvfb_.pid > 0) testproc::StopProgram(xvfb_, 5000);
        if (!HasFailure()) fs::remove_all(home_);
    }

    static testproc::ProgramRun RunProgram(std::vector<std::string> args) {
        return testproc::RunProgram(std::move(args), 10000);
    }
    static std::string Xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return RunProgram(std::move(args)).output;
    }

    // The captions of the visible windows that have one.
    static std::vector<std::string> Windows() {
        std::vector<std::string> captions;
        std::stringstream ids(Xdo({"search", "--onlyvisible", "--name", "."}));
        for (std::string id; ids >> id;) {
            std::string caption = Xdo({"getwindowname", id});
            while (!caption.empty() && caption.back() == '\n') caption.pop_back();
            if (!caption.empty()) captions.push_back(caption);
        }
        return captions;
    }

    // The X window ids of the visible windows captioned `caption`.
    static std::vector<std::string> WindowIds(const std::string& caption) {
        std::stringstream ids(Xdo({"search", "--onlyvisible", "--name", "^" + caption + "$"}));
        std::vector<std::string> found;
        for (std::string id; ids >> id;) found.push_back(id);
        return found;
    }

    // Waits until a window with `caption` is shown; its geometry (empty when none came in time).
    static std::optional<Geometry> WaitForWindow(const std::string& caption, int ms = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            const std::vector<std::string> ids = WindowIds(caption);
            if (!ids.empty()) {
                Geometry g;
                std::stringstream shell(Xdo({"getwindowgeometry", "--shell", ids.front()}));
                for (std::string line; std::getline(shell, line);) {
                    const size_t eq = line.find('=');
                    const std::string key = line.substr(0, eq);
                    const int value = eq == std::string::npos ? 0 : std::atoi(line.c_str() + eq + 1);
                    if (key == "X") g.x = value;
                    if (key == "Y") g.y = value;
                    if (key == "WIDTH") g.width = value;
                    if (key == "HEIGHT") g.height = value;
                }
                return g;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Waits until the shown windows are `captions` (in stacking order); false on time-out.
    static bool WaitForWindows(const std::vector<std::string>& captions, int ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            if (Windows() == captions) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Waits until the window shown as `caption` holds the keyboard: keys typed into a dialog that is
    // mapped but not yet focused are lost (seen on a loaded machine), where a user would look first.
    static bool WaitForFocus(const std::string& caption, int ms = 10000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            std::stringstream focused(Xdo({"getwindowfocus", "-f"}));
            std::string focus;
            focused >> focus;
            for (const std::string& id : WindowIds(caption))
                if (id == focus) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Types `path` into the file dialog ("Open") and presses Return, until the shown windows are
    // `after`. Keys typed while the program is busy can be lost (the dialog's completion list opens
    // and closes under them): the dialog then stays, or warns that there is no such file (a second
    // window captioned "Open"). A user sees that, dismisses the warning, selects what the field holds
    // and types the path again.
    static bool OpenThroughTheFileDialog(const std::string& path, const std::vector<std::string>& after) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int dismissed = 0; WindowIds("Open").size() > 1 && dismissed < 3; ++dismissed) {
                Keys({"Return"});
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            // Without a window manager nothing hands the keyboard back to the dialog after the
            // warning: the user's click on it does.
            const std::vector<std::string> dialog = WindowIds("Open");
            if (attempt > 0 && dialog.size() == 1) Xdo({"windowfocus", "--sync", dialog.front()});
            if (!WaitForFocus("Open")) {
                ADD_FAILURE() << "the file dialog never took the keyboard; shown: "
                              << ::testing::PrintToString(Windows());
                return false;
            }
            Keys({"ctrl+a"});
            Xdo({"type", "--delay", "20", path});
            Keys({"Return"});
            if (WaitForWindows(after, 10000)) return true;
            std::cerr << "the file dialog is still open after typing the path; typing it again\n";
        }
        ADD_FAILURE() << "the file dialog never took " << path
                      << "; shown: " << ::testing::PrintToString(Windows());
        return false;
    }

    // A job has ended when the main window is the only one shown.
    static bool WaitForMainOnly() { return WaitForWindows({kMainCaption}); }

    // Waits for a popup (a window without a caption) to open.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    // A click at a control of the dialog shown as `caption`, `dy` pixels below the control's top (its
    // centre when 0); false when the dialog is not shown.
    static bool Click(const std::string& caption, uint32_t dialogId, uint32_t controlId, int dy = 0) {
        std::optional<Geometry> g = WaitForWindow(caption);
        const win::DialogTemplate* t = win::FindDialogTemplate(dialogId);
        if (!g || !t) {
            ADD_FAILURE() << "the dialog \"" << caption
                          << "\" was not shown; shown: " << ::testing::PrintToString(Windows());
            return false;
        }
        for (const win::ControlTemplate& c : t->controls) {
            if (c.id != controlId) continue;
            // The template's dialog units scale to the window as it is shown.
            const int x = g->x + (2 * c.x + c.cx) * g->width / (2 * t->cx);
            const int y = g->y + (2 * c.y + (dy ? 0 : c.cy)) * g->height / (2 * t->cy) + dy;
            // The pointer moves onto the control first: a click without a move may reach a window that
            // has not seen the pointer enter.
            Xdo({"mousemove", "--sync", std::to_string(x + 3), std::to_string(y + 2)});
            Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
            return true;
        }
        ADD_FAILURE() << "dialog " << dialogId << " has no control " << controlId;
        return false;
    }

    static void Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), "key");
        Xdo(std::move(keys));
    }

    // Clicks a control until the shown windows are `after` (a click that lands while the program is
    // still busy is lost, and a user clicks again); false when they never are.
    static bool ClickUntil(const std::string& caption, uint32_t dialogId, uint32_t controlId,
                           const std::vector<std::string>& after) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (!Click(caption, dialogId, controlId)) return false;
            if (WaitForWindows(after, 5000)) return true;
        }
        ADD_FAILURE() << "clicking control " << controlId << " of \"" << caption << "\" never showed "
                      << ::testing::PrintToString(after)
                      << "; shown: " << ::testing::PrintToString(Windows());
        return false;
    }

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

    std::string LogText() const {
        std::string text;
        if (fs::is_directory(home_ + "/LOGS"))
            for (const fs::directory_entry& e : fs::directory_iterator(home_ + "/LOGS"))
                text += ReadText(e.path());
        return text;
    }

    std::string home_;
    testproc::RunningProgram xvfb_, sim_, trelvo_;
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
