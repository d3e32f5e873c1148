// Saving through a temporary file: the old file survives every failure.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "project_model/SafeFileWriter.h"

namespace {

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

// Lowers the file size limit for the test's duration so that writes fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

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
