// Saving through a temporary file: the old file survives every failure.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "project_model/SafeFileWriter.h"
#include "tests/support/diag/CapturedLog.h"
#include "tests/support/files/FileLimits.h"
#include "tests/support/files/ScopedUmask.h"
#include "tools/tools_src/AppMsgLog.h"

namespace {

using filetest::FileSizeLimit;
using filetest::RunAsOrdinaryUser;

class SafeFileWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/safewriteXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        target_ = dir_ + "/project.prj";
        std::ofstream(target_) << "old contents";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Contents() const {
        std::ifstream in(target_, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t FilesInFolder() const {
        size_t n = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir_)) ++n;
        return n;
    }

    std::string dir_;
    std::string target_;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

bool Commits(const std::string& path, const char* text) {
    SafeFileWriter w;
    if (!w.Open(path.c_str())) return false;
    w.Write(text, static_cast<uint32_t>(std::strlen(text)));
    return w.Commit();
}

}  // namespace

TEST_F(SafeFileWriterTest, CommitReplacesTheFile) {
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(target_.c_str()));
    EXPECT_EQ(w.Write("new", 3), 3u);
    EXPECT_EQ(Contents(), "old contents");  // nothing is replaced before the commit
    ASSERT_TRUE(w.Commit()) << w.ErrorText();
    EXPECT_EQ(Contents(), "new");
    EXPECT_EQ(FilesInFolder(), 1u);
}

// A project file is several megabytes, written in large pieces, with its first header patched
// last: the disk starts on the early pieces while the later ones are written, and every byte of the
// file is still the last one written there.
TEST_F(SafeFileWriterTest, ALargeFilePatchedFarBackComesOutAsWritten) {
    std::string expected;
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(target_.c_str()));
    for (int piece = 0; piece < 10; ++piece) {
        const std::string bytes((size_t{1} << 20) + 7, static_cast<char>('a' + piece));
        ASSERT_EQ(w.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
        expected += bytes;
    }
    ASSERT_TRUE(w.Seek(3));
    ASSERT_EQ(w.Write("HEADER", 6), 6u);
    expected.replace(3, 6, "HEADER");
    ASSERT_TRUE(w.Seek(expected.size()));
    ASSERT_EQ(w.Write("end", 3), 3u);
    expected += "end";
    ASSERT_TRUE(w.Commit()) << w.ErrorText();
    EXPECT_TRUE(Contents() == expected)
        << "the file holds " << Contents().size() << " bytes, " << expected.size() << " written";
}

TEST_F(SafeFileWriterTest, FailingWriteLeavesTheOldFile) {
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(target_.c_str()));
    {
        FileSizeLimit limit(4096);
        std::string big(64 * 1024, 'x');
        for (int i = 0; i < 4; ++i) w.Write(big.data(), static_cast<uint32_t>(big.size()));
        EXPECT_FALSE(w.Commit());
    }
    EXPECT_NE(std::string(w.ErrorText()), "");
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SafeFileWriterTest, RefusedPathsAndAbandonedWrites) {
    SafeFileWriter w;
    EXPECT_FALSE(w.Open(""));
    EXPECT_FALSE(w.Open((dir_ + "/missing/p.prj").c_str()));
    const std::string longPath = dir_ + "/" + std::string(300, 'a');
    EXPECT_FALSE(w.Open(longPath.c_str()));
    EXPECT_STREQ(w.ErrorText(), "path too long");
    {
        SafeFileWriter dropped;
        ASSERT_TRUE(dropped.Open(target_.c_str()));
        dropped.Write("partial", 7);
    }
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_FALSE(w.Commit());
}

TEST_F(SafeFileWriterTest, WritesThroughALinkToTheFileItNames) {
    const std::string link = dir_ + "/current.prj";
    std::filesystem::create_symlink("project.prj", link);
    ASSERT_TRUE(Commits(link, "through the link"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(Contents(), "through the link");
    EXPECT_EQ(FilesInFolder(), 2u);
}

TEST_F(SafeFileWriterTest, KeepsPermissionsAndFollowsTheUmaskForNewFiles) {
    chmod(target_.c_str(), 0640);
    ASSERT_TRUE(Commits(target_, "kept"));
    EXPECT_EQ(ModeOf(target_), 0640u);

    const mode_t saved = umask(027);
    const std::string fresh = dir_ + "/fresh.prj";
    const bool made = Commits(fresh, "new");
    umask(saved);
    ASSERT_TRUE(made);
    EXPECT_EQ(ModeOf(fresh), 0640u);
}

TEST_F(SafeFileWriterTest, RefusesAFileTheUserMayNotWrite) {
    // The folder is open to everyone, so only the file's own permission stops the save.
    chmod(dir_.c_str(), 0777);
    chmod(target_.c_str(), 0644);
    const std::string target = target_;
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        SafeFileWriter w;
        return !w.Open(target.c_str()) && std::string(w.ErrorText()).rfind("Can't open file", 0) == 0;
    }));
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
}

namespace {

// A user who may write the file but not replace it: the save goes in place, with its temporary
// files in `scratch`, and the log says so.
bool SavesInPlace(const std::string& target, const std::string& scratch) {
    setenv("TMPDIR", scratch.c_str(), 1);
    testlog::CapturedLog log;
    SetApplicationMsgLog(&log);
    SafeFileWriter w;
    const bool saved = w.Open(target.c_str()) && w.WritesInPlace() && w.Write("new", 3) == 3 && w.Commit();
    SetApplicationMsgLog(nullptr);
    return saved && log.Says("written in place");
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info;
}

}  // namespace

class SafeFileWriterOwnersTest : public SafeFileWriterTest {
protected:
    void SetUp() override {
        SafeFileWriterTest::SetUp();
        char pattern[] = "/tmp/safescratchXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
        chmod(scratch_.c_str(), 0777);
        chmod(target_.c_str(), 0666);
    }
    void TearDown() override {
        chmod(dir_.c_str(), 0700);
        std::filesystem::remove_all(scratch_);
        SafeFileWriterTest::TearDown();
    }
    static bool ScratchIsEmpty(const std::string& folder) {
        return std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator();
    }
    std::string scratch_;
};

TEST_F(SafeFileWriterOwnersTest, AFolderWithoutRoomForANewFileGetsAWriteInPlace) {
    // The user may write the file but make nothing beside it: as root the save runs as another
    // user, otherwise the user's own folder is closed to new files.
    chmod(dir_.c_str(), 0555);
    const struct stat before = StatOf(target_);
    const std::string target = target_, scratch = scratch_;
    EXPECT_TRUE(RunAsOrdinaryUser([&] { return SavesInPlace(target, scratch); }));
    EXPECT_EQ(Contents(), "new");
    const struct stat after = StatOf(target_);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_TRUE(ScratchIsEmpty(scratch_)) << "the staging file or the back-up was left behind";
}

// In a folder open to all, root's file that the user may write is saved in place (a new file could
// not be root's). Whoever swaps the name for a link while the save runs does not choose where the
// bytes go: the file is opened again, by the same rules, when it is written.
TEST_F(SafeFileWriterOwnersTest, AWriteInPlaceNeverGoesThroughALinkPutAtTheNameMeanwhile) {
    if (geteuid() != 0) GTEST_SKIP() << "a file of root that the user may write takes root to make";
    chmod(dir_.c_str(), 0777);
    const std::string target = target_, scratch = scratch_, victim = scratch_ + "/own-file";
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        std::ofstream(victim) << "the user's own";
        setenv("TMPDIR", scratch.c_str(), 1);
        SafeFileWriter w;
        if (!w.Open(target.c_str()) || !w.WritesInPlace()) return false;
        w.Write("new", 3);
        const bool swapped = unlink(target.c_str()) == 0 && symlink(victim.c_str(), target.c_str()) == 0;
        return swapped && !w.Commit();
    }));
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "the user's own");
}

TEST_F(SafeFileWriterOwnersTest, WithNoRoomInTheFolderNorInTMPDIRTheSaveIsRefusedAndSaysWhatToSet) {
    if (geteuid() != 0) GTEST_SKIP() << "a TMPDIR closed to the saving user takes root to make";
    chmod(dir_.c_str(), 0555);
    chmod(scratch_.c_str(), 0700);
    const std::string target = target_, scratch = scratch_;
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        setenv("TMPDIR", scratch.c_str(), 1);
        SafeFileWriter w;
        return !w.Open(target.c_str()) && std::string(w.ErrorText()).find("set TMPDIR") != std::string::npos;
    }));
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(SafeFileWriterOwnersTest, AnotherUsersFileKeepsItsOwnerInStickyAndOpenFolders) {
    ASSERT_EQ(geteuid(), 0u) << "this test gives the file to another user: run it as root (the save "
                                "itself runs as user 65534)";
    // The staging file goes to TMPDIR, or beside the file where TMPDIR takes nothing from this user.
    const std::pair<mode_t, mode_t> modes[] = {{01777, 0777}, {0777, 0777}, {01777, 0700}, {0777, 0700}};
    for (const auto& [folderMode, scratchMode] : modes) {
        SCOPED_TRACE(std::to_string(folderMode) + " with TMPDIR " + std::to_string(scratchMode));
        std::ofstream(target_, std::ios::trunc) << "old contents";
        chown(target_.c_str(), 0, 0);
        chmod(dir_.c_str(), folderMode);
        chmod(scratch_.c_str(), scratchMode);
        const std::string target = target_, scratch = scratch_;
        EXPECT_TRUE(RunAsOrdinaryUser([&] { return SavesInPlace(target, scratch); }));
        EXPECT_EQ(Contents(), "new");
        const struct stat after = StatOf(target_);
        EXPECT_EQ(after.st_uid, 0u);
        EXPECT_EQ(after.st_gid, 0u);
        EXPECT_EQ(after.st_mode & 07777, 0666u);
        EXPECT_EQ(FilesInFolder(), 1u);
        EXPECT_TRUE(ScratchIsEmpty(scratch_));
    }
}

TEST_F(SafeFileWriterOwnersTest, AReplaceByRootKeepsTheOwner) {
    ASSERT_EQ(geteuid(), 0u) << "this test saves another user's file as root: run it as root";
    ASSERT_EQ(chown(target_.c_str(), 65534, 65534), 0);
    chmod(target_.c_str(), 0640);
    SafeFileWriter w;
    ASSERT_TRUE(w.Open(target_.c_str())) << w.ErrorText();
    EXPECT_FALSE(w.WritesInPlace());
    w.Write("new", 3);
    ASSERT_TRUE(w.Commit()) << w.ErrorText();
    const struct stat after = StatOf(target_);
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(Contents(), "new");
}

TEST_F(SafeFileWriterOwnersTest, AFailedWriteInPlaceLeavesTheOldFile) {
    chmod(dir_.c_str(), 0555);
    const std::string target = target_, scratch = scratch_;
    EXPECT_TRUE(RunAsOrdinaryUser([&] {
        setenv("TMPDIR", scratch.c_str(), 1);
        SafeFileWriter w;
        if (!w.Open(target.c_str()) || !w.WritesInPlace()) return false;
        FileSizeLimit limit(4096);
        const std::string big(64 * 1024, 'x');
        w.Write(big.data(), static_cast<uint32_t>(big.size()));
        return !w.Commit() && *w.ErrorText() != '\0';
    }));
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_TRUE(ScratchIsEmpty(scratch_));
}

namespace {

// What another local user leaves at the name a root-run program saves to, in a folder open to all
// (sticky, as /tmp is): a link to a root-only file, a link that points nowhere yet, a FIFO.
struct PlantedCase {
    const char* what;
    std::function<bool(const std::string& at, const std::string& victim)> plant;
    const char* error;
};

}  // namespace

TEST_F(SafeFileWriterTest, WhatAnotherUserPlantsAtTheNameIsNeverFollowedNorWaitedOn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "planting another user's link or FIFO takes root (it runs as user 65534)";
    chmod(dir_.c_str(), 01777);
    char pattern[] = "/tmp/safevictimXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string victims = pattern;
    const PlantedCase cases[] = {
        {"a link to a root-only file",
         [](const std::string& at, const std::string& victim) {
             return symlink(victim.c_str(), at.c_str()) == 0;
         },
         "is a link of another user"},
        {"a link that points nowhere yet",
         [](const std::string& at, const std::string& victim) {
             return symlink((victim + ".new").c_str(), at.c_str()) == 0;
         },
         "is a link of another user"},
        {"root's own link to a link of the other user",
         [](const std::string& at, const std::string& victim) {
             return symlink(victim.c_str(), (at + ".hop").c_str()) == 0;
         },
         "is a link of another user"},
        {"a FIFO", [](const std::string& at, const std::string&) { return mkfifo(at.c_str(), 0666) == 0; },
         "is not a regular file"},
        // Replaced, the file would keep its owner: root's save (a gateway password in it) would be theirs.
        {"a file of theirs that all may write",
         [](const std::string& at, const std::string&) {
             std::ofstream(at) << "planted";
             return chmod(at.c_str(), 0666) == 0;
         },
         "belongs to another user in a folder everyone may write"},
    };
    for (const PlantedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = dir_ + "/settings.dat";
        const std::string victim = victims + "/secret";
        std::ofstream(victim, std::ios::trunc) << "root only";
        chmod(victim.c_str(), 0600);
        EXPECT_TRUE(RunAsOrdinaryUser([&] { return c.plant(at, victim); }));
        if (std::filesystem::is_symlink(at + ".hop")) {
            ASSERT_EQ(symlink((at + ".hop").c_str(), at.c_str()), 0);
        }
        SafeFileWriter w;
        EXPECT_FALSE(w.Open(at.c_str()));
        EXPECT_NE(std::string(w.ErrorText()).find(c.error), std::string::npos) << w.ErrorText();
        std::ifstream in(victim);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
                  "root only");
        EXPECT_EQ(ModeOf(victim), 0600u);
        EXPECT_FALSE(std::filesystem::exists(victim + ".new"))
            << "a file was made where the other user chose";
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(at))) {
            EXPECT_EQ(StatOf(at).st_uid, 65534u);
            std::ifstream planted(at);
            EXPECT_EQ(
                std::string((std::istreambuf_iterator<char>(planted)), std::istreambuf_iterator<char>()),
                "planted");
        }
        std::filesystem::remove(at);
        std::filesystem::remove(at + ".hop");
    }
    std::filesystem::remove_all(victims);
}

TEST_F(SafeFileWriterTest, ALinkOfRootIsFollowedByAnOrdinaryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a link owned by root in an open folder takes root to make";
    chmod(dir_.c_str(), 0777);
    chmod(target_.c_str(), 0666);
    const std::string link = dir_ + "/link.prj";
    ASSERT_EQ(symlink("project.prj", link.c_str()), 0);
    EXPECT_TRUE(RunAsOrdinaryUser([&] { return Commits(link, "through root's link"); }));
    EXPECT_EQ(Contents(), "through root's link");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

namespace {

// An in-place save of a secret (8 bytes) into `target`, in a folder where no file can be made beside
// it, with the files it writes held to `limit` bytes.
bool SavesSecretInPlace(const std::string& target, const std::string& scratch, rlim_t limit) {
    setenv("TMPDIR", scratch.c_str(), 1);
    SafeFileWriter w;
    w.SetNewFileMode(0600);
    if (!w.Open(target.c_str())) return false;
    FileSizeLimit cap(limit);
    w.Write("password", 8);
    return w.Commit();
}

}  // namespace

TEST_F(SafeFileWriterOwnersTest, ASecretIsNeverWrittenIntoAFileOthersMayReadOrThatIsAnothersOwn) {
    chmod(dir_.c_str(), 0555);  // no room beside the file: the save writes in place
    const std::string target = target_, scratch = scratch_;
    const uid_t ordinary = geteuid() == 0 ? 65534 : geteuid();

    // The user's own file, readable by all: the others lose their read access before the save
    // touches it, so a save that fails on its way (a size limit the 8 bytes of the secret fit and
    // the back-up of the 12 old bytes does not) leaves it narrowed too.
    chown(target_.c_str(), ordinary, ordinary);
    chmod(target_.c_str(), 0644);
    EXPECT_FALSE(RunAsOrdinaryUser([&] { return SavesSecretInPlace(target, scratch, 10); }));
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(ModeOf(target_), 0600u) << "the secret went into a file others could read";
    chmod(target_.c_str(), 0644);
    EXPECT_TRUE(RunAsOrdinaryUser([&] { return SavesSecretInPlace(target, scratch, RLIM_INFINITY); }));
    EXPECT_EQ(Contents(), "password");
    EXPECT_EQ(ModeOf(target_), 0600u);

    if (geteuid() != 0) return;  // a file of another user takes root to make
    // Another user's file that the ordinary user may write: the secret is not put into it at all.
    std::ofstream(target_, std::ios::trunc) << "old contents";
    chown(target_.c_str(), 0, 0);
    chmod(target_.c_str(), 0666);
    EXPECT_FALSE(RunAsOrdinaryUser([&] { return SavesSecretInPlace(target, scratch, RLIM_INFINITY); }));
    EXPECT_EQ(Contents(), "old contents");
    EXPECT_EQ(StatOf(target_).st_uid, 0u);
    EXPECT_TRUE(ScratchIsEmpty(scratch_));
}

namespace {

struct FileKind {
    const char* what;
    bool secret;
    bool own;
    // The mode a file of this kind has after a save over a file of `mode`.
    mode_t After(mode_t mode) const { return secret ? mode & 0700 : own ? mode & ~mode_t{022} : mode; }
};

const FileKind kKinds[] = {{"a plain file", false, false},
                           {"a secret", true, false},
                           {"a file of the program's own", false, true},
                           {"a secret of the program's own", true, true}};

bool SavesKind(const FileKind& kind, const std::string& target) {
    SafeFileWriter w;
    if (kind.secret) w.SetNewFileMode(0600);
    if (kind.own) w.SetOwnFile();
    if (!w.Open(target.c_str())) return false;
    w.Write("new", 3);
    return w.Commit();
}

}  // namespace

// What a save leaves others of a file it replaces or writes in place: a secret leaves group and others
// nothing (who may write it could send it to a host of theirs), a file of the program's own loses
// their write access, a plain file keeps its mode. A new file follows the umask, but a secret's and
// the program's own, which are 0600 even under umask 000.
TEST_F(SafeFileWriterOwnersTest, ASecretOrAFileOfTheProgramsOwnLeavesOthersNoWayToChangeIt) {
    const std::string target = target_, scratch = scratch_;
    const uid_t ordinary = geteuid() == 0 ? 65534 : geteuid();
    for (const FileKind& kind : kKinds) {
        for (const mode_t mode : {0666, 0664, 0620, 0644, 0600}) {
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(std::string(kind.what) + ", mode " + std::to_string(mode) +
                             (inPlace ? ", in place" : ", replaced"));
                chmod(dir_.c_str(), 0700);
                std::ofstream(target_, std::ios::trunc) << "old contents";
                chown(target_.c_str(), geteuid(), getegid());
                chmod(target_.c_str(), mode);
                if (!inPlace) {
                    ASSERT_TRUE(SavesKind(kind, target_));
                } else {
                    // No room beside the file: the save writes in place.
                    chown(target_.c_str(), ordinary, ordinary);
                    chmod(dir_.c_str(), 0555);
                    ASSERT_TRUE(RunAsOrdinaryUser([&] {
                        setenv("TMPDIR", scratch.c_str(), 1);
                        return SavesKind(kind, target);
                    }));
                }
                EXPECT_EQ(Contents(), "new");
                EXPECT_EQ(ModeOf(target_), kind.After(mode));
            }
        }
        SCOPED_TRACE(std::string(kind.what) + ", a new file under umask 000");
        chmod(dir_.c_str(), 0700);
        const std::string fresh = dir_ + "/fresh.prj";
        std::filesystem::remove(fresh);
        {
            ScopedUmask open(0);
            ASSERT_TRUE(SavesKind(kind, fresh));
        }
        EXPECT_EQ(ModeOf(fresh), kind.secret || kind.own ? 0600u : 0666u);
    }
}
