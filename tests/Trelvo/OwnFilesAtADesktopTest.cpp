// The real trelvo program at an X server with a window manager: what it mends or refuses among its own
// files on a start is in its window's log pane when the window shows, as the user reads it (copied out
// through "Copy to File…"); the next start, with nothing wrong any more, shows an empty pane.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Trelvo/MainTemplates.h"
#include "Trelvo/UploadMainForm.h"
#include "tests/Trelvo/DesktopFixture.h"

namespace trelvotest {
namespace {

using ::testing::HasSubstr;

class OwnFilesAtADesktopTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        chmod(home_.c_str(), 0755);
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        unsetenv("TRELVO_REGISTRY");  // the store of the configuration folder, the program's own
        ASSERT_NO_FATAL_FAILURE(StartWindowManager());
    }

    // Starts trelvo, copies its log pane to a file as the user does, closes the window; the pane's text.
    std::string PaneOfAStart() {
        const std::string copy = home_ + "/pane-" + std::to_string(++starts_) + ".txt";
        StartTrelvo();
        if (HasFailure()) return "";
        if (!ClickUntil(kMainCaption, kMainDialogId, kIdCopyLog, {kMainCaption, "Save As"}) ||
            !OpenThroughTheFileDialog(copy, {kMainCaption}, "Save As")) {
            testproc::StopProgram(trelvo_, 5000);
            return "";
        }
        EXPECT_TRUE(CloseTrelvo()) << ReadText(home_ + "/trelvo.out");
        EXPECT_TRUE(fs::exists(copy)) << "the pane was not copied";
        return ReadText(copy);
    }

    // Closes the window with its title bar's close button, as the user does, and waits for the program
    // to end well. On a busy machine the window manager may not have framed the window again yet after
    // the file dialog: the user then clicks once more. A program still running is stopped, so that the
    // next start is not confused with it.
    bool CloseTrelvo() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::vector<uint32_t> ids = WindowIds(kMainCaption);
            const std::optional<x11test::Point> button =
                ids.empty() ? std::nullopt : x11test::CloseButtonOf(getenv("DISPLAY"), ids.front());
            if (button) {
                Xdo({"mousemove", "--sync", std::to_string(button->x - 2), std::to_string(button->y)});
                Xdo({"mousemove", "--sync", std::to_string(button->x), std::to_string(button->y), "click",
                     "1"});
                const int exitCode = WaitForExit(trelvo_, 10000);
                if (trelvo_.pid < 0) return exitCode == 0;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        testproc::StopProgram(trelvo_, 5000);
        return false;
    }

    std::string WriteSettings(std::vector<std::string> args, const char* password = nullptr) {
        std::vector<std::string> command = {"env"};
        if (password) command.push_back(std::string("TRELVO_GATEWAY_PASSWORD=") + password);
        command.push_back(WRITE_SETTINGS_PROGRAM);
        command.insert(command.end(), args.begin(), args.end());
        const testproc::ProgramRun run = RunProgram(command);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return home_ + "/Trelvo.dat";
    }

    int starts_ = 0;
};

TEST_F(OwnFilesAtADesktopTest, TheFirstStartShowsWhatWasMendedAndTheNextShowsNothing) {
    const bool root = geteuid() == 0;
    const std::string settings = home_ + "/Trelvo.dat", key = home_ + "/trelvo/user.key",
                      store = home_ + "/quendrix/registry.ini";
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> notices;  // what the first start's pane says
    };
    const std::string mended =
        " could be written by its group or others (mode 0666, now 0644): that access is "
        "taken away; check that it holds what you set";
    const std::vector<Case> cases = {
        {"the settings file others may write, the gateway host changed by another user",
         [&] {
             WriteSettings({"--gateway", "their.host:502", "1-3"});
             const std::string theirs = home_ + "/theirs.dat";
             fs::rename(settings, theirs);
             WriteSettings({"--gateway", "10.0.0.5:502", "1-3"});
             ASSERT_EQ(chmod(settings.c_str(), 0666), 0);
             ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
             // Another user writes into it where it can (run as root); the file stays the user's.
             ASSERT_EQ(
                 RunProgram({"sh", "-c",
                             root ? "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cat \"$0\" > "
                                    "\"$1\"' \"$0\" \"$1\""
                                  : "cat \"$0\" > \"$1\"",
                             theirs, settings})
                     .exitCode,
                 0);
         },
         {settings + mended}},
        {"a key others may read, which opens the stored password",
         [&] {
             WriteSettings({"--server-gateway", "127.0.0.1:8443", "engineer", "1-3"}, "gateway-pass");
             ASSERT_EQ(chmod(key.c_str(), 0644), 0);
         },
         {key + " could be read by its group or others (mode 0644, now 0600): that access is taken away"}},
        {"the registry store others may write",
         [&] {
             WriteSettings({"--gateway", "10.0.0.5:502", "1-3"});
             fs::create_directories(fs::path(store).parent_path());
             std::ofstream(store) << "[HKLM\\SOFTWARE\\Quendrix\\Ovelta\\LocalComm]\nTimeOut=800\n";
             ASSERT_EQ(chmod(store.c_str(), 0666), 0);
         },
         {store + mended}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"Trelvo.dat", "trelvo", "quendrix", "LOGS"})
            fs::remove_all(home_ + "/" + name);
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        const std::string first = PaneOfAStart();
        std::vector<std::string> lines;
        std::stringstream text(first);
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t mark = line.find(":W: ");
            lines.push_back(mark == std::string::npos ? line : line.substr(mark + 4));
        }
        EXPECT_EQ(lines, c.notices) << first;
        EXPECT_THAT(LogText(), HasSubstr(c.notices.front())) << "the daily log has it too";
        EXPECT_EQ(PaneOfAStart(), "") << "the next start, with the file mended";
    }
}

// The daily log's folder belongs to another user: the log is not written, and the pane shows what
// would have gone there and why the log is not written.
TEST_F(OwnFilesAtADesktopTest, WithoutADailyLogThePaneStillShowsTheNotices) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder takes root to make (user 65534)";
    const std::string settings = WriteSettings({"--gateway", "10.0.0.5:502", "1-3"});
    ASSERT_EQ(chmod(settings.c_str(), 0666), 0);
    fs::remove_all(home_ + "/LOGS");
    ASSERT_EQ(mkdir((home_ + "/LOGS").c_str(), 0755), 0);
    ASSERT_EQ(chown((home_ + "/LOGS").c_str(), 65534, 65534), 0);
    const std::string pane = PaneOfAStart();
    EXPECT_THAT(pane, HasSubstr(":W: " + settings + " could be written by its group or others (mode 0666"));
    EXPECT_THAT(pane, HasSubstr(":W: " + home_ + "/LOGS belongs to another user: no daily log is written"));
    EXPECT_TRUE(fs::is_empty(home_ + "/LOGS"));
}

}  // namespace
}  // namespace trelvotest
