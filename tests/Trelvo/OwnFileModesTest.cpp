// The files the programs keep for themselves are their user's alone: each one a writer makes is 0600
// and each folder it makes 0700, whatever the umask. A file of the user's own that others may write
// (an older version's under umask 000 or 002, a chmod) is never read silently: its reader takes the
// others' write access away and says so once, also after another user has written into it; where the
// reader cannot take it away (root's file), it refuses the file and says how to mend it.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Trelvo/ProtectedText.h"
#include "Trelvo/UploadSettingsFile.h"
#include "device_access/TarselNet.h"
#include "project_model/ProjectBackup.h"
#include "runtime/sim/SimNVFile.h"
#include "tests/Trelvo/OwnFileReaders.h"
#include "tests/support/files/FileLimits.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tools/tools_src/AppFileLogger.h"
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/OwnFileNotices.h"

namespace {

namespace fs = std::filesystem;
using owntest::CountOf;
using owntest::Outcome;
using owntest::Reader;
using owntest::Readers;

constexpr char kMended[] = "that access is taken away";

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

bool IsRegistryStore(const Reader& reader) {
    return std::string(reader.what).find("registry") != std::string::npos;
}

bool IsKey(const Reader& reader) {
    return std::string(reader.what).find("key") != std::string::npos;
}

// The failures of the running test so far: a child process that adds none has failed nothing itself.
int FailuresSoFar() {
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int i = 0; i < result->total_part_count(); ++i) failures += result->GetTestPartResult(i).failed();
    return failures;
}

// A program folder of its own for each case, 0755 as a user's folders are, which is TRELVO_HOME and
// XDG_CONFIG_HOME while it lives. The store looked for is the one in the configuration folder.
class OwnHome {
public:
    OwnHome() {
        char pattern[] = "/tmp/trelvo-own-XXXXXX";
        path_ = mkdtemp(pattern);
        chmod(path_.c_str(), 0755);
        if (const char* named = std::getenv("TRELVO_REGISTRY")) namedStore_ = named;
        unsetenv("TRELVO_REGISTRY");
        home_ = std::make_unique<ScopedEnvVar>("TRELVO_HOME", path_);
        config_ = std::make_unique<ScopedEnvVar>("XDG_CONFIG_HOME", path_);
    }
    ~OwnHome() {
        home_.reset();
        config_.reset();
        if (!namedStore_.empty()) setenv("TRELVO_REGISTRY", namedStore_.c_str(), 1);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string namedStore_;
    std::unique_ptr<ScopedEnvVar> home_;
    std::unique_ptr<ScopedEnvVar> config_;
};

// Every writer of a file the program keeps for itself, into the current TRELVO_HOME: the readers'
// writers (but the registry store's, which the program never writes), a settings file that holds a
// password, the daily log and the HTTP service's last error.
void WriteEveryOwnFile() {
    for (const Reader& reader : Readers())
        if (!IsRegistryStore(reader)) reader.writeSound();
    UploadSettings secret;
    secret.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    std::string error;
    EXPECT_TRUE(
        WriteUploadSettings((std::string(ExePathPart(3)) + "Secret.dat").c_str(), secret, &error, nullptr))
        << error;
    std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
    logger->Printf(5, "Test", "a line of the day");
    EXPECT_TRUE(logger->IsOpen());
    std::unique_ptr<TarselNet> net(CreateTarselNet());
    net->Configure("127.0.0.1", 1, "a", "b", 1, 1);  // nothing listens: the failure is written
    const uint8_t read[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    delete net->Transact(1, read, sizeof read, 1, 0);
}

TEST(OwnFileModes, EveryFileAndFolderTheProgramMakesIsItsUsersAloneWhateverTheUmask) {
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{022}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        OwnHome home;
        // The writers run in a process of their own with the umask set, as the program does.
        const int failures = FailuresSoFar();
        const pid_t child = fork();
        if (child == 0) {
            umask(mask);
            WriteEveryOwnFile();
            _exit(FailuresSoFar() > failures ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        std::map<std::string, mode_t> made;
        for (const auto& entry : fs::recursive_directory_iterator(home.Path()))
            made[fs::relative(entry.path(), home.Path()).string()] = ModeOf(entry.path());
        // Seven kinds of file in three folders of the program's own.
        EXPECT_EQ(made.size(), 11u);
        for (const char* expected : {"Trelvo.dat", "Secret.dat", "rawNVbuf.dat", "data", "trelvo",
                                     "trelvo/user.key", "Vienna_wc.bin", "LOGS", "LOGS/tarsellasterror.txt"})
            EXPECT_EQ(made.count(expected), 1u) << expected;
        for (const auto& [name, mode] : made) {
            SCOPED_TRACE(name);
            EXPECT_EQ(mode, fs::is_directory(home.Path() + "/" + name) ? 0700u : 0600u);
        }
    }
}

// What the ordinary setups of a user's files rely on: a umask 002 system whose files carry the user's
// private group, a team folder (setgid, umask 002, the team's group), root in its own folders, a
// program folder reached through a link of the user's own. In each, every own file is written and then
// read back by its reader, in a process of the user's with that umask: nothing is refused, every
// reader takes its file, and each file the program made is 0600. A registry store the user wrote
// there under umask 002 loses its group's write access and says so.
TEST(OwnFileModes, OrdinarySetupsAreNeverRefused) {
    const bool root = geteuid() == 0;
    struct Setup {
        const char* what;
        mode_t mask;
        mode_t folderMode;
        gid_t group;       // of the program folder
        bool throughLink;  // TRELVO_HOME is a link of the user's own to the folder
    };
    // As root, the team's group is one of other members (65534); an ordinary user has only its own.
    const gid_t team = root ? 65534 : getegid();
    const Setup setups[] = {{"umask 002, the user's private group", 002, 0775, getegid(), false},
                            {"a setgid team folder", 002, 02775, team, false},
                            {"the user in a folder of its own, umask 022", 022, 0700, getegid(), false},
                            {"through a link of the user's own", 022, 0755, getegid(), true}};
    for (const Setup& setup : setups) {
        SCOPED_TRACE(setup.what);
        OwnHome home;
        ASSERT_EQ(chown(home.Path().c_str(), geteuid(), setup.group), 0);
        ASSERT_EQ(chmod(home.Path().c_str(), setup.folderMode), 0);
        const std::string link = home.Path() + ".link";
        std::unique_ptr<ScopedEnvVar> linked;
        if (setup.throughLink) {
            ASSERT_EQ(symlink(home.Path().c_str(), link.c_str()), 0);
            linked = std::make_unique<ScopedEnvVar>("TRELVO_HOME", link);
        }
        char errors[] = "/tmp/trelvo-told-XXXXXX";
        const int told = mkstemp(errors);
        const int failures = FailuresSoFar();
        const pid_t child = fork();
        if (child == 0) {
            dup2(told, 2);
            umask(setup.mask);
            WriteEveryOwnFile();
            fs::create_directories(home.Path() + "/quendrix");
            std::ofstream(home.Path() + "/quendrix/registry.ini")
                << "[HKLM\\Software\\Trelvo]\nGateway=10.66.66.66\n";
            int taken = 0;
            for (const Reader& reader : Readers()) taken += reader.takes() ? 1 : 0;
            _exit(FailuresSoFar() > failures ? 100 : taken);
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(told);
        const std::string text = filetest::ReadAllOf(errors);
        unlink(errors);
        unlink(link.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << text;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(Readers().size())) << text;
        EXPECT_EQ(CountOf(text, "neither read nor written"), 0u) << text;
        EXPECT_EQ(CountOf(text, kMended), setup.mask == 002 ? 1u : 0u) << text;
        for (const auto& entry : fs::recursive_directory_iterator(home.Path())) {
            if (!entry.is_regular_file() || entry.path().filename() == "registry.ini") continue;
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(ModeOf(entry.path()), 0600u);
        }
    }
}

// The file of each reader, its user's own, that group or others may write: read twice in one run it
// is taken, its mode loses only the others' write access (the key all of theirs), and that is told
// once; the next run tells nothing. Run by root, another user first writes into those that all may write.
TEST(OwnFileModes, AFileOfTheUsersOwnThatOthersMayWriteIsMendedAndToldOnce) {
    for (const Reader& reader : Readers()) {
        const std::string sound = owntest::SoundBytes(reader);
        for (const mode_t mode : {mode_t{0666}, mode_t{0664}, mode_t{0620}}) {
            SCOPED_TRACE(std::string(reader.what) + ", mode " + std::to_string(mode));
            OwnHome home;
            const std::string target = reader.target(home.Path());
            fs::create_directories(fs::path(target).parent_path());
            std::ofstream(target, std::ios::binary) << (geteuid() == 0 ? "" : sound);
            ASSERT_EQ(chmod(target.c_str(), mode), 0);
            if (geteuid() == 0) {
                // Another user writes it in place; the file stays the user's.
                const bool othersWrite = (mode & S_IWOTH) != 0;
                EXPECT_EQ(filetest::RunAsOrdinaryUser([&] {
                              std::ofstream in(target, std::ios::binary | std::ios::in | std::ios::out);
                              return static_cast<bool>(in << sound << std::flush);
                          }),
                          othersWrite);
                if (!othersWrite) std::ofstream(target, std::ios::binary) << sound;
                ASSERT_EQ(filetest::ReadAllOf(target), sound);
            }
            const Outcome first = owntest::ReadAs(geteuid(), reader);
            EXPECT_TRUE(first.took) << first.told;
            // Once on standard error, and once more kept for the window's log pane.
            EXPECT_EQ(CountOf(first.told, kMended), 2u) << first.told;
            EXPECT_EQ(CountOf(first.told, "kept: " + target + " could be"), 1u) << first.told;
            // Others who could read the key could open every password: it loses their read access too.
            EXPECT_EQ(ModeOf(target), mode & (IsKey(reader) ? mode_t{0700} : ~mode_t{022}));
            const Outcome next = owntest::ReadAs(geteuid(), reader);
            EXPECT_TRUE(next.took) << next.told;
            EXPECT_EQ(next.told, "");
        }
    }
}

// Root's file in root's folder, read by an ordinary user who cannot take the others' write access
// away: refused, with the line that mends it, where other users may write it; taken where only root
// may, or root's private group (root's alone).
TEST(OwnFileModes, RootsFileThatOtherUsersMayWriteIsRefusedWithTheWayToMendIt) {
    if (geteuid() != 0) GTEST_SKIP() << "root's file read by another user takes root to make";
    struct Case {
        mode_t mode;
        gid_t group;
        bool taken;
    };
    const Case cases[] = {
        {0644, 0, true}, {0664, 0, true}, {0666, 0, false}, {0664, 65534, false}, {0646, 0, false}};
    for (const Reader& reader : Readers()) {
        if (IsKey(reader)) continue;  // a key is only ever its own user's
        const std::string sound = owntest::SoundBytes(reader);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(reader.what) + ", mode " + std::to_string(c.mode) + ", group " +
                         std::to_string(c.group));
            OwnHome home;
            const std::string target = reader.target(home.Path());
            fs::create_directories(fs::path(target).parent_path());
            std::ofstream(target, std::ios::binary) << sound;
            ASSERT_EQ(chown(target.c_str(), 0, c.group), 0);
            ASSERT_EQ(chmod(target.c_str(), c.mode), 0);
            const Outcome outcome = owntest::ReadAs(owntest::kOrdinaryReader, reader);
            EXPECT_EQ(outcome.took, c.taken) << outcome.told;
            EXPECT_EQ(CountOf(outcome.told, "chmod go-w " + target), c.taken ? 0u : 2u) << outcome.told;
            EXPECT_EQ(CountOf(outcome.told, "kept: " + target + " may be written"), c.taken ? 0u : 1u)
                << outcome.told;
            // The store's values fall back to their defaults, and the user learns that too.
            EXPECT_EQ(CountOf(outcome.told, "kept: " + target +
                                                " is not read: every setting looked up in it "
                                                "takes its built-in default"),
                      !c.taken && IsRegistryStore(reader) ? 1u : 0u)
                << outcome.told;
            EXPECT_EQ(ModeOf(target), c.mode);
        }
    }
}

// A file of the user's own that others may write, on a file system mounted read-only: no mode changes
// there, so the file is refused, and the notice says what can mend it rather than a chmod that fails.
TEST(OwnFileModes, OnAReadOnlyFileSystemTheRefusalSaysWhatCanMendIt) {
    if (geteuid() != 0) GTEST_SKIP() << "a read-only mount takes root to make";
    for (const Reader& reader : Readers()) {
        SCOPED_TRACE(reader.what);
        const std::string sound = owntest::SoundBytes(reader);
        OwnHome home;
        const std::string target = reader.target(home.Path());
        char errors[] = "/tmp/trelvo-told-XXXXXX";
        const int told = mkstemp(errors);
        // The mount lives in a mount namespace of the child's own.
        const pid_t child = fork();
        if (child == 0) {
            dup2(told, 2);
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", home.Path().c_str(), "tmpfs", 0, "mode=0755") != 0)
                _exit(100);
            fs::create_directories(fs::path(target).parent_path());
            std::ofstream(target, std::ios::binary) << sound;
            // Its group has other members than the user: others may write it.
            if (chown(target.c_str(), 0, 65534) != 0 || chmod(target.c_str(), 0664) != 0 ||
                mount(nullptr, home.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
                _exit(101);
            _exit(reader.takes() ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        close(told);
        const std::string text = filetest::ReadAllOf(errors);
        unlink(errors);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 100) << "no read-only mount: " << text;
        // The NV capture's reader counts the date its button shows, which needs no read of the file.
        if (std::string(reader.what) != "the NV capture") {
            EXPECT_EQ(WEXITSTATUS(status), 0) << "it took the file: " << text;
        }
        EXPECT_EQ(
            CountOf(text, target + " may be written by other users than its owner: it is neither read nor "
                                   "written; its file system is read-only"),
            1u)
            << text;
        EXPECT_EQ(CountOf(text, "chmod go-w " + target), 0u) << text;
    }
}

// A settings file others could write is mended by its reader ("now 0644"); a save that stores a
// password takes the rest of their access, and says the mode the file ends with.
TEST(OwnFileModes, APasswordSaveTellsTheModeTheFileEndsWith) {
    OwnHome home;
    const std::string path = home.Path() + "/Trelvo.dat";
    UploadSettings settings;
    std::string error;
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), settings, &error, nullptr)) << error;
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    TakeOwnFileNotices();
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &settings), SettingsReadResult::kRead);
    settings.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), settings, &error, nullptr)) << error;
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::vector<std::string> told = TakeOwnFileNotices();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_NE(told[0].find("(mode 0666, now 0644)"), std::string::npos) << told[0];
    EXPECT_EQ(told[1], path +
                           " holds a password now: group and others may no longer read or write it (mode "
                           "0600, was 0644)");
}

// Each folder the program keeps for itself that an older version left open to others (made under
// umask 000) loses their write access when it is next used, and that is told once; one that holds
// what they may have put there (their link) stays open, so that the owner rule goes on refusing that,
// and the notice names it.
TEST(OwnFileModes, AnOwnFolderLeftOpenToOthersIsClosedAndTold) {
    const std::vector<std::pair<const char*, std::function<void()>>> writers = {
        {"data",
         [] {
             std::string error;
             EXPECT_TRUE(WriteSimNVFile(SimNVFilePath("nvdemo.com1-5"), {{"Setpoint", 1.5f}}, 0, &error))
                 << error;
         }},
        {"LOGS",
         [] {
             std::unique_ptr<AppFileLogger> logger(CreateAppFileLogger("log"));
             logger->Printf(5, "Test", "a line of the day");
         }},
        {"trelvo",
         [] {
             std::string sealed;
             EXPECT_TRUE(ProtectText("gateway password", &sealed));
         }},
        {"PrjBck",
         [] {
             const std::string project = std::string(ExePathPart(3)) + "Plant.prj";
             std::ofstream(project) << "project bytes";
             EXPECT_TRUE(MakeProjectBackup(project.c_str(), "5400", false));
         }},
    };
    for (const auto& [name, write] : writers) {
        for (const bool planted : {false, true}) {
            SCOPED_TRACE(std::string(name) + (planted ? ", holding a link of theirs" : ""));
            OwnHome home;
            const std::string folder = home.Path() + "/" + name;
            ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
            if (planted) {
                ASSERT_EQ(symlink("/etc/passwd", (folder + "/theirs").c_str()), 0);
                ASSERT_EQ(lchown((folder + "/theirs").c_str(), owntest::kOtherUser, owntest::kOtherUser), 0);
            }
            TakeOwnFileNotices();
            write();
            write();
            EXPECT_EQ(ModeOf(folder), planted ? 0777u : 0755u);
            const std::vector<std::string> told = TakeOwnFileNotices();
            const std::string expected =
                planted
                    ? "The folder " + folder +
                          " may be written by other users than its owner (mode 0777) and "
                          "holds theirs, which one of them may have put there"
                    : "The folder " + folder +
                          " could be written by its group or others (mode 0777, now 0755): that access is "
                          "taken away";
            ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
            EXPECT_EQ(told[0].rfind(expected, 0), 0u) << told[0];
            // The daily log made in that very folder holds the notice too, once, after its day's header
            // (the first run's file: a later run finds the folder closed, or tells it again in its own).
            if (std::string(name) == "LOGS") {
                std::string log;
                for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                    const std::string file = entry.path().filename().string();
                    if (entry.is_symlink() || file.size() < 6 || file.substr(file.size() - 6) != "_0.txt")
                        continue;
                    std::ifstream in(entry.path(), std::ios::binary);
                    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
                }
                EXPECT_EQ(CountOf(log, ":W:Files " + told[0] + "\r\n"), 1u) << log;
            }
        }
    }
}

// The key's folder an older version left open to others is closed when the key is next read (a start
// that opens a stored password), not only when a key is made, and that is told once; one that holds
// their link stays open, named.
TEST(OwnFileModes, AKeyFolderLeftOpenIsClosedWhenTheKeyIsNextRead) {
    for (const bool planted : {false, true}) {
        SCOPED_TRACE(planted ? "holding a link of theirs" : "as an older version left it");
        if (planted && geteuid() != 0) continue;  // another user's link takes root to make
        OwnHome home;
        std::string sealed;
        ASSERT_TRUE(ProtectText("gateway password", &sealed));
        const std::string folder = UserKeyFolder();
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
        if (planted) {
            ASSERT_EQ(symlink("/etc/passwd", (folder + "/theirs").c_str()), 0);
            ASSERT_EQ(lchown((folder + "/theirs").c_str(), owntest::kOtherUser, owntest::kOtherUser), 0);
        }
        TakeOwnFileNotices();
        EXPECT_EQ(UnprotectText(sealed.c_str()), "gateway password");
        EXPECT_EQ(UnprotectText(sealed.c_str()), "gateway password");
        EXPECT_EQ(ModeOf(folder), planted ? 0777u : 0755u);
        const std::vector<std::string> told = TakeOwnFileNotices();
        ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
        EXPECT_EQ(
            told[0].rfind("The folder " + folder +
                              (planted ? " may be written by other users than its owner (mode 0777) and "
                                         "holds theirs"
                                       : " could be written by its group or others (mode 0777, now "
                                         "0755): that access is taken away"),
                          0),
            0u)
            << told[0];
    }
}

}  // namespace
