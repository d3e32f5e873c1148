// What the program mends or refuses among its own files reaches the main window's log pane: told while
// the window is made (the settings file, the key that opens a stored password, the daily log's folder)
// it is there when the window shows; told later (a job reading the registry store) it shows at the next
// tick. A window whose files are sound shows nothing.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "Trelvo/UploadSettingsFile.h"
#include "tests/Trelvo/TrelvoFixture.h"
#include "tools/tools_src/ProgramMessages.h"
#include "tools/tools_src/RegistryKey.h"

namespace trelvotest {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class OwnFileNoticesTest : public TrelvoFixture {
protected:
    void SetUp() override {
        TrelvoFixture::SetUp();
        chmod(home_.c_str(), 0755);
        unsetenv("TRELVO_REGISTRY");  // the store of the configuration folder, the program's own
    }
    std::string SettingsPath() const { return home_ + "/DEBUGTrelvo.dat"; }
    std::string KeyPath() const { return home_ + "/trelvo/user.key"; }
    std::string StorePath() const { return home_ + "/quendrix/registry.ini"; }

    // A settings file naming the gateway `host`; with `password`, a network-controller password stored
    // protected by the user's key (made then).
    void WriteSettings(const char* host, const char* password = "") {
        UploadSettings s;
        s.method = kMethodGateway;
        s.commDef->GetPortDef()->GetMBGateway()->SetHost(host);
        std::strcpy(s.kirrelPassword, password);
        std::string error;
        ASSERT_TRUE(WriteUploadSettings(SettingsPath().c_str(), s, &error, nullptr)) << error;
    }
    void WriteStore(mode_t mode) {
        fs::create_directories(home_ + "/quendrix");
        std::ofstream(StorePath()) << "[HKLM\\SOFTWARE\\Quendrix\\Ovelta\\LocalComm]\nEEPROMUnlock=0x33\n";
        ASSERT_EQ(chmod(StorePath().c_str(), mode), 0);
    }
    static std::string GatewayHost(UPLOADMainForm& form) {
        return form.CommDefinition()->GetPortDef()->GetMBGateway()->GetHost();
    }
    static mode_t ModeOf(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
};

TEST_F(OwnFileNoticesTest, EachOwnFileMendedAtTheStartIsShownInTheLogPane) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string path;    // the file the pane names
        const char* notice;  // what it says of it; null: the pane stays empty
        mode_t modeAfter;
    };
    const Case cases[] = {
        {"a settings file others may write (another user changed the host)",
         [&] {
             WriteSettings("their.host");
             ASSERT_EQ(chmod(SettingsPath().c_str(), 0666), 0);
         },
         SettingsPath(),
         " could be written by its group or others (mode 0666, now 0644): that access is taken away; check "
         "that it holds what you set",
         0644},
        {"a sound settings file",
         [&] {
             WriteSettings("their.host");
             ASSERT_EQ(chmod(SettingsPath().c_str(), 0644), 0);
         },
         SettingsPath(), nullptr, 0644},
        {"a key others may read, opening the stored password",
         [&] {
             WriteSettings("their.host", "controller-pw");
             ASSERT_EQ(chmod(KeyPath().c_str(), 0644), 0);
         },
         KeyPath(), " could be read by its group or others (mode 0644, now 0600): that access is taken away",
         0600},
        {"a sound key", [&] { WriteSettings("their.host", "controller-pw"); }, KeyPath(), nullptr, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home_ + "/trelvo");
        fs::remove(SettingsPath());
        c.prepare();
        TakeOwnFileNotices();  // what the preparation's own writes told
        UPLOADMainForm form;
        EXPECT_EQ(GatewayHost(form), "their.host") << "the file is read";
        if (c.notice)
            EXPECT_THAT(LogLines(form), ::testing::ElementsAre(c.path + c.notice));
        else
            EXPECT_EQ(form.LogText(), "");
        driver.AdvanceTicks(2);
        EXPECT_EQ(ModeOf(c.path), c.modeAfter);
    }
}

// The daily log cannot take the notice when its folder is another user's: the pane shows both, and the
// standard error of the program (no console here) is not where a user looks.
// One line for one cause: a refused settings file is one line (no second line that says it again); a
// refused key names the key as what keeps the stored password shut, not another user's protection.
TEST_F(OwnFileNoticesTest, EachRefusalIsOneLineThatNamesItsCause) {
    const bool root = geteuid() == 0;
    // Another user's file where the test may make one (root), else a FIFO in its place.
    const auto refuse = [root](const std::string& path) {
        if (root) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        } else {
            fs::remove(path);
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        }
    };
    const std::string refused = root ? " belongs to another user" : " is not a regular file";
    {
        SCOPED_TRACE("the settings file");
        WriteSettings("their.host");
        ASSERT_NO_FATAL_FAILURE(refuse(SettingsPath()));
        TakeOwnFileNotices();
        UPLOADMainForm form;
        EXPECT_THAT(LogLines(form), ::testing::ElementsAre(SettingsPath() + refused +
                                                           ": it is neither read nor written; remove it, or "
                                                           "set TRELVO_HOME to a folder of your own"));
        EXPECT_THAT(form.LogText(), HasSubstr(":W: "));
        driver.AdvanceTicks(2);
    }
    fs::remove(SettingsPath());
    {
        SCOPED_TRACE("the key of a stored password");
        WriteSettings("their.host", "controller-pw");
        ASSERT_NO_FATAL_FAILURE(refuse(KeyPath()));
        TakeOwnFileNotices();
        UPLOADMainForm form;
        EXPECT_THAT(LogLines(form),
                    ::testing::ElementsAre(
                        KeyPath() + refused +
                            ": it is neither read nor written; remove it, or set "
                            "XDG_CONFIG_HOME to a folder of your own",
                        "A password stored in " + SettingsPath() + " cannot be opened: the key " + KeyPath() +
                            refused + ". It is taken as no password here and kept in the file as it is."));
        driver.AdvanceTicks(2);
    }
}

TEST_F(OwnFileNoticesTest, ANoticeIsShownWhenTheDailyLogCannotBeWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder takes root to make (user 65534)";
    ProgramMessages messages("trelvo", nullptr);
    ASSERT_EQ(mkdir((home_ + "/LOGS").c_str(), 0755), 0);
    ASSERT_EQ(chown((home_ + "/LOGS").c_str(), 65534, 65534), 0);
    WriteSettings("their.host");
    ASSERT_EQ(chmod(SettingsPath().c_str(), 0666), 0);
    UPLOADMainForm form;
    const std::string pane = form.LogText();
    EXPECT_THAT(pane, HasSubstr(":W: " + SettingsPath() + " could be written by its group or others"));
    EXPECT_THAT(pane, HasSubstr(":W: " + home_ + "/LOGS belongs to another user: no daily log is written"));
    EXPECT_TRUE(fs::is_empty(home_ + "/LOGS"));
}

// A reader that runs after the window showed (here the registry store a job reads): its notice shows at
// the next tick, after whatever the pane held, and once.
TEST_F(OwnFileNoticesTest, ANoticeToldWhileTheWindowIsOpenShowsAtTheNextTick) {
    WriteSettings("their.host");
    UPLOADMainForm form;
    form.LogMsg(5, "%s", "a job's line");
    WriteStore(0666);
    std::string unlock;
    EXPECT_TRUE(RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\LocalComm")
                    .GetString("EEPROMUnlock", &unlock));
    EXPECT_EQ(unlock, "0x33") << "a file of the user's own is mended and read";
    driver.AdvanceTicks(1);
    EXPECT_THAT(
        LogLines(form),
        ::testing::ElementsAre("a job's line", StorePath() + " could be written by its group or others (mode "
                                                             "0666, now 0644): that access is taken away; "
                                                             "check that it holds what you set"));
    driver.AdvanceTicks(2);
    EXPECT_EQ(LogLines(form).size(), 2u);
}

}  // namespace
}  // namespace trelvotest
