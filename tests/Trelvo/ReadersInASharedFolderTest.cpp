// Every reader of a file the programs keep for themselves (settings, NV capture, a simulated device's
// saved values, the user's key, a side file, the registry store), run by root and by an ordinary user
// in a program folder everyone may write (0777 and 1777), against a sound file of that kind that
// another user planted at its file or in place of its folder or of a folder above it: the reader
// does not take it, says which file and why once, and never hangs. The same file of the reader's own
// is taken.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"
#include "Trelvo/ProtectedText.h"
#include "Trelvo/UploadSettingsFile.h"
#include "runtime/sim/SimNVFile.h"
#include "tests/support/files/PlantedFiles.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/SideFiles.h"

namespace {

namespace fs = std::filesystem;
using filetest::Plant;
using filetest::ReadAllOf;
using filetest::SharedFolder;

constexpr uid_t kOrdinaryReader = 4242;
constexpr uid_t kOtherUser = 65534;
constexpr float kPlantedSetpoint = 77.5f;

struct Reader {
    const char* what;
    // The file it reads, with `home` as TRELVO_HOME and XDG_CONFIG_HOME.
    std::function<std::string(const std::string& home)> target;
    // Writes a sound file of this kind through the program's own writer; its bytes are what is planted.
    std::function<void()> writeSound;
    // Reads twice as the program does; true when it took the sound file's contents.
    std::function<bool()> takes;
};

// The sealed text that only the key of the sound file opens.
std::string& SealedByPlantedKey() {
    static std::string sealed;
    return sealed;
}

const std::vector<Reader>& Readers() {
    static const std::vector<Reader> readers = {
        {"the settings file", [](const std::string& home) { return home + "/" + "Trelvo.dat"; },
         [] {
             UploadSettings s;
             std::strcpy(s.addressList, "7-9");
             std::string error;
             ASSERT_TRUE(WriteUploadSettings((std::string(ExePathPart(3)) + "Trelvo.dat").c_str(), s, &error,
                                             nullptr))
                 << error;
         },
         [] {
             bool took = false;
             for (int i = 0; i < 2; ++i) {
                 UploadSettings in;
                 took |= ReadUploadSettings((std::string(ExePathPart(3)) + "Trelvo.dat").c_str(), &in) ==
                             SettingsReadResult::kRead &&
                         std::strcmp(in.addressList, "7-9") == 0;
             }
             return took;
         }},
        {"the NV capture", [](const std::string&) { return NVCapturePath(); },
         [] {
             NVCapture capture{};
             capture.length = 4;
             capture.data[0] = 0x77;
             std::string error;
             ASSERT_TRUE(SaveNVCapture(capture, &error)) << error;
         },
         [] {
             bool took = false;
             for (int i = 0; i < 2; ++i) {
                 NVCapture capture{};
                 std::string error;
                 took |= LoadNVCapture(&capture, &error) == NVCaptureLoad::kLoaded && capture.data[0] == 0x77;
             }
             return took || !CapturedNVButtonText().empty();
         }},
        {"a simulated device's saved values",
         [](const std::string&) { return SimNVFilePath("nvdemo.com1-5"); },
         [] {
             std::string error;
             ASSERT_TRUE(
                 WriteSimNVFile(SimNVFilePath("nvdemo.com1-5"), {{"Setpoint", kPlantedSetpoint}}, 0, &error))
                 << error;
         },
         [] {
             bool took = false;
             for (int i = 0; i < 2; ++i) {
                 SimNVContents contents;
                 std::string why;
                 took |=
                     ReadSimNVFile(SimNVFilePath("nvdemo.com1-5"), &contents, &why) == SimNVRead::kLoaded &&
                     !contents.entries.empty() && contents.entries[0].value == kPlantedSetpoint;
             }
             return took;
         }},
        {"the user's key", [](const std::string& home) { return home + "/trelvo/user.key"; },
         [] { ASSERT_TRUE(ProtectText("gateway password", &SealedByPlantedKey())); },
         [] {
             bool took = false;
             for (int i = 0; i < 2; ++i)
                 took |= UnprotectText(SealedByPlantedKey().c_str()) == "gateway password";
             return took;
         }},
        {"a side file (a weather cache)", [](const std::string& home) { return home + "/Vienna_wc.bin"; },
         [] {
             const uint8_t bytes[] = {7, 7, 7};
             ASSERT_TRUE(BinFileWrite("Vienna_wc", bytes, sizeof bytes, nullptr));
         },
         [] {
             uint8_t bytes[8] = {};
             return BinFileSize("Vienna_wc") == 3 ||
                    BinFileRead("Vienna_wc", bytes, sizeof bytes, nullptr) == 3;
         }},
        {"the registry store of the configuration folder",
         [](const std::string& home) { return home + "/quendrix/registry.ini"; },
         [] {
             const std::string store = std::string(std::getenv("XDG_CONFIG_HOME")) + "/quendrix/registry.ini";
             fs::create_directories(fs::path(store).parent_path());
             std::ofstream(store) << "[HKLM\\Software\\Trelvo]\nGateway=10.66.66.66\n";
         },
         [] {
             bool took = false;
             for (int i = 0; i < 2; ++i) {
                 std::string value;
                 took |= RegistryKey(RegistryKey::kLocalMachine, "Software\\Trelvo")
                             .GetString("Gateway", &value) &&
                         value == "10.66.66.66";
             }
             return took;
         }},
    };
    return readers;
}

// The sound file of each reader, written through its writer into a private scratch home.
std::string SoundBytes(const Reader& reader) {
    char pattern[] = "/tmp/trelvo-sound-XXXXXX";
    const std::string scratch = mkdtemp(pattern);
    std::string bytes;
    {
        ScopedEnvVar home("TRELVO_HOME", scratch);
        ScopedEnvVar config("XDG_CONFIG_HOME", scratch);
        reader.writeSound();
        bytes = ReadAllOf(reader.target(scratch));
    }
    fs::remove_all(scratch);
    return bytes;
}

struct Outcome {
    bool took = false;
    bool hung = false;
    std::string told;  // what it printed on standard error
};

// Runs the reader in a child as `uid` (root or an ordinary user), whose standard error comes back;
// a child still reading after ten seconds hung.
Outcome ReadAs(uid_t uid, const Reader& reader) {
    char errors[] = "/tmp/trelvo-told-XXXXXX";
    const int fd = mkstemp(errors);
    fchmod(fd, 0666);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fd, 2);
        alarm(10);
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        try {
            _exit(reader.takes() ? 1 : 0);
        } catch (const char* error) {
            std::fprintf(stderr, "%s\n", error);
            _exit(3);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(fd);
    Outcome outcome;
    outcome.told = ReadAllOf(errors);
    unlink(errors);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "could not run as user " << uid;
    outcome.hung = WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM;
    outcome.took = WIFEXITED(status) && WEXITSTATUS(status) == 1;
    return outcome;
}

// Writes the bytes as `uid` into `path` (made or emptied), mode 0644.
void WriteAs(uid_t uid, const std::string& path, const std::string& bytes) {
    const pid_t child = fork();
    if (child == 0) {
        if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        _exit(chmod(path.c_str(), 0644) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not write " << path << " as " << uid;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class ReadersInASharedFolder : public ::testing::TestWithParam<mode_t> {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP()
                << "planting another user's files takes root (the unprivileged run is that user itself)";
        // The store looked for is the one in the configuration folder, not one named for the tests.
        if (const char* named = std::getenv("TRELVO_REGISTRY")) namedStore_ = named;
        unsetenv("TRELVO_REGISTRY");
    }
    void TearDown() override {
        if (!namedStore_.empty()) setenv("TRELVO_REGISTRY", namedStore_.c_str(), 1);
    }
    std::string namedStore_;
    // The program's folder below the shared one, with a folder between them another user may make.
    std::string HomeIn(const SharedFolder& shared) const { return shared.Path() + "/site/program"; }
    // The folders root made on the way are opened to all with the mode of the parameter.
    void OpenRootsFolders(const SharedFolder& shared, const std::string& target) const {
        for (fs::path level = fs::path(target).parent_path(); level.string().size() >= shared.Path().size();
             level = level.parent_path()) {
            struct stat info {};
            if (lstat(level.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == 0)
                chmod(level.c_str(), GetParam());
        }
    }
};

TEST_P(ReadersInASharedFolder, NoReaderTakesWhatAnotherUserPlantedAndEachSaysWhy) {
    for (const Reader& reader : Readers()) {
        const std::string sound = SoundBytes(reader);
        ASSERT_FALSE(sound.empty()) << reader.what;
        for (const uid_t uid : {uid_t{0}, kOrdinaryReader}) {
            for (const Plant& plant : filetest::PlantsOfAnotherUser()) {
                SCOPED_TRACE(std::string(reader.what) + ", read by user " + std::to_string(uid) + ", " +
                             plant.what);
                SharedFolder shared;
                const std::string home = HomeIn(shared);
                ScopedEnvVar trelvoHome("TRELVO_HOME", home);
                ScopedEnvVar config("XDG_CONFIG_HOME", home);
                const std::string target = reader.target(home);
                // What a link or second name leads to is sound too, and readable by the reader.
                std::ofstream(shared.Victim(), std::ios::binary | std::ios::trunc) << sound;
                chmod(fs::path(shared.Victim()).parent_path().c_str(), 0755);
                chmod(shared.Victim().c_str(), 0644);
                if (plant.levelsUp == 0) shared.MakeOpenFolders(fs::path(target).parent_path());
                ASSERT_TRUE(shared.PlantAt(plant, target));
                // The root-only folder their link leads to is open to the ordinary reader too.
                const fs::path above = fs::path(shared.Victim()).parent_path() / "above";
                if (fs::exists(above)) {
                    chmod(above.c_str(), 0755);
                    chmod((above / fs::path(target).parent_path().filename()).c_str(), 0755);
                }
                struct stat at {};
                // Their folder holds a sound file of theirs.
                const bool nothingThere = lstat(target.c_str(), &at) != 0;
                if ((nothingThere && plant.levelsUp > 0) ||
                    (!nothingThere && S_ISREG(at.st_mode) && at.st_uid == kOtherUser))
                    WriteAs(kOtherUser, target, sound);
                OpenRootsFolders(shared, target);

                const Outcome outcome = ReadAs(uid, reader);
                EXPECT_FALSE(outcome.hung);
                EXPECT_FALSE(outcome.took) << "it took the file another user planted";
                EXPECT_EQ(CountOf(outcome.told, "neither read nor written"), 1u)
                    << "the refusal is not told once: " << outcome.told;
                EXPECT_NE(outcome.told.find(target), std::string::npos)
                    << "the file is not named: " << outcome.told;
            }
        }
    }
}

TEST_P(ReadersInASharedFolder, EachReaderTakesTheSameFileOfItsOwnReader) {
    for (const Reader& reader : Readers()) {
        const std::string sound = SoundBytes(reader);
        for (const uid_t uid : {uid_t{0}, kOrdinaryReader}) {
            SCOPED_TRACE(std::string(reader.what) + ", read by user " + std::to_string(uid));
            SharedFolder shared;
            const std::string home = HomeIn(shared);
            ScopedEnvVar trelvoHome("TRELVO_HOME", home);
            ScopedEnvVar config("XDG_CONFIG_HOME", home);
            const std::string target = reader.target(home);
            shared.MakeOpenFolders(fs::path(target).parent_path());
            OpenRootsFolders(shared, target);
            WriteAs(uid, target, sound);
            if (reader.target(home).find("user.key") != std::string::npos) chmod(target.c_str(), 0600);
            const Outcome outcome = ReadAs(uid, reader);
            EXPECT_FALSE(outcome.hung);
            EXPECT_TRUE(outcome.took) << outcome.told;
            EXPECT_EQ(outcome.told.find("neither read nor written"), std::string::npos) << outcome.told;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OpenAndSticky, ReadersInASharedFolder,
                         ::testing::Values(mode_t{0777}, mode_t{01777}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return info.param == 0777 ? std::string("Mode0777") : std::string("Mode1777");
                         });

}  // namespace
