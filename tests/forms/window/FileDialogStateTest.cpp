// The toolkit's file dialog keeps no state file: whatever another user leaves at the place Qt keeps it
// (XDG_CONFIG_HOME/QtProject.conf, the folder shared with them) is neither read, followed, replaced
// nor waited on, and nothing is made beside it. The dialog runs in a child program, as the real
// program runs it; one that does not end in time counts as hung.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "tests/support/files/PlantedFiles.h"
#include "tests/support/files/ScopedEnvVar.h"
#include "tests/support/process/ChildProgram.h"

namespace {

namespace fs = std::filesystem;

// Each test makes a folder, points XDG_CONFIG_HOME at it through OpenAndCancelTheDialog, and
// compares what the folder holds after the probe ended with what was put there. The first test
// plants another user's object at the state file's name, the second uses a private folder with and
// without an old file. NamesIn reveals additions and removals, SameObject a replacement or a
// write. The time limit exceeds the probe's own polling of about ten seconds (1000 retries, 10 ms
// apart), so a dialog that never appears can still end with exit code 2 rather than count as hung.
constexpr int kHungAfterMs = 30000;

// The variable is set for the length of this call, so the child inherits it and later rounds start
// from the old environment. The same folder is the probe's first argument, which makes it the
// folder the dialog opens in.
testproc::ProgramRun OpenAndCancelTheDialog(const std::string& configHome) {
    ScopedEnvVar config("XDG_CONFIG_HOME", configHome);
    return testproc::RunProgram({FILE_DIALOG_PROBE, configHome}, kHungAfterMs);
}

std::set<std::string> NamesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A new inode betrays a replacement, a changed size or modification time a write. Access time is
// not compared.
bool SameObject(const struct stat& a, const struct stat& b) {
    return a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

TEST(FileDialogStateTest, AnotherUsersObjectAtTheStateFileIsNeitherFollowedNorWaitedOn) {
    if (geteuid() != 0) GTEST_SKIP() << "planting another user's link or FIFO takes root";
    // Mode 1777 has the sticky bit, which restricts who may remove or rename another user's entry;
    // 0777 has no such limit.
    for (const auto& [folderMode, modeText] :
         {std::pair<mode_t, const char*>{01777, "1777"}, {0777, "0777"}}) {
        for (const filetest::Plant& plant : filetest::PlantsOfAnotherUser()) {
            if (plant.levelsUp != 0) continue;
            SCOPED_TRACE(std::string(plant.what) + " in a folder of mode " + modeText);
            filetest::SharedFolder shared;
            ASSERT_EQ(chmod(shared.Path().c_str(), folderMode), 0);
            const std::string state = shared.Path() + "/QtProject.conf";
            ASSERT_TRUE(shared.PlantAt(plant, state));
            struct stat before {
            }, after{};
            // lstat describes a planted link itself; stat would report on its target.
            ASSERT_EQ(lstat(state.c_str(), &before), 0);

            const testproc::ProgramRun run = OpenAndCancelTheDialog(shared.Path());
            EXPECT_EQ(run.exitCode, 0) << "the dialog hung or never opened: " << run.output;
            EXPECT_TRUE(shared.PlantUntouched(plant, state));
            ASSERT_EQ(lstat(state.c_str(), &after), 0) << "their object was removed";
            EXPECT_TRUE(SameObject(before, after)) << "their object was replaced or written";
            EXPECT_EQ(NamesIn(shared.Path()), std::set<std::string>{"QtProject.conf"})
                << "a file was made beside it";
        }
    }
}

TEST(FileDialogStateTest, TheUsersOwnFolderGetsNoStateFileAndAnOldOneStaysAsItIs) {
    const std::string oldState = "[FileDialog]\nlastVisited=file:///nowhere\nviewMode=Detail\n";
    for (const bool withOldFile : {false, true}) {
        SCOPED_TRACE(withOldFile ? "an old state file" : "no state file");
        // mkdtemp writes the final name over the X's, so this must be a writable array, copied
        // only afterwards.
        char pattern[] = "/tmp/trelvo-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        const std::string folder = pattern;
        const std::string state = folder + "/QtProject.conf";
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the child starts.
        if (withOldFile) std::ofstream(state) << oldState;

        const testproc::ProgramRun run = OpenAndCancelTheDialog(folder);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        if (withOldFile) {
            EXPECT_EQ(filetest::ReadAllOf(state), oldState);
            EXPECT_EQ(NamesIn(folder), std::set<std::string>{"QtProject.conf"});
        } else {
            EXPECT_TRUE(fs::is_empty(folder)) << *NamesIn(folder).begin();
        }
        fs::remove_all(folder);
    }
}

}  // namespace
