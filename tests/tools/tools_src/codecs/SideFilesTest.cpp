#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(BinFileRead("weather", buffer.data(), 4, &err), 4);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xEE}));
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
    std::filesystem::create_directories(home_ / "sub");
    std::ofstream(home_ / "sub" / "x.bin") << "abc";
    const uint8_t byte = 1;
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
    std::vector<uint8_t> data(64 * 1024, 0x55);
    const char* err = "";
    {
        filetest::FileSizeLimit limit(1000);
        EXPECT_FALSE(BinFileWrite("history", data.data(), static_cast<int32_t>(data.size()), &err));
    }
    EXPECT_STREQ(err, "Error writing file");
}
