// Saving through a temporary file: the old file survives every failure.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "project_model/SafeFileWriter.h"
#include "tests/support/files/FileLimits.h"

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
