// The capture file's bytes and the value writes worked out from a program file and a capture.

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Trelvo/NVCapture.h"
#include "Trelvo/NVProgramFile.h"
#include "tests/Trelvo/NVTestProgram.h"
#include "tests/Trelvo/ProgramHome.h"
#include "tests/support/files/BytesRead.h"
#include "tools/tools_src/OwnFileNotices.h"

namespace trelvotest {
namespace {

using ::testing::HasSubstr;

// Checks the way from a captured scan to the values written back: BuildNVWrites matches a program
// image with a capture and lists a write per block that keeps a value. The helper here turns those
// writes into block and float pairs, copying the 32 stored bits unchanged, so that tests can
// compare plain numbers. Further tests fix the capture file's byte layout, its saving and loading
// in a temporary program home, and the reading of a program's hexadecimal text. Readers report
// failure by a false result or a load state, with an error text where there is something to
// explain.
std::vector<std::pair<int, float>> Writes(const NVProgram& program) {
    std::vector<std::pair<int, float>> out;
    for (const NVWrite& write : program.writes) {
        float value;
        std::memcpy(&value, &write.value, 4);
        out.emplace_back(write.blockIndex, value);
    }
    return out;
}

// The length is taken from the vector, and the copy is not bounded here: callers must pass no more
// than the 5000 bytes a capture can hold.
NVCapture CaptureOf(const std::vector<uint8_t>& data) {
    NVCapture capture;
    capture.length = static_cast<int32_t>(data.size());
    std::memcpy(capture.data, data.data(), data.size());
    return capture;
}

// A scan starts with the digital bytes, followed by one four-byte word per analog block. With 4
// digital bytes, analog blocks 0, 2 and 4 take bytes 4 to 7, 8 to 11 and 12 to 15. Digital values
// are written as the floats 0.0 and 1.0.
TEST(NVWritesTest, DigitalBitsAndAnalogWordsGoToTheBlocksThatKeepThem) {
    NVProgram program;
    std::string error;
    ASSERT_TRUE(BuildNVWrites(ProgramImage(0x1234, MixedBlocks(), kMixedDigitalBytes),
                              CaptureOf(MixedScan(300)), &program, &error))
        << error;
    EXPECT_EQ(program.programId, 0x1234);
    // Block 2 keeps nothing but still takes its analog place: block 4 gets the third value.
    EXPECT_THAT(Writes(program), ::testing::ElementsAre(std::make_pair(0, 21.5f), std::make_pair(1, 0.0f),
                                                        std::make_pair(3, 1.0f), std::make_pair(4, -3.25f)));

    // The first digital block is block 3: bit 0 of byte 0 is its value.
    std::vector<uint8_t> scan(16, 0);
    scan[0] = 0x01;
    // Blocks 0 and 1 have the numbers 0 and 8 and are both written, so 0 does not mean "nothing
    // kept"; kNoNV does, and block 2 is left out. That gives three writes, the last for block 3.
    ASSERT_TRUE(BuildNVWrites(ProgramImage(7, {{1, 0}, {1, 8}, {5, kNoNV}, {9, 0x10}}, 4), CaptureOf(scan),
                              &program, &error));
    ASSERT_EQ(program.writes.size(), 3u);
    EXPECT_EQ(program.writes[2].blockIndex, 3);
    EXPECT_EQ(program.writes[2].value, FloatBits(1.0f));
}

TEST(NVWritesTest, OffsetsSizesAndCountsThatDoNotFitAreRefused) {
    std::vector<uint8_t> good = ProgramImage(5, MixedBlocks(), kMixedDigitalBytes);
    // Changes a single byte in a copy, so a case has one thing wrong and the good image stays
    // usable for the next.
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> image = good;
        image[at] = value;
        return image;
    };
    // The patched bytes are header fields, low byte first. Byte 3 is the high half of the program
    // ID's offset: 0xFF00 + 29 = 65309. Byte 4 set to 0xF0 moves the block table to 240, and byte
    // 6 is the size of an entry. Bytes 77 and 78 hold the block count and the digital byte count;
    // with no digital bytes, block 0 moves down to bytes 0 to 3.
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        size_t captured;
        const char* error;
    } cases[] = {
        {"a header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 60), 300,
         "too few for a program header"},
        {"program ID past the end", with(3, 0xFF), 300,
         "the program ID at offset 65309 lies past the image's end"},
        {"block table past the end", with(4, 0xF0), 300,
         "block entries at offset 240 run past the image's end"},
        {"more blocks than entries", with(77, 200), 300, "the program file's 200 block entries"},
        {"entries too small to read", with(6, 4), 300, "block entries have 4 bytes, at least 9 are needed"},
        {"capture without the first analog value", good, 7, "block 0 needs captured bytes 4 to 7"},
        {"capture one byte short of the last value", good, 15, "block 4 needs captured bytes 12 to 15"},
        {"capture without the digital byte", with(29 + 49, 0), 0, "block 0 needs captured bytes 0 to 3"},
    };
    for (const Case& c : cases) {
        NVProgram program;
        std::string error;
        std::vector<uint8_t> scan = MixedScan(300);
        // The scan is cut to the length of the case. Seven bytes miss the last byte of block 0's
        // value, and fifteen the last of block 4's.
        scan.resize(c.captured);
        EXPECT_FALSE(BuildNVWrites(c.image, CaptureOf(scan), &program, &error)) << c.what;
        EXPECT_THAT(error, HasSubstr(c.error)) << c.what;
    }
    NVProgram program;
    std::string error;
    // Sixteen bytes are exactly enough, since the last one needed has index 15; this guards the
    // limit from the other side.
    EXPECT_TRUE(BuildNVWrites(good, CaptureOf(std::vector<uint8_t>(MixedScan(16))), &program, &error))
        << error;
}

TEST(NVCaptureTest, RecordBytesAsLaidOut) {
    NVCapture capture;
    capture.programId = 0x1122334455667788;
    capture.readTime = 0x0102030405060708;
    capture.length = 3;
    capture.data[0] = 0xAA;
    capture.data[2] = 0xCC;
    capture.data[3] = 0xDD;  // past the delivered length: not written
    std::vector<uint8_t> bytes(kNVCaptureFileSize);
    EncodeNVCapture(capture, bytes.data());
    std::vector<uint8_t> expected(kNVCaptureFileSize, 0);
    // Numbers are stored low byte first: eight bytes of program ID, eight of read time, four of
    // length, then the data from byte 20. With 5000 data bytes that makes 5020, and four more
    // bring the file to 5024. What is not set here is expected to be zero.
    const uint8_t head[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05,
                            0x04, 0x03, 0x02, 0x01, 3,    0,    0,    0,    0xAA, 0,    0xCC};
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(bytes, expected);

    NVCapture back;
    std::string error;
    ASSERT_TRUE(DecodeNVCapture(bytes.data(), kNVCaptureFileSize, &back, &error));
    EXPECT_EQ(back.programId, capture.programId);
    EXPECT_EQ(back.readTime, capture.readTime);
    EXPECT_EQ(back.length, 3);
    EXPECT_EQ(back.data[2], 0xCC);
    // The 0xDD beyond the length did not reach the file, so it cannot come back.
    EXPECT_EQ(back.data[3], 0);

    EXPECT_FALSE(DecodeNVCapture(bytes.data(), kNVCaptureFileSize - 1, &back, &error));
    EXPECT_EQ(error, "the capture file holds 5023 bytes instead of 5024");
    for (uint8_t high : {0x13, 0xFF}) {  // 4883 + 256 * 19 = 5001 and -1
        // Bytes 16 to 19 are the length. 0x1389 is 5001, one above the limit; four 0xFF bytes are
        // -1, so the signed length has to be checked at its lower end too.
        bytes[16] = high == 0x13 ? 0x89 : 0xFF;
        bytes[17] = high;
        bytes[18] = bytes[19] = high == 0x13 ? 0 : 0xFF;
        EXPECT_FALSE(DecodeNVCapture(bytes.data(), kNVCaptureFileSize, &back, &error));
        EXPECT_THAT(error, HasSubstr("a capture holds 0 to 5000"));
    }
}

// Gives a test a folder of its own as the program home and removes it with its contents
// afterwards. The first load below relies on this: it expects that no capture exists yet.
class NVCaptureFileTest : public ::testing::Test {
protected:
    void SetUp() override { home_ = MakeProgramHome("/tmp/trelvo-nv-XXXXXX"); }
    void TearDown() override { std::filesystem::remove_all(home_); }
    std::string home_;
};

TEST_F(NVCaptureFileTest, SavedCaptureLoadsAndDamagedFilesAreRefused) {
    NVCapture capture;
    std::string error;
    // A missing file has its own state, apart from a damaged one, and the button text is then
    // empty.
    EXPECT_EQ(LoadNVCapture(&capture, &error), NVCaptureLoad::kCannotOpen);
    EXPECT_EQ(CapturedNVButtonText(), "");

    // A negative ID shows that the sign survives the eight bytes in the file.
    capture.programId = -5;
    capture.length = 2;
    capture.data[1] = 9;
    ASSERT_TRUE(SaveNVCapture(capture, &error)) << error;
    EXPECT_EQ(std::filesystem::file_size(home_ + "/rawNVbuf.dat"), 5024u);
    NVCapture back;
    ASSERT_EQ(LoadNVCapture(&back, &error), NVCaptureLoad::kLoaded);
    EXPECT_EQ(back.programId, -5);
    EXPECT_EQ(back.data[1], 9);
    EXPECT_THAT(CapturedNVButtonText(), ::testing::StartsWith("Write Non-Volatiles\n"));

    // Both directions are tried: the file is cut to 100 bytes and then extended to 6000. The short
    // one is reported with its exact size, the long one only as more than 5024.
    for (size_t size : {100u, 6000u}) {
        std::filesystem::resize_file(home_ + "/rawNVbuf.dat", size);
        EXPECT_EQ(LoadNVCapture(&back, &error), NVCaptureLoad::kDamaged) << size;
        EXPECT_THAT(error,
                    HasSubstr(size == 100 ? "holds 100 bytes instead of 5024" : "more than 5024 bytes"));
    }
}

// A capture another user owns (or a FIFO in its place) offers no values, and says why, once, where the
// user looks: its button is not offered without a word.
TEST_F(NVCaptureFileTest, ARefusedCaptureIsToldNotSilentlySkipped) {
    const std::string path = home_ + "/rawNVbuf.dat";
    // Giving a file to another user takes root, so other accounts test the FIFO instead. A
    // blocking open of a FIFO for reading waits for a writer, so the call must return without one.
    const bool root = geteuid() == 0;
    NVCapture capture;
    std::string error;
    if (root) {
        ASSERT_TRUE(SaveNVCapture(capture, &error)) << error;
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    // Empties the list of notices first, so that the count below holds just what the two calls
    // add. Asking twice shows that the second refusal adds no further notice.
    TakeOwnFileNotices();
    EXPECT_EQ(CapturedNVButtonText(), "");
    EXPECT_EQ(CapturedNVButtonText(), "");
    const std::vector<std::string> told = TakeOwnFileNotices();
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
    EXPECT_EQ(told[0],
              path + (root ? " belongs to another user" : " is not a regular file") +
                  ": it is neither read nor written; remove it, or set TRELVO_HOME to a folder of your own");
}

TEST_F(NVCaptureFileTest, ProgramTextLinesBecomeTheImage) {
    const std::string path = home_ + "/prog.txt";
    std::vector<uint8_t> image;
    // Starts as true so that the call has to clear it. A caller tells a file that could not be
    // opened from one with unusable content by this flag.
    bool opened = true;
    std::string error;
    EXPECT_FALSE(ReadNVProgramImage(path.c_str(), &image, &opened, &error));
    EXPECT_FALSE(opened);

    // Line ends (also CR LF) and the blanks around the digits are no digits; blank lines are skipped.
    WriteTextFile(path, "0102\r\n\n  \t\n  abCd\t\nFF");
    ASSERT_TRUE(ReadNVProgramImage(path.c_str(), &image, &opened, &error)) << error;
    EXPECT_EQ(image, (std::vector<uint8_t>{0x01, 0x02, 0xAB, 0xCD, 0xFF}));
    EXPECT_EQ(error, "");

    // A text without any digits is a third outcome: the result is false, yet the file was opened
    // and the error stays empty. Callers cannot take an empty error for success.
    WriteTextFile(path, "\n \n");
    EXPECT_FALSE(ReadNVProgramImage(path.c_str(), &image, &opened, &error));
    EXPECT_TRUE(opened);
    EXPECT_EQ(error, "");

    // Longer files stop at 32768 bytes; a line longer than the reader's buffer is one line.
    WriteTextFile(path, std::string(70000, 'A') + "\n");
    ASSERT_TRUE(ReadNVProgramImage(path.c_str(), &image, &opened, &error)) << error;
    // 70000 digits would make 35000 bytes; the image ends at 32768 without an error.
    EXPECT_EQ(image.size(), 32768u);
    WriteTextFile(path, std::string(8191, 'A') + "0\nAB\n");
    ASSERT_TRUE(ReadNVProgramImage(path.c_str(), &image, &opened, &error)) << error;
    // The first line has 8192 digits, which make 4096 bytes, and AB adds one. Were the line split
    // after 8191 characters, the first piece would have an odd number of digits.
    EXPECT_EQ(image.size(), 4097u);
}

// A file larger than any program file (600 MB, sparse, so that no disk holds it) is refused before a
// byte of it is read, naming its size and the limit.
TEST_F(NVCaptureFileTest, AProgramTextLargerThanAnyProgramIsRefusedUnread) {
    const std::string path = home_ + "/huge.txt";
    WriteTextFile(path, "0102\n");
    // 600 * 1048576 is the 629145600 named in the message. The file grows without being written,
    // so its blocks take no space.
    std::filesystem::resize_file(path, 600u << 20);
    std::vector<uint8_t> image;
    bool opened = false;
    std::string error;
    // Created after the file has been written and right before the call, so that the difference
    // covers that call.
    const filetest::BytesReadCounter bytesRead;
    // Without a working count the zero below would prove nothing.
    ASSERT_TRUE(bytesRead.Counting()) << "the kernel keeps no count of the bytes read";
    EXPECT_FALSE(ReadNVProgramImage(path.c_str(), &image, &opened, &error));
    EXPECT_EQ(bytesRead.Since(), 0) << "bytes of the file were read";
    EXPECT_TRUE(opened);
    EXPECT_EQ(error, "the file has 629145600 bytes, more than any program file (at most 262144 bytes)");
    EXPECT_TRUE(image.empty());
}

// A character that is no hexadecimal digit would read as 0 and an odd last digit would be dropped: the
// image would not be the program's. Either refuses the file, naming the line and what is wrong there.
TEST_F(NVCaptureFileTest, AProgramTextThatIsNotHexDigitsIsRefusedNamingTheLine) {
    const std::string path = home_ + "/prog.txt";
    using namespace std::string_literals;
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"0A0G0C0D\n", "line 1 holds \"G\" at column 4, which is no hexadecimal digit"},
        // A NUL byte is a byte of its line like any other: it neither ends the line nor joins the next.
        {"0A0B\0ZZ\n0C0D\n"s, "line 1 holds the byte 0x00 at column 5, which is no hexadecimal digit"},
        {"0102\n\0"
         "0A\n0B0C\n"s,
         "line 2 holds the byte 0x00 at column 1, which is no hexadecimal digit"},
        {"0A0B\0\n"s, "line 1 holds the byte 0x00 at column 5, which is no hexadecimal digit"},
        {"0102\n\n  0A0B0C0\n",
         "line 3 holds an odd number of hexadecimal digits (7), so its last byte is cut"},
        {"01 02\n", "line 1 holds \" \" at column 3, which is no hexadecimal digit"},
        {"0102\n01\x07"
         "2\n",
         "line 2 holds the byte 0x07 at column 3, which is no hexadecimal digit"},
        {"0102\n0x12\n", "line 2 holds \"x\" at column 2, which is no hexadecimal digit"},
        {"F\n", "line 1 holds an odd number of hexadecimal digits (1), so its last byte is cut"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        WriteTextFile(path, c.text);
        std::vector<uint8_t> image;
        bool opened = false;
        std::string error;
        EXPECT_FALSE(ReadNVProgramImage(path.c_str(), &image, &opened, &error));
        // The file itself could be opened in these cases; it is its content that is refused, so
        // the flag has to be true beside the false result.
        EXPECT_TRUE(opened);
        // Compared in full, since the line, the column and the way a byte is shown are what the
        // user needs to find the place: printable characters appear in quotes, others as their
        // hexadecimal value.
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace trelvotest
