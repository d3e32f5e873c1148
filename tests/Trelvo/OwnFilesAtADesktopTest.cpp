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

    // Whether the settings can be saved when the window closes.
    enum class AtClose { kSaves, kCannotSave };

    // Starts trelvo, copies its log pane to a file as the user does, closes the window (past the error
    // dialog of the save where the settings cannot be saved); the pane's text.
    std::string PaneOfAStart(AtClose atClose = AtClose::kSaves) {
        const std::string copy = home_ + "/pane-" + std::to_string(++starts_) + ".txt";
        StartTrelvo();
        if (HasFailure()) return "";
        if (!ClickUntil(kMainCaption, kMainDialogId, kIdCopyLog, {kMainCaption, "Save As"}) ||
            !OpenThroughTheFileDialog(copy, {kMainCaption}, "Save As")) {
            testproc::StopProgram(trelvo_, 5000);
            return "";
        }
        if (atClose == AtClose::kSaves)
            EXPECT_TRUE(CloseTrelvo()) << ReadText(home_ + "/trelvo.out");
        else
            EXPECT_TRUE(CloseTrelvoPastTheSaveError()) << "the save at close fails, and says so";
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

    // Closes the window as CloseTrelvo does, where the settings cannot be saved: the error dialog that
    // says so is answered (its text is not read here: the pane said it at start). True when it showed.
    bool CloseTrelvoPastTheSaveError() {
        const std::vector<uint32_t> ids = WindowIds(kMainCaption);
        const std::optional<x11test::Point> button =
            ids.empty() ? std::nullopt : x11test::CloseButtonOf(getenv("DISPLAY"), ids.front());
        if (!button) return false;
        Xdo({"mousemove", "--sync", std::to_string(button->x - 2), std::to_string(button->y)});
        Xdo({"mousemove", "--sync", std::to_string(button->x), std::to_string(button->y), "click", "1"});
        const bool shown = WaitForWindow("Error", 20000).has_value();
        if (shown && WaitForFocus("Error")) Keys({"Return"});
        EXPECT_EQ(WaitForExit(trelvo_, 20000), 0) << ReadText(home_ + "/trelvo.out");
        if (trelvo_.pid > 0) testproc::StopProgram(trelvo_, 5000);
        return shown;
    }

    // The lines of a pane without their time and level ("W: text"), one a line.
    static std::vector<std::string> PaneLines(const std::string& pane) {
        std::vector<std::string> lines;
        std::stringstream text(pane);
        for (std::string line; std::getline(text, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t mark = line.find(": ");
            const size_t level = line.rfind(':', mark == std::string::npos ? 0 : mark - 1);
            lines.push_back(mark == std::string::npos || level == std::string::npos
                                ? line
                                : line.substr(level + 1, mark - level - 1) + ": " + line.substr(mark + 2));
        }
        return lines;
    }

    std::string WriteSettings(std::vector<std::string> args, const char* password = nullptr) {
        std::vector<std::string> command = {"env"};
        if (password) command.push_back(std::string("TRELVO_GATEWAY_PASSWORD=") + password);
        command.push_back(WRITE_SETTINGS_PROGRAM);
        command.insert(command.end(), args.begin(), args.end());
        const testproc::ProgramRun run = testproc::RunProgram(command, kProgramRunMs);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return home_ + "/Trelvo.dat";
    }

    // A program under the sanitizers on two busy cores may take many seconds to start: no tight bound.
    static constexpr int kProgramRunMs = 120000;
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

// After a run with sudo (its settings file 0600, its LOGS/ 0700 and the key root's), an ordinary start
// names root as the owner of each, with the command that gives it back, in the pane (and on standard
// error); there is no daily log, and the pane says why. The remedy followed (chown -R of the folder to
// the user, as root runs it for them), the next start is clean. A LOGS that is a file, and a home on a
// read-only file system, each say why no daily log is written, with what mends it, and that the settings
// cannot be saved, at start.
TEST_F(OwnFilesAtADesktopTest, FilesAThirdPartyLeftAreNamedWithTheirOwnerAndARemedyThatWorks) {
    if (geteuid() != 0) GTEST_SKIP() << "root's files and a read-only mount take root to make";
    asOrdinaryUser_ = true;
    ASSERT_EQ(chown(home_.c_str(), 65534, 65534), 0);
    const std::string settings = home_ + "/Trelvo.dat", logs = home_ + "/LOGS";
    const auto asUser = [&](const std::string& command) {
        return testproc::RunProgram(
            {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sh", "-c", command},
            kProgramRunMs);
    };
    // The settings of the user, with a password (so the key is made), written as the user.
    ASSERT_EQ(
        asUser("TRELVO_HOME='" + home_ + "' XDG_CONFIG_HOME='" + home_ + "' TRELVO_GATEWAY_PASSWORD=pw '" +
               WRITE_SETTINGS_PROGRAM + "' --server-gateway 127.0.0.1:8443 engineer 1-3")
            .exitCode,
        0);
    // The run with sudo: root takes the settings file, makes LOGS/ and its log, and the key is root's.
    for (const std::string& path : {settings, home_ + "/trelvo", home_ + "/trelvo/user.key"})
        ASSERT_EQ(chown(path.c_str(), 0, 0), 0) << path;
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    std::ofstream(logs + "/trelvo_log_20260101_0.txt") << "root's log\r\n";

    const std::string pane = PaneOfAStart(AtClose::kCannotSave);
    const std::string logFile = logs + "/trelvo_log_";
    const std::vector<std::string> lines = PaneLines(pane);
    ASSERT_EQ(lines.size(), 2u) << pane;
    EXPECT_EQ(lines[0],
              "W: " + settings +
                  " is neither read nor written (Permission denied): it belongs to root (mode 0600), "
                  "as a run with sudo leaves it; give it back: sudo chown \"$USER\" " +
                  settings);
    EXPECT_THAT(lines[1], ::testing::StartsWith("W: No daily log is written: " + logFile));
    EXPECT_THAT(lines[1], HasSubstr(" cannot be made (Permission denied): the folder " + logs +
                                    " belongs to root (mode 0700), as a run with sudo leaves it; give it "
                                    "back: sudo chown -R \"$USER\" " +
                                    logs + ". Log lines are lost until the log can be written"));
    const std::string out = ReadText(home_ + "/trelvo.out");
    EXPECT_THAT(out, HasSubstr("trelvo: warning: Files: " + lines[0].substr(3))) << "on standard error too";
    EXPECT_THAT(out, HasSubstr("trelvo: warning: Files: " + lines[1].substr(3)));

    // The remedy, as root runs it for the user.
    ASSERT_EQ(RunProgram({"chown", "-R", "65534:65534", home_}).exitCode, 0);
    EXPECT_EQ(PaneOfAStart(), "") << "the next start, with the files given back";

    // LOGS a file: the settings file open to others is mended and said, and so is why no log is written.
    fs::remove_all(logs);
    std::ofstream(logs) << "a file in the folder's place";
    ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(settings.c_str(), 0666), 0);
    const std::vector<std::string> fileInPlace = PaneLines(PaneOfAStart());
    ASSERT_EQ(fileInPlace.size(), 2u) << ::testing::PrintToString(fileInPlace);
    EXPECT_THAT(fileInPlace[0], HasSubstr(settings + " could be written by its group or others (mode 0666"));
    EXPECT_EQ(fileInPlace[1],
              "W: No daily log is written: " + logs +
                  "/ cannot be made (File exists): a file stands where a folder of that path "
                  "would be; move it away, or set TRELVO_HOME to a folder of your own. Log lines "
                  "are lost until the log can be written");

    // A home on a read-only file system: the settings cannot be saved, and no log can be written.
    const std::string readOnly = home_ + "/ro";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0755), 0);
    ASSERT_EQ(RunProgram({"mount", "-t", "tmpfs", "-o", "size=1m", "none", readOnly}).exitCode, 0);
    fs::copy_file(settings, readOnly + "/Trelvo.dat");
    ASSERT_EQ(chown((readOnly + "/Trelvo.dat").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((readOnly + "/Trelvo.dat").c_str(), 0600), 0);
    ASSERT_EQ(chown(readOnly.c_str(), 65534, 65534), 0);
    ASSERT_EQ(RunProgram({"mount", "-o", "remount,ro", readOnly}).exitCode, 0);
    setenv("TRELVO_HOME", readOnly.c_str(), 1);
    const std::vector<std::string> onReadOnly = PaneLines(PaneOfAStart(AtClose::kCannotSave));
    setenv("TRELVO_HOME", home_.c_str(), 1);
    RunProgram({"umount", readOnly});
    ASSERT_EQ(onReadOnly.size(), 2u) << ::testing::PrintToString(onReadOnly);
    EXPECT_EQ(onReadOnly[0], "E: The settings cannot be saved when the window closes: " + readOnly +
                                 "/Trelvo.dat cannot be written (Read-only file system); its file system is "
                                 "read-only: set TRELVO_HOME to a folder of your own that you may write. "
                                 "What you change in this run is lost.");
    EXPECT_EQ(onReadOnly[1],
              "W: No daily log is written: " + readOnly +
                  "/LOGS/ cannot be made (Read-only file system); its file system is read-only: "
                  "set TRELVO_HOME to a folder of your own that you may write. Log lines are "
                  "lost until the log can be written");
}

}  // namespace
}  // namespace trelvotest
