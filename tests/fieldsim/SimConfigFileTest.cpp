// The simulator's --config file: a regular file of at most 1 MiB, any other refused unread with what
// it is, and a bad line quoted by its start.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "fieldsim/SimConfig.h"
#include "tests/support/files/BytesRead.h"
#include "tests/support/files/FifoReader.h"

namespace fieldsim {
namespace {

// Runs ParseCommandLine on --config files and checks the error text, whether the parse succeeded
// and how much was read. SetUp gives each test its own temporary folder holding a FIFO, and
// TearDown removes the folder with all that was written there. Tests create their files with Write
// and pass the path to ErrorOf, which wraps the parse in a byte counter and a guard against
// waiting on the FIFO.
class SimConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/simconfig-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fifo_ = dir_ + "/fifo.cfg";
        // Opening a FIFO for reading normally blocks until a writer comes, so a parser that simply
        // opened its config file would hang here.
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const char* name, const std::string& text) const {
        const std::string path = dir_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the path is returned. An earlier file of that name is overwritten, which lets a
        // loop reuse one name.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Parses --config `path` and answers the error; the parse must not wait on the FIFO. `read`, when
    // given, is told how many bytes the parse read.
    std::string ErrorOf(const std::string& path, bool* parsed = nullptr, int64_t* read = nullptr) const {
        std::string error;
        bool ok = false;
        // Created right before the parse and asked right after it, so that reads made while
        // preparing the files stay out of the count.
        const filetest::BytesReadCounter bytesRead;
        EXPECT_TRUE(bytesRead.Counting()) << "the kernel keeps no count of the bytes read";
        EXPECT_TRUE(filetest::ReadsWithoutWaitingOn(fifo_, [&] {
            SimConfig config;
            ok = ParseCommandLine({"--tcp", "0", "--config", path}, &config, &error);
        }));
        if (read) *read = bytesRead.Since();
        if (parsed) *parsed = ok;
        return error;
    }

    std::string dir_;
    std::string fifo_;
};

TEST_F(SimConfigFileTest, WhatIsNoRegularFileOrLargerThanAConfigIsRefusedUnread) {
    const std::string sparse = dir_ + "/3GiB.cfg";
    { std::ofstream(sparse) << ""; }
    // The ull suffix matters: 3 shifted by 30 does not fit a 32-bit int. The result is the
    // 3221225472 bytes quoted in the expected message.
    std::filesystem::resize_file(sparse, 3ull << 30);  // takes no room on the disk
    const struct {
        const char* what;
        std::string path;
        std::string says;
    } cases[] = {
        {"a FIFO", fifo_, "cannot read the config file '" + fifo_ + "': it is not a regular file"},
        {"a folder", dir_, "cannot read the config file '" + dir_ + "': it is not a regular file"},
        {"/dev/zero", "/dev/zero", "cannot read the config file '/dev/zero': it is not a regular file"},
        {"a missing file", dir_ + "/missing.cfg", "'" + dir_ + "/missing.cfg': No such file or directory"},
        {"3 GiB", sparse, "the config file '" + sparse + "' is larger than 1 MiB (3221225472 bytes)"},
        {"one byte over 1 MiB, no line break", Write("over.cfg", std::string((1 << 20) + 1, 'x')),
         "is larger than 1 MiB (1048577 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start at values that fail the checks below, so an ErrorOf that left them unset
        // would be noticed.
        bool parsed = true;
        int64_t read = -1;
        const std::string error = ErrorOf(c.path, &parsed, &read);
        EXPECT_FALSE(parsed);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(read, 0) << "bytes of it were read";
    }

    // 1 MiB to the byte is a configuration still.
    std::string full = "device addr=4\n";
    // The first line takes 14 bytes and the final line break 1, so 1048561 # characters bring the
    // file to exactly 1048576 bytes.
    full += std::string((1 << 20) - full.size() - 1, '#') + "\n";
    bool parsed = false;
    EXPECT_EQ(ErrorOf(Write("full.cfg", full), &parsed), "");
    EXPECT_TRUE(parsed);
}

TEST_F(SimConfigFileTest, ABadLineIsQuotedByItsFirstCharactersOnly) {
    // Stays 100 bytes short of 1 MiB to leave room for the first line and the line breaks; a
    // larger file would be refused for its size before any line was looked at.
    const std::string megabyteOfX((1 << 20) - 100, 'x');
    std::string u;
    for (int i = 0; i < 200; ++i) u += "\xc3\xbc";  // U+00FC, two bytes each
    // A quote holds at most 80 bytes: 80 stand whole, while 81 become the first 77 and three dots.
    // In the two-byte case 77 would split the 39th character, so the cut falls back to 76 bytes,
    // 38 whole characters.
    const struct {
        const char* what;
        std::string line;
        std::string says;
    } cases[] = {
        {"a line of a megabyte", megabyteOfX, "bad.cfg:2: unknown setting '" + std::string(77, 'x') + "...'"},
        {"a long unknown device setting", "device addr=1," + std::string(5000, 'k') + "=1",
         "unknown device setting '" + std::string(77, 'k') + "...'"},
        {"a long fault", "fault 1:" + std::string(5000, 'z'),
         "unknown fault '" + std::string(77, 'z') + "...'"},
        {"a long value", "device addr=1,pid=" + std::string(3000, '9') + "q",
         "device setting 'pid': '" + std::string(77, '9') + "...'"},
        {"two-byte characters are not cut apart", "device addr=1,name=x," + u,
         "device setting '" + u.substr(0, 76) + "...'"},
        {"80 characters stand whole", "device " + std::string(80, 'w'),
         "device setting '" + std::string(80, 'w') + "' is not key=value"},
        {"81 are cut", "device " + std::string(81, 'w'), "device setting '" + std::string(77, 'w') + "...'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The comment line in front makes the bad line the second, hence bad.cfg:2 in the first
        // case.
        const std::string error = ErrorOf(Write("bad.cfg", "# first line\n" + c.line + "\n"));
        EXPECT_NE(error.find(c.says), std::string::npos) << error.substr(0, 400);
        EXPECT_LT(error.size(), 400u) << error.substr(0, 400);  // the path, the quote, what is known
    }
}

}  // namespace
}  // namespace fieldsim
