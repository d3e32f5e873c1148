// Every reader of a file the programs keep for themselves (settings, NV capture, a simulated device's
// saved values, the user's key, a side file, the registry store), run by root and by an ordinary user
// in a program folder everyone may write (0777 and 1777), against a sound file of that kind that
// another user planted at its file or in place of its folder or of a folder above it: the reader
// does not take it, says which file and why once, and never hangs. The same file of the reader's own
// is taken.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Trelvo/OwnFileReaders.h"
#include "tests/support/files/PlantedFiles.h"
#include "tests/support/files/ScopedEnvVar.h"

namespace {

namespace fs = std::filesystem;
using filetest::Plant;
using filetest::SharedFolder;
using owntest::CountOf;
using owntest::kOrdinaryReader;
using owntest::kOtherUser;
using owntest::Outcome;
using owntest::ReadAs;
using owntest::Reader;
using owntest::Readers;
using owntest::SoundBytes;
using owntest::WriteAs;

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
                // Once on standard error, and once more kept for the window's log pane.
                EXPECT_EQ(CountOf(outcome.told, "neither read nor written"), 2u)
                    << "the refusal is not told once: " << outcome.told;
                // The registry store says too that its settings take their built-in defaults.
                const bool store = std::string(reader.what).find("registry") != std::string::npos;
                EXPECT_EQ(CountOf(outcome.told, "kept: " + target), store ? 2u : 1u) << outcome.told;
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
