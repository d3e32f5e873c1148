/*
 * Runs RegistryKey against small INI-style text stores and checks which values it finds, how hives
 * keep their keys apart and how a failed open is told. The fixture names a file of its own in
 * TRELVO_REGISTRY before each test, so a test only writes text there and opens a key. The tests of
 * the default locations unset that variable first and steer the lookup through XDG_CONFIG_HOME.
 * The environment belongs to the whole process, so these tests clear their variables at the end
 * and must not run side by side in one process.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tools/tools_src/RegistryKey.h"

namespace {

// Points the registry store at a file of the test's own.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs that share the temporary folder apart. Tests within one
        // run reuse the same path, so each has to leave it free for the next.
        path_ = ::testing::TempDir() + "registry_" + std::to_string(getpid()) + ".ini";
        setenv("TRELVO_REGISTRY", path_.c_str(), 1);
    }
    void TearDown() override {
        // The result is ignored because some tests never write a store, and then there is nothing
        // to remove.
        std::remove(path_.c_str());
        unsetenv("TRELVO_REGISTRY");
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a key can read it. Text from an earlier Write is replaced.
    void Write(const std::string& text) { std::ofstream(path_) << text; }
    std::string path_;
};

// The sections are written in three ways on purpose: without a hive, with the long hive name, and
// with a short hive name and forward slashes. Count is a typed dword, there to be refused as a
// string.
const char* kStore =
    "; store of the tests\n"
    "[SOFTWARE\\Quendrix\\Ovelta\\RecRate]\n"
    "RecRate = 30\n"
    "Count=dword:0000001e\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quendrix\\UDPCloudHostName]\n"
    "Name=\"relay.example.net\"\n"
    "[HKCU/Software/Quendrix/Ovelta/LocalComm]\n"
    "TimeOut=250\n";

}  // namespace

TEST_F(RegistryStore, ReadsStringValuesOfOneKey) {
    Write(kStore);
    RegistryKey recRate(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate");
    // This overload hands out an array that the caller must release with delete[]; the std::string
    // overload used below needs no such step.
    char* value = nullptr;
    ASSERT_TRUE(recRate.GetString("RecRate", &value));
    EXPECT_STREQ(value, "30");
    delete[] value;
    std::string text;
    EXPECT_TRUE(recRate.GetString("recrate", &text));
    EXPECT_FALSE(recRate.GetString("Count", &text));
    EXPECT_FALSE(recRate.GetString("Missing", &text));

    // Lower case and a trailing backslash must still lead to the section that is stored in mixed
    // case behind HKEY_LOCAL_MACHINE.
    RegistryKey host(RegistryKey::kLocalMachine, "software\\quendrix\\udpcloudhostname\\");
    EXPECT_TRUE(host.GetString("Name", &text));
    EXPECT_EQ(text, "relay.example.net");
}

TEST_F(RegistryStore, HivesKeepTheirOwnKeys) {
    Write(kStore);
    std::string text;
    EXPECT_FALSE(RegistryKey(RegistryKey::kCurrentUser, "SOFTWARE\\Quendrix\\UDPCloudHostName")
                     .GetString("Name", &text));
    EXPECT_TRUE(RegistryKey(RegistryKey::kCurrentUser, "Software\\Quendrix\\Ovelta\\LocalComm")
                    .GetString("TimeOut", &text));
    EXPECT_EQ(text, "250");
    EXPECT_FALSE(RegistryKey(RegistryKey::kLocalMachine, "Software\\Quendrix\\Ovelta\\LocalComm")
                     .GetString("TimeOut", &text));
    // The RecRate section names no hive. It is found here under kClassesRoot, as it is under
    // kLocalMachine in the test above.
    EXPECT_TRUE(RegistryKey(RegistryKey::kClassesRoot, "SOFTWARE\\Quendrix\\Ovelta\\RecRate")
                    .GetString("RecRate", &text));
}

TEST_F(RegistryStore, MissingStoreOrKeyGivesNoValuesAndIsNeverCreated) {
    std::string text;
    // The key is opened before any store exists: that must not throw, and the lookup simply finds
    // nothing. The stat has to come before Write, or it could not show that opening and reading
    // left no file behind.
    RegistryKey key(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate");
    EXPECT_FALSE(key.GetString("RecRate", &text));
    struct stat info;
    EXPECT_NE(stat(path_.c_str(), &info), 0);
    Write(kStore);
    EXPECT_FALSE(RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Other").GetString("RecRate", &text));
}

TEST_F(RegistryStore, UnreadableStoreThrowsTheErrorText) {
    // A directory in the store's place exists but cannot be read as a file, even by root, whom
    // permission bits would not stop.
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    try {
        RegistryKey key(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix");
        ADD_FAILURE() << "no throw";
    } catch (const char* error) {
        EXPECT_EQ(std::string(error).rfind("Registry Error:(", 0), 0u) << error;
        EXPECT_NE(std::string(error).find(") Opening key\n"), std::string::npos) << error;
    }
    rmdir(path_.c_str());
    // With the directory gone the store is merely missing, which opens without a throw, so this
    // throw comes from the hive number 7.
    EXPECT_THROW(RegistryKey(7, "SOFTWARE"), const char*);
}

TEST_F(RegistryStore, DefaultLocations) {
    unsetenv("TRELVO_REGISTRY");
    const std::string config = ::testing::TempDir() + "xdg_" + std::to_string(getpid());
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The configuration folder does not exist yet, so the system-wide path is the answer. Once the
    // file is there, even empty, it takes precedence.
    EXPECT_EQ(RegistryKey::StorePath(), "/etc/quendrix/registry.ini");
    ASSERT_EQ(
        system(
            ("mkdir -p '" + config + "/quendrix' && touch '" + config + "/quendrix/registry.ini'").c_str()),
        0);
    EXPECT_EQ(RegistryKey::StorePath(), config + "/quendrix/registry.ini");
    ASSERT_EQ(system(("rm -rf '" + config + "'").c_str()), 0);
    unsetenv("XDG_CONFIG_HOME");
}

// The store of the configuration folder that is refused (not a regular file; another user's, where the
// test runs as root) names what moves it: XDG_CONFIG_HOME or TRELVO_REGISTRY, not TRELVO_HOME, which
// moves no store. Followed as written, each gives a store that is read.
TEST_F(RegistryStore, ARefusedStoreNamesTheSettingsThatMoveItAndEachWorksWhenFollowed) {
    unsetenv("TRELVO_REGISTRY");
    namespace fs = std::filesystem;
    const fs::path base = ::testing::TempDir() + "refused_" + std::to_string(getpid());
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path&)> plant;
    };
    const Case cases[] = {
        {"a FIFO in the store's place", false,
         [](const fs::path& store) { ASSERT_EQ(mkfifo(store.c_str(), 0600), 0); }},
        {"another user's store", true,
         [](const fs::path& store) {
             std::ofstream(store) << kStore;
             // The owner is changed last, after the content is written, so that only the ownership
             // sets this store apart from a readable one.
             ASSERT_EQ(chown(store.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;  // another user's file takes root to make
        fs::remove_all(base);
        const fs::path theirs = base / "theirs", mine = base / "mine";
        fs::create_directories(theirs / "quendrix");
        fs::create_directories(mine / "quendrix");
        // A failed ASSERT inside the lambda leaves only the lambda; this wrapper ends the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(c.plant(theirs / "quendrix" / "registry.ini"));
        setenv("XDG_CONFIG_HOME", theirs.c_str(), 1);
        ::testing::internal::CaptureStderr();
        std::string text;
        // Unlike the directory above, a refused store does not throw: the key opens, holds no
        // values and the reason goes to stderr. A plain blocking open of the FIFO for reading
        // would hang here, since nothing writes to it.
        EXPECT_FALSE(RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate")
                         .GetString("RecRate", &text));
        const std::string told = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(told.find((theirs / "quendrix" / "registry.ini").string()), std::string::npos) << told;
        EXPECT_NE(told.find("set XDG_CONFIG_HOME to a folder of your own, or TRELVO_REGISTRY to a store of "
                            "your own"),
                  std::string::npos)
            << told;
        EXPECT_EQ(told.find("TRELVO_HOME"), std::string::npos) << told;

        // Followed: the configuration folder of one's own, then a store named in TRELVO_REGISTRY.
        std::ofstream(mine / "quendrix" / "registry.ini") << kStore;
        setenv("XDG_CONFIG_HOME", mine.c_str(), 1);
        EXPECT_TRUE(RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate")
                        .GetString("RecRate", &text));
        EXPECT_EQ(text, "30");
        // The configuration folder is the refused one again, so a value found now can only come
        // from TRELVO_REGISTRY.
        setenv("XDG_CONFIG_HOME", theirs.c_str(), 1);
        setenv("TRELVO_REGISTRY", (mine / "quendrix" / "registry.ini").c_str(), 1);
        EXPECT_TRUE(RegistryKey(RegistryKey::kLocalMachine, "SOFTWARE\\Quendrix\\Ovelta\\RecRate")
                        .GetString("RecRate", &text));
        unsetenv("TRELVO_REGISTRY");
    }
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(base);
}
