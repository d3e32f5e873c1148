#pragma once
// The readers of the files the programs keep for themselves (settings, NV capture, a simulated
// device's saved values, the user's key, a side file, the registry store of the configuration
// folder), each with the file it reads, its own writer of a sound file and a check that it took that
// file; and a way to run a reader as another user and hear what it told.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
#include "tools/tools_src/FileUtils.h"
#include "tools/tools_src/OwnFileNotices.h"
#include "tools/tools_src/RegistryKey.h"
#include "tools/tools_src/SideFiles.h"

namespace owntest {

namespace fs = std::filesystem;
using filetest::ReadAllOf;

inline constexpr uid_t kOrdinaryReader = 4242;
inline constexpr uid_t kOtherUser = 65534;
inline constexpr float kPlantedSetpoint = 77.5f;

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
inline std::string& SealedByPlantedKey() {
    static std::string sealed;
    return sealed;
}

inline const std::vector<Reader>& Readers() {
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
inline std::string SoundBytes(const Reader& reader) {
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

// Runs the reader in a child as `uid` (root or an ordinary user), whose standard error comes back,
// followed by each notice kept for a window as "kept: " and the notice; a child still reading after
// ten seconds hung.
inline Outcome ReadAs(uid_t uid, const Reader& reader) {
    char errors[] = "/tmp/trelvo-told-XXXXXX";
    const int fd = mkstemp(errors);
    fchmod(fd, 0666);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fd, 2);
        alarm(10);
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        TakeOwnFileNotices();  // what the test process kept before is not this reader's
        try {
            const bool took = reader.takes();
            for (const std::string& notice : TakeOwnFileNotices())
                std::fprintf(stderr, "kept: %s\n", notice.c_str());
            _exit(took ? 1 : 0);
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
inline void WriteAs(uid_t uid, const std::string& path, const std::string& bytes) {
    const pid_t child = fork();
    if (child == 0) {
        if (uid != geteuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(2);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        _exit(chmod(path.c_str(), 0644) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "could not write " << path << " as " << uid;
}

inline size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace owntest
