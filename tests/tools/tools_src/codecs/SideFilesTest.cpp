/*
 * Exercises writing, reading, sizing and deleting of named binary side files in a real folder. The
 * fixture points TRELVO_HOME at a temporary folder named after the process before a test and
 * removes the folder afterwards, so files do not carry over to the next test. The tests check the
 * return values and error texts, and look at the folder itself to see what a call left there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/files/FileLimits.h"
#include "tools/tools_src/SideFiles.h"

namespace {

class SideFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("trelvo_side_" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        setenv("TRELVO_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TRELVO_HOME");
        std::filesystem::remove_all(home_);
    }
    std::filesystem::path home_;
};

}  // namespace

TEST_F(SideFilesTest, WriteReadSizeAndDelete) {
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const char* err = "";
    ASSERT_TRUE(BinFileWrite("weather", data.data(), 10, &err));
    EXPECT_TRUE(std::filesystem::exists(home_ / "weather.bin"));
    EXPECT_EQ(BinFileSize("weather"), 10);
    // The 0xEE filling exposes a read that goes too far: after a read of 4 bytes the fifth must
    // still be 0xEE.
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(BinFileRead("weather", buffer.data(), 4, &err), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xEE}));
    // With room for 16 the result is the 10 bytes stored, not the room offered.
    EXPECT_EQ(BinFileRead("weather", buffer.data(), 16, &err), 10);
    // A shorter write leaves only the new bytes.
    ASSERT_TRUE(BinFileWrite("weather", data.data(), 3, &err));
    EXPECT_EQ(BinFileSize("weather"), 3);
    EXPECT_TRUE(BinFileDelete("weather", &err));
    EXPECT_EQ(BinFileSize("weather"), -1);
    EXPECT_FALSE(BinFileDelete("weather", &err));
    EXPECT_STREQ(err, "Error deleting file");
    EXPECT_EQ(BinFileRead("weather", buffer.data(), 16, &err), -1);
    EXPECT_STREQ(err, "Cannot open file for reading");
}

TEST_F(SideFilesTest, NamesWithDirectoryPartsAreRefused) {
    // sub/x.bin really exists, so the -1 for "sub/x" comes from refusing the name, not from a
    // missing file.
    std::filesystem::create_directories(home_ / "sub");
    std::ofstream(home_ / "sub" / "x.bin") << "abc";
    const uint8_t byte = 1;
    // On POSIX "sub\x" and "C:x" are plain file names that the file system would accept, so their
    // refusal has to come from a check of the name itself.
    for (const char* name : {"sub/x", "../x", "/tmp/x", "sub\\x", "C:x", "..", ".", ""}) {
        const char* err = "";
        EXPECT_EQ(BinFileSize(name), -1) << name;
        EXPECT_FALSE(BinFileWrite(name, &byte, 1, &err)) << name;
        EXPECT_STREQ(err, "Cannot open file for writing");
        uint8_t buffer[4];
        EXPECT_EQ(BinFileRead(name, buffer, 4, &err), -1) << name;
        EXPECT_FALSE(BinFileDelete(name, &err)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(home_ / "sub" / "x.bin"));
}

TEST_F(SideFilesTest, AWriteThatDoesNotReachTheDiskFails) {
    // 64 KiB against a limit of 1000 bytes. The expected text is the one for writing, not the one
    // for opening, so the failure must be noticed after the file was opened.
    std::vector<uint8_t> data(64 * 1024, 0x55);
    const char* err = "";
    {
        filetest::FileSizeLimit limit(1000);
        EXPECT_FALSE(BinFileWrite("history", data.data(), static_cast<int32_t>(data.size()), &err));
    }
    EXPECT_STREQ(err, "Error writing file");
}

// The program's folder may be shared: what another user put under a side file's name, a link that
// points nowhere yet, a link to a file of the one who runs the program, a FIFO that would block
// the writer, must neither choose where the bytes go nor stop the program.
TEST_F(SideFilesTest, WhatStandsUnderTheNameIsNeverWrittenThroughOrWaitedOn) {
    const std::vector<uint8_t> data = {1, 2, 3};
    const std::filesystem::path side = home_ / "weather.bin", victim = home_ / "victim";
    const struct {
        const char* what;
        std::function<void()> plant;
        // Whether the link's target should exist after the refused write. For the dangling link it
        // must still be absent: a new file there would mean the write followed the link.
        bool victimExists;
    } cases[] = {
        {"a dangling link", [&] { std::filesystem::create_symlink(victim, side); }, false},
        {"a link to a file",
         [&] {
             std::ofstream(victim) << "keep";
             std::filesystem::create_symlink(victim, side);
         },
         true},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(side.c_str(), 0666), 0); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Planted inside the loop because the three cases use the same name and would collide if
        // set up together.
        c.plant();
        const char* err = "";
        EXPECT_FALSE(BinFileWrite("weather", data.data(), 3, &err));
        EXPECT_STREQ(err, "Cannot open file for writing");
        EXPECT_EQ(std::filesystem::exists(victim), c.victimExists);
        if (c.victimExists) {
            std::ifstream in(victim);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
        }
        // Removing a symlink takes away the link and not its target, so the target needs a removal
        // of its own. Removing a path that does not exist is no error.
        std::filesystem::remove(side);
        std::filesystem::remove(victim);
    }
}
