#pragma once
// The real trelvo program at a real X server (Xvfb) in a folder of its own, driven as a user drives
// it (xdotool), optionally with a window manager (openbox) so that windows have a title bar and its
// close button. On a failure the screen and the logs stay in the test's folder, which the failure
// names.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "forms/window/Resources.h"
#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "tests/support/process/ChildProgram.h"
#include "tests/support/x11/WindowManager.h"
#include "tests/support/x11/WindowPing.h"

namespace trelvotest {

namespace fs = std::filesystem;

inline constexpr char kMainCaption[] = "Trelvo V626";

inline bool OnPath(const std::string& name) {
    const char* path = getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

inline std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline DeviceHandle MakeDevice(int32_t hwType, const char* name, int32_t address, int blocks) {
    DeviceHandle device(new DeviceDefImpl(hwType, name, address, 0));
    for (int i = 0; i < blocks; ++i)
        device->AddBlock(BlockHandle(new AVFncBlkDef(("A" + std::to_string(i)).c_str())));
    return device;
}

class DesktopTest : public ::testing::Test {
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

        // No reset when the last client leaves: a client that connects meanwhile (the window manager
        // while a test looks whether it runs) would be cut off. On a loaded machine the server takes
        // more than the usual 5 s to say it is ready: over 30 s was seen while other test runs filled
        // the machine, so only a server that never comes up reaches this bound.
        xvfb_ = testproc::StartProgram({"sh", "-c",
                                        "exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp -noreset "
                                        "-dpi 96 2>\"$0/xvfb.log\"",
                                        home_},
                                       120000);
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
        if (windowManager_.pid > 0) testproc::StopProgram(windowManager_, 5000);
        if (xvfb_.pid > 0) testproc::StopProgram(xvfb_, 5000);
        if (!HasFailure()) fs::remove_all(home_);
    }

    static testproc::ProgramRun RunProgram(std::vector<std::string> args) {
        return testproc::RunProgram(std::move(args), 10000);
    }
    // xdotool's standard output; its complaints (a window that went away between a search and the
    // read of its properties) go to the test's log, not into what is parsed.
    static std::string Xdo(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return testproc::RunProgram(std::move(args), 10000, false).output;
    }

    // The window ids `xdotool search` printed, one a line; a line that is no id is left out.
    static std::vector<uint32_t> SearchWindows(std::vector<std::string> searchArgs) {
        searchArgs.insert(searchArgs.begin(), "search");
        std::stringstream lines(Xdo(std::move(searchArgs)));
        std::vector<uint32_t> ids;
        for (std::string line; std::getline(lines, line);) {
            uint32_t id = 0;
            const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), id);
            if (error == std::errc() && end == line.data() + line.size() && !line.empty()) ids.push_back(id);
        }
        return ids;
    }

    // The captions of the visible windows that have one.
    static std::vector<std::string> Windows() {
        std::vector<std::string> captions;
        for (uint32_t id : SearchWindows({"--onlyvisible", "--name", "."})) {
            std::string caption = Xdo({"getwindowname", std::to_string(id)});
            while (!caption.empty() && caption.back() == '\n') caption.pop_back();
            if (!caption.empty()) captions.push_back(caption);
        }
        return captions;
    }

    // The X window ids of the visible windows captioned `caption`.
    static std::vector<uint32_t> WindowIds(const std::string& caption) {
        // The name is a pattern: "Set Device(s)" holds a group.
        std::string pattern = "^";
        for (char c : caption) {
            if (std::strchr(".[]()*+?{}|^$\\", c)) pattern += '\\';
            pattern += c;
        }
        return SearchWindows({"--onlyvisible", "--name", pattern + "$"});
    }

    // Waits until a window with `caption` is shown; its geometry (empty when none came in time). The
    // bound is wide: a sanitizer build of the program on two busy cores may take long to show a window.
    static std::optional<x11test::Rect> WaitForWindow(const std::string& caption, int ms = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            const std::vector<uint32_t> ids = WindowIds(caption);
            if (!ids.empty())
                if (auto rect = x11test::ScreenRectOf(getenv("DISPLAY"), ids.front())) return rect;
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
            for (uint32_t id : WindowIds(caption))
                if (std::to_string(id) == focus) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Types `path` into the file dialog (`caption`: "Open", or "Save As") and presses Return, until the
    // shown windows are `after`. Keys typed while the program is busy can be lost (the dialog's
    // completion list opens and closes under them): the dialog then stays, or warns that there is no
    // such file (a second window of that caption). A user sees that, dismisses the warning, selects what
    // the field holds and types the path again.
    static bool OpenThroughTheFileDialog(const std::string& path, const std::vector<std::string>& after,
                                         const std::string& caption = "Open") {
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int dismissed = 0; WindowIds(caption).size() > 1 && dismissed < 3; ++dismissed) {
                Keys({"Return"});
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            // Without a window manager nothing hands the keyboard back to the dialog after the
            // warning: the user's click on it does.
            const std::vector<uint32_t> dialog = WindowIds(caption);
            if (attempt > 0 && dialog.size() == 1)
                Xdo({"windowfocus", "--sync", std::to_string(dialog.front())});
            if (!WaitForFocus(caption)) {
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

    // Waits until the shown windows are one of `choices`; its index, or -1 on time-out.
    static int WaitForOneOf(const std::vector<std::vector<std::string>>& choices, int ms = 30000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            const std::vector<std::string> shown = Windows();
            for (size_t i = 0; i < choices.size(); ++i)
                if (shown == choices[i]) return static_cast<int>(i);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    // A job has ended when the main window is the only one shown.
    static bool WaitForMainOnly() { return WaitForWindows({kMainCaption}); }

    // Waits for a popup (a window without a caption) to open.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

    // A click at a control of the dialog shown as `caption`, `dy` pixels below the control's top (its
    // centre when 0); false when the dialog is not shown.
    static bool Click(const std::string& caption, uint32_t dialogId, uint32_t controlId, int dy = 0) {
        return PressOnControl(caption, dialogId, controlId, dy, "click", {});
    }

    // `press` on a control of the dialog shown as `caption`, then the xdotool commands `then`.
    static bool PressOnControl(const std::string& caption, uint32_t dialogId, uint32_t controlId, int dy,
                               const char* press, const std::vector<std::string>& then) {
        const win::DialogTemplate* t = win::FindDialogTemplate(dialogId);
        for (const win::ControlTemplate& c : t ? t->controls : std::vector<win::ControlTemplate>())
            if (c.id == controlId)
                return PressInDialog(caption, dialogId, c.x, c.y, c.cx, c.cy, dy, press, then);
        ADD_FAILURE() << "dialog " << dialogId << " has no control " << controlId;
        return false;
    }

    // A click at a place of the dialog shown as `caption` given in its template's dialog units (a
    // control of a dialog embedded in it, offset by where it is embedded), `dy` pixels below the top
    // (its centre when 0).
    static bool ClickInDialog(const std::string& caption, uint32_t dialogId, int x, int y, int cx, int cy,
                              int dy = 0) {
        return PressInDialog(caption, dialogId, x, y, cx, cy, dy, "click");
    }

    // The left button held down on a control of the dialog shown as `caption`; "mouseup 1" then clicks
    // it at once, where a click that must first find its place would come later.
    static bool HoldButtonOn(const std::string& caption, uint32_t dialogId, uint32_t controlId) {
        return PressOnControl(caption, dialogId, controlId, 0, "mousedown", {});
    }

    // `press` ("click", "mousedown") of the left button at a place of a dialog, as ClickInDialog, then
    // the xdotool commands `then`.
    static bool PressInDialog(const std::string& caption, uint32_t dialogId, int x, int y, int cx, int cy,
                              int dy, const char* press, const std::vector<std::string>& then = {}) {
        std::optional<x11test::Rect> g = WaitForWindow(caption);
        const win::DialogTemplate* t = win::FindDialogTemplate(dialogId);
        if (!g || !t) {
            ADD_FAILURE() << "the dialog \"" << caption
                          << "\" was not shown; shown: " << ::testing::PrintToString(Windows());
            return false;
        }
        // The template's dialog units scale to the window as it is shown.
        const int px = g->x + (2 * x + cx) * g->width / (2 * t->cx);
        const int py = g->y + (2 * y + (dy ? 0 : cy)) * g->height / (2 * t->cy) + dy;
        // The pointer moves onto the control first: a click without a move may reach a window that
        // has not seen the pointer enter.
        Xdo({"mousemove", "--sync", std::to_string(px + 3), std::to_string(py + 2)});
        std::vector<std::string> args = {"mousemove",        "--sync", std::to_string(px),
                                         std::to_string(py), press,    "1"};
        args.insert(args.end(), then.begin(), then.end());
        Xdo(std::move(args));
        return true;
    }

    // An xdotool started ahead that runs the commands written to it, one a line, as each comes: what
    // answers an event then starts no program, which on a loaded machine takes longer than many events
    // last. It ends, its commands done, when it goes out of scope.
    class XdoLines {
    public:
        XdoLines() : pipe_(popen("exec xdotool -", "w")) {}
        ~XdoLines() {
            if (pipe_) pclose(pipe_);
        }
        XdoLines(const XdoLines&) = delete;
        XdoLines& operator=(const XdoLines&) = delete;

        bool Run(const std::string& command) {
            return pipe_ && fputs((command + "\n").c_str(), pipe_) >= 0 && fflush(pipe_) == 0;
        }

    private:
        FILE* pipe_;
    };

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

    // Trelvo started on the settings written, its window shown.
    void StartTrelvo() {
        // Its exit code counts: leaks in the system's libraries are not the program's. Run as an ordinary
        // user (65534) when asked: the files root prepared are then not its own, as after a run with sudo.
        const char* user =
            asOrdinaryUser_ ? "setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=\"$1\" " : "";
        trelvo_ =
            testproc::StartProgram({"sh", "-c",
                                    std::string("echo started; LSAN_OPTIONS=suppressions=\"$2\" exec ") +
                                        user + "\"$0\" >>\"$1/trelvo.out\" 2>&1",
                                    TRELVO_PROGRAM, home_, LSAN_SUPPRESSIONS});
        ASSERT_TRUE(WaitForWindow(kMainCaption))
            << "trelvo did not show its window: " << ReadText(home_ + "/trelvo.out");
    }

    std::string LogText() const {
        std::string text;
        if (fs::is_directory(home_ + "/LOGS"))
            for (const fs::directory_entry& e : fs::directory_iterator(home_ + "/LOGS"))
                text += ReadText(e.path());
        return text;
    }

    // The log from `from` on, once it holds `text` (waited for up to `ms`; as it stands then when it
    // never does). A job writes its closing lines after its last dialog closed: the main window shown
    // alone comes before them.
    std::string WaitForLog(const std::string& text, size_t from = 0, int ms = 20000) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const std::string log = LogText();
            const std::string since = from < log.size() ? log.substr(from) : "";
            if (since.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline)
                return since;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Starts openbox on the test's display and waits until it manages windows: they get a title bar
    // with a close button, and a close goes to the program as the user's click sends it.
    void StartWindowManager() {
        ASSERT_TRUE(OnPath("openbox")) << "openbox is missing: run scripts/install-deps.sh";
        windowManager_ = testproc::StartProgram(
            {"sh", "-c", "echo started; exec openbox --sm-disable >\"$0/openbox.log\" 2>&1", home_});
        ASSERT_GT(windowManager_.pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!x11test::WindowManagerRunning(getenv("DISPLAY"))) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "openbox did not start at " << getenv("DISPLAY") << ": "
                << ReadText(home_ + "/openbox.log");
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A click on the close button in the title bar of the window shown as `caption`.
    static bool ClickCloseButton(const std::string& caption) {
        const std::vector<uint32_t> ids = WindowIds(caption);
        std::optional<x11test::Point> button =
            ids.empty() ? std::nullopt : x11test::CloseButtonOf(getenv("DISPLAY"), ids.front());
        if (!button) {
            ADD_FAILURE() << "no title bar with a close button on \"" << caption
                          << "\"; shown: " << ::testing::PrintToString(Windows());
            return false;
        }
        Xdo({"mousemove", "--sync", std::to_string(button->x - 2), std::to_string(button->y)});
        Xdo({"mousemove", "--sync", std::to_string(button->x), std::to_string(button->y), "click", "1"});
        return true;
    }

    // Waits up to `ms` for the program to end by itself; its exit code (-1: still running, or ended
    // by a signal).
    static int WaitForExit(testproc::RunningProgram& program, int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (waitpid(program.pid, &status, WNOHANG) == program.pid) {
                program.pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return -1;
    }

    std::string home_;
    bool asOrdinaryUser_ = false;  // StartTrelvo runs the program as user 65534 (the test runs as root)
    testproc::RunningProgram xvfb_, windowManager_, sim_, trelvo_;
};

}  // namespace trelvotest
