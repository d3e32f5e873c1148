// The simulated device on its own: lookups, registers, non-volatile values and the block cap.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "project_model/DeviceDef.h"
#include "project_model/ValueBlocks.h"
#include "runtime/sim/DevSimRT.h"
#include "runtime/sim/SimNVFile.h"
#include "tests/runtime/sim/SimHome.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"

namespace {

// A device definition of AV blocks with the given registers (0: none), format and register modes.
struct RegBlock {
    // Held as a bare pointer, so the text must outlive the list. Literals do; names made at run
    // time need a separate owner, as in the 512-block test.
    const char* name;
    int32_t reg;
    int32_t format;
    // When true the value is a raw float over two registers, the low word at reg and the high word
    // at reg + 1, so a block at 20 also answers at 21.
    bool twoRegisters;
};

// The default address 3 has to agree with the 3 in Named and in the file names the tests build.
// Another address would make those tests look for a different values file.
std::unique_ptr<DeviceDefImpl> MakeDevice(const std::vector<RegBlock>& blocks, int32_t address = 3) {
    auto device = std::make_unique<DeviceDefImpl>(1, "Sim", address, 0);
    for (const RegBlock& b : blocks) {
        auto* def = new AVFncBlkDef(b.name);
        // A block without a register gets -1, not 0, so that a request for register 0 matches no
        // block and is refused like an unused number.
        def->reg = b.reg > 0 ? b.reg : -1;
        def->valueFormat.formatIndex = b.format;
        def->regMode = b.twoRegisters ? 1 : 0;
        device->AddBlock(BlockHandle(def));
    }
    return device;
}

PointAddress CommCord() {
    PointAddress a;
    a.Clear();
    a.Init("Ctl", "Sim1", -1, nullptr);
    a.level = kLevelComm;
    return a;
}

// A point by name, valid whatever the device's stamps.
PointAddress Named(const char* block) {
    // Starts from a cleared address and sets just what a lookup by name needs. Tests that look up
    // by number take this address and overwrite stamps[1] and blockNumber.
    PointAddress a;
    a.Clear();
    a.Init("Ctl", "Sim1", 3, block);
    a.level = kLevelBlock;
    // With -1 here the name picks the block. With the device's own stamp the block number picks it
    // and the name is not looked at.
    a.stamps[1] = -1;
    return a;
}

// Reads a value through the lookup by name. It returns a float, so it cannot use ASSERT, which
// needs a void function: a failed read is recorded, the test runs on, and the result may just be
// the initial 0. In these tests 101001 is success, 101005 a failure with a text, and 101016 an
// address that does not match the device.
float Get(DevSimRT& device, const char* block) {
    float v = 0.0f;
    uint64_t t = 0;
    EXPECT_EQ(device.GetValue(Named(block), &v, &t).code, 101001u) << block;
    return v;
}

// Joins the two bytes of a register, low byte first: 214 arrives as 0xD6, 0x00. The result is
// unsigned, so a negative register value would show as its two's complement.
uint16_t Word(const uint8_t w[2]) {
    return static_cast<uint16_t>(w[0] | (w[1] << 8));
}

// Gives each test a hand-moved clock and a home folder of its own, so save times can be compared
// exactly and values files do not leak between tests. The clock is declared before the object that
// makes it active, and so outlives it.
class DevSimRTTest : public ::testing::Test {
protected:
    ManualClock clock;
    ScopedActiveClock active{clock};
    ScopedSimHome home;
};

// Covers both register layouts: T is one scaled integer register, F and G are raw floats in two
// registers, and N has none. The two-register part interleaves writes to F and G to show that a
// half-written value belongs to its block and not to the device.
TEST_F(DevSimRTTest, RegistersScaleAndStageTwoRegisterValuesPerBlock) {
    auto def = MakeDevice({{"T", 10, 1, false}, {"F", 20, 0, true}, {"G", 30, 0, true}, {"N", 0, 0, false}});
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    ASSERT_EQ(device.SetValue(Named("T"), 21.37f).code, 101001u);
    uint8_t w[2] = {};
    ASSERT_EQ(device.ReadReg(10, w).code, 101001u);
    // Format 1 keeps one decimal, so 21.37 becomes 213.7 and is rounded to 214; cutting off the
    // fraction would give 213. The write below goes the other way, -155 to -15.5.
    EXPECT_EQ(Word(w), 214);
    ASSERT_EQ(device.WriteReg(10, -155).code, 101001u);
    EXPECT_FLOAT_EQ(Get(device, "T"), -15.5f);

    // The next register of a one-register block, and register 0 (blocks without a register).
    for (uint16_t reg : {11, 0}) {
        // T takes one register only, so 11 belongs to nobody. The refusal must also stay readable
        // through LastStatus.
        const StatusText status = device.ReadReg(reg, w);
        EXPECT_EQ(status.code, 101005u);
        EXPECT_EQ(std::string(status.text), "No block with Reg No.(" + std::to_string(reg) + ") found");
        EXPECT_EQ(std::string(device.LastStatus().text), status.text);
    }

    // Low words of two values, then their high words in the other order: each value is built from
    // its own low word.
    const float f = 1234.5678f, g = -0.0625f;
    // The bits are 0x449A522B for f and 0xBD800000 for g. With one low word shared by the device,
    // G's 0x0000 would replace F's 0x522B, and F would come out as 0x449A0000, which is 1232.
    uint32_t fb, gb;
    // Copying the bytes is the defined way to get at a float's bits; reading it through an integer
    // pointer would break the aliasing rules.
    std::memcpy(&fb, &f, 4);
    std::memcpy(&gb, &g, 4);
    EXPECT_EQ(device.WriteReg(20, static_cast<int16_t>(fb & 0xFFFF)).code, 101001u);
    EXPECT_EQ(device.WriteReg(30, static_cast<int16_t>(gb & 0xFFFF)).code, 101001u);
    EXPECT_EQ(Get(device, "F"), 0.0f) << "a low word alone changes nothing";
    EXPECT_EQ(device.WriteReg(31, static_cast<int16_t>(gb >> 16)).code, 101001u);
    EXPECT_EQ(device.WriteReg(21, static_cast<int16_t>(fb >> 16)).code, 101001u);
    EXPECT_EQ(Get(device, "F"), f);
    EXPECT_EQ(Get(device, "G"), g);
    // After a step the same words must come back, the low one at the lower register number.
    device.Step(1);
    ASSERT_EQ(device.ReadReg(20, w).code, 101001u);
    EXPECT_EQ(Word(w), fb & 0xFFFF);
    ASSERT_EQ(device.ReadReg(21, w).code, 101001u);
    EXPECT_EQ(Word(w), fb >> 16);
}

// Checks which part of an address decides the lookup, and that a mismatch is refused instead of
// falling back to another part.
TEST_F(DevSimRTTest, LookupsByNameStampAndNumber) {
    auto def = MakeDevice({{"A", 0, 0, false}, {"B", 0, 0, false}});
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    device.SetValue(Named("B"), 4.0f);
    PointAddress byNumber = Named("ignored");
    byNumber.blockNumber = 1;
    // The stamp is read from the device itself, which makes block number 1 valid and lets the
    // wrong name pass.
    byNumber.stamps[1] = static_cast<int64_t>(device.Ids().second);
    float v = 0;
    uint64_t t = 0;
    EXPECT_EQ(device.GetValue(byNumber, &v, &t).code, 101001u);
    EXPECT_EQ(v, 4.0f);
    struct Case {
        int64_t stamp;
        int32_t number;
        const char* name;
    };
    // Each case has one thing wrong. The first has a stamp off by one, though both the name and
    // the number fit B. The second has no stamp and an unknown name. The third has the right stamp
    // but number 2, where the blocks are 0 and 1, and the good name must not rescue it.
    for (const Case& c : {Case{static_cast<int64_t>(device.Ids().second) + 1, 1, "B"}, Case{-1, -1, "Z"},
                          Case{static_cast<int64_t>(device.Ids().second), 2, "B"}}) {
        PointAddress a = Named(c.name);
        a.stamps[1] = c.stamp;
        a.blockNumber = c.number;
        const StatusText status = device.GetValue(a, &v, &t);
        EXPECT_EQ(status.code, 101016u) << c.name << c.number;
        EXPECT_STREQ(status.text, "Device out of sync");
    }
    // Auto/manual: by number only, read back as flags.
    EXPECT_EQ(device.SetAutoMan(Named("B"), 1).code, 101016u);
    EXPECT_EQ(device.SetAutoMan(byNumber, 1).code, 101001u);
    // Filled with 9 so that the 0 expected for A proves that the call wrote it.
    uint8_t flags[2] = {9, 9};
    // On entry this is the room in flags. Two is just enough for one flag per block; one is
    // refused below.
    int32_t count = 2;
    EXPECT_EQ(device.GetAutoMan(byNumber, &count, flags).code, 101001u);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 1);
    count = 1;
    EXPECT_EQ(device.GetAutoMan(byNumber, &count, flags).code, 101005u) << "no room for both flags";
}

// Follows one value through its whole life: set, saved, compared byte for byte on disk, loaded by
// a second device, then cleared. The inner scope ends the first device before the second one is
// built on the same file.
TEST_F(DevSimRTTest, SettableValuesAreSavedInTheirOwnFileAndLoadedByTheNextDevice) {
    auto def = MakeDevice({{"SP", 0, 0, false}});
    const std::filesystem::path file = home.DataFolder() / (SimNVFileName("Ctl", "", 3) + ".bin");
    uint64_t savedAt = 0;
    {
        DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
        uint8_t changed = 0;
        uint64_t last = 0;
        device.DirtyNV(&changed, &last);
        EXPECT_EQ(changed, 1) << "without a file the values count as changed";
        device.SetValue(Named("SP"), 7.5f);
        // Moves time on between the change and the save, so a save time taken any earlier would
        // not match.
        clock.Advance(1000);
        ASSERT_EQ(device.SaveNV().code, 101001u);
        device.DirtyNV(&changed, &savedAt);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(savedAt, clock.NowFileTime());
        EXPECT_EQ(device.NVFilePath(), file.string());
    }
    // The record as laid out: header, count, the name with its terminator, the value, the save time.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> expected;
    auto put = [&expected](const void* p, size_t n) {
        expected.insert(expected.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    };
    // The second number is the version. The third counts the bytes after the 12-byte header: count
    // 4, name length 4, name 3, value 4 and save time 8, 23 in all. The last number is the count
    // itself, so it is already part of those 23.
    const uint32_t header[4] = {101, 102, 4 + 4 + 3 + 4 + 8, 1};
    put(header, sizeof header);
    const uint32_t nameLength = 3;
    put(&nameLength, 4);
    put("SP", 3);
    const float value = 7.5f;
    put(&value, 4);
    put(&savedAt, 8);
    EXPECT_EQ(bytes, expected);

    DevSimRTImpl next(def.get(), nullptr, CommCord(), 1);
    EXPECT_EQ(Get(next, "SP"), 7.5f);
    // Preset to the opposite of what is expected, so a call that left it alone would fail the
    // check.
    uint8_t changed = 1;
    uint64_t last = 0;
    next.DirtyNV(&changed, &last);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(last, savedAt);

    // Clearing removes the file and resets the block; with no file left it still resets.
    ASSERT_EQ(next.ClearNV().code, 101001u);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(Get(next, "SP"), 0.0f);
    next.SetValue(Named("SP"), 3.0f);
    EXPECT_EQ(next.ClearNV().code, 101001u);
    EXPECT_EQ(Get(next, "SP"), 0.0f);
    next.DirtyNV(&changed, &last);
    EXPECT_EQ(changed, 1);
}

// The clock stands still and each step is given 0, so the check is reached by counting steps, not
// by elapsed time. The first 7201 steps write nothing and step 7202 writes the file, although no
// value was set.
TEST_F(DevSimRTTest, TheFirstSaveCheckWritesAFileEvenWithoutAChange) {
    auto def = MakeDevice({{"SP", 0, 0, false}});
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    for (int i = 0; i < 7201; ++i) device.Step(0);
    EXPECT_FALSE(std::filesystem::exists(device.NVFilePath()));
    device.Step(0);
    EXPECT_TRUE(std::filesystem::exists(device.NVFilePath()));
}

TEST_F(DevSimRTTest, AFailedSaveIsReportedAndKeepsTheValuesMarkedChanged) {
    // The program folder is a file: no data folder can be made in it.
    const std::filesystem::path notAFolder = home.Path() / "plain";
    // A folder cannot be made beneath a plain file even by root, whereas a folder without write
    // permission would not stop root. The save therefore fails whoever runs the test.
    std::ofstream(notAFolder) << "x";
    home.Point(notAFolder);
    auto def = MakeDevice({{"SP", 0, 0, false}});
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    device.SetValue(Named("SP"), 2.0f);
    const StatusText status = device.SaveNV();
    EXPECT_EQ(status.code, 101005u);
    EXPECT_NE(std::string(status.text).find("plain/data/"), std::string::npos) << status.text;
    uint8_t changed = 0;
    uint64_t last = 0;
    device.DirtyNV(&changed, &last);
    // The values must still count as changed, because the flag is what tells that they are not yet
    // on disk.
    EXPECT_EQ(changed, 1);
}

// 513 blocks are one too many. The device must still be usable with the first 512, reporting the
// excess through BuildStatus.
TEST_F(DevSimRTTest, ADefinitionOverTheCapRunsItsFirst512BlocksAndSaysSo) {
    std::vector<RegBlock> blocks;
    std::vector<std::string> names;
    // All names are made before any pointer to them is taken. A growing vector moves its strings,
    // and short ones keep their text inside the object, so earlier pointers would dangle.
    for (int i = 0; i < 513; ++i) names.push_back("V" + std::to_string(i));
    for (const std::string& n : names) blocks.push_back({n.c_str(), 0, 0, false});
    auto def = MakeDevice(blocks);
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    EXPECT_EQ(device.BuildStatus().code, 101005u);
    EXPECT_NE(std::string(device.BuildStatus().text).find("has 513 blocks"), std::string::npos);
    EXPECT_EQ(device.BlockCount(), 512);
    // The size follows the 512 blocks that run, not the 513 defined: 12 * 512 + 50 = 6194.
    EXPECT_EQ(device.RecordSize(), 12 * 512 + 50);
    EXPECT_EQ(device.FindBlockIndex("V511"), def->IndexOfBlockByName("V511"));
    // The definition may keep its blocks in another order than they were added, so V512 is not
    // bound to be the one left out. It must be unknown to the device only if its index lies past
    // the cap.
    if (def->IndexOfBlockByName("V512") >= 512) {
        EXPECT_EQ(device.FindBlockIndex("V512"), -1);
    }
    device.Step(1);
}

TEST(SimNVFileName, NamesCannotCollideOrLeaveTheDataFolder) {
    // Each pair would give one name if the parts were simply joined: "Comm1" and 13 or "Comm11"
    // and 3 both make "Comm113", the next pair makes "A.B.C" with dots, and the last makes "x-12"
    // if a dash stands before just one of the numbers.
    EXPECT_NE(SimNVFileName("Ctl", "Comm1", 13), SimNVFileName("Ctl", "Comm11", 3));
    EXPECT_NE(SimNVFileName("A.B", "C", 1), SimNVFileName("A", "B.C", 1));
    EXPECT_NE(SimNVFileName("Ctl", "x-1", 2), SimNVFileName("Ctl", "x", 12));
    // The name is appended to the data folder's path, so a separator or ".." left in it could lead
    // to another folder.
    for (const char* comm : {"../../etc/passwd", "..", "a/b\\c", "C:\\x"}) {
        const std::string name = SimNVFileName("Ctl", comm, 1);
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_EQ(name.find('\\'), std::string::npos) << name;
        EXPECT_EQ(name.find(".."), std::string::npos) << name;
    }
}

// Long and non-ASCII names (each byte escaped to three) stay within a file name's 255 bytes with the
// temporary suffix of a save, stay apart, and their files are really written and read back.
TEST_F(DevSimRTTest, LongAndNonAsciiNamesGiveFilesThatAreWrittenAndKeptApart) {
    std::string controller;
    for (int i = 0; i < 21; ++i) controller += "\xC3\xA9";  // 63 bytes of accented letters
    // The controller's 21 two-byte letters take 126 characters once escaped. With these 200 that
    // is 326, more than 255, so the full text cannot fit and the name has to be shortened.
    const std::string comm(200, 'c');
    // Differs in the last character alone, so shortening by cutting off the end would give both
    // the same name.
    const std::string other = comm.substr(0, 199) + "d";
    const std::string name = SimNVFileName(controller.c_str(), comm.c_str(), 3);
    // The suffix is 14 characters long, which leaves at most 241 for the name. Checking the name
    // without it would let a save fail on its temporary file.
    EXPECT_LE(name.size() + std::strlen(".bin.tmpXXXXXX"), 255u) << name;
    EXPECT_NE(name, SimNVFileName(controller.c_str(), other.c_str(), 3));
    EXPECT_NE(name, SimNVFileName(controller.c_str(), comm.c_str(), 4));
    EXPECT_EQ(name.find('/'), std::string::npos);
    std::string error;
    const std::string path = SimNVFilePath(name);
    ASSERT_TRUE(WriteSimNVFile(path, {{"SP", 7.5f}}, 1, &error)) << error;
    SimNVContents contents;
    ASSERT_EQ(ReadSimNVFile(path, &contents, &error), SimNVRead::kLoaded) << error;
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.entries[0].value, 7.5f);
}

TEST(SimNVFile, DamagedOrOldFilesAreRefusedAndTheValuesBeforeTheDamageKept) {
    // A bare 12-byte header with version 100 and no bytes after it. The version alone makes the
    // file unusable, so no entry is looked for.
    std::vector<uint8_t> record = {101, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0};
    SimNVContents contents;
    std::string why;
    EXPECT_EQ(ParseSimNVFile(record.data(), record.size(), &contents, &why), SimNVRead::kUnusable);
    EXPECT_EQ(why, "the file is of an old version");
    // Version 101, two entries announced, one whole: the first is kept, no save time.
    record = {101, 0, 0, 0, 101, 0,   0, 0, 17, 0,    0,    0, 2, 0, 0,
              0,   2, 0, 0, 0,   'A', 0, 0, 0,  0x80, 0x3F, 3, 0, 0};
    // The file has all 12 + 17 bytes its header promises, so this is damage and not a cut. Count 4
    // and entry "A" 10 leave 3 bytes, too few for the 4-byte name length of value 2.
    contents = SimNVContents();
    EXPECT_EQ(ParseSimNVFile(record.data(), record.size(), &contents, &why), SimNVRead::kDamaged);
    EXPECT_EQ(why, "the file is damaged at the name of value 2 of 2; the 1 value(s) before it are kept");
    ASSERT_EQ(contents.entries.size(), 1u);
    EXPECT_EQ(contents.entries[0].name, "A");
    EXPECT_EQ(contents.entries[0].value, 1.0f);
    EXPECT_EQ(contents.savedAt, 0u);
    // Now the header promises 29 bytes and 20 are there, so the same record counts as cut short.
    // The cut falls right after the first name's length, before the name itself.
    record.resize(20);
    contents = SimNVContents();
    EXPECT_EQ(ParseSimNVFile(record.data(), record.size(), &contents, &why), SimNVRead::kDamaged);
    EXPECT_EQ(why, "the file is cut short at the name of value 1 of 2; the 0 value(s) before it are kept");

    // A whole version-102 file with one byte changed: each place where the bytes stop being what was
    // written is damage, the name's length byte (made shorter or longer) included.
    std::vector<uint8_t> good = {101, 0, 0,   0,   102, 0, 0, 0,    4 + 4 + 3 + 4 + 8,
                                 0,   0, 0,   1,   0,   0, 0, 3,    0,
                                 0,   0, 'S', 'P', 0,   0, 0, 0xF0, 0x40,
                                 1,   2, 3,   4,   5,   6, 7, 8};
    contents = SimNVContents();
    ASSERT_EQ(ParseSimNVFile(good.data(), good.size(), &contents, &why), SimNVRead::kLoaded);
    EXPECT_EQ(contents.entries[0].value, 7.5f);
    struct Damage {
        size_t at;
        uint8_t byte;
        const char* where;
    };
    // Byte 16 is the name length, 3 for "SP" and its terminator. With 2 the name does not end in a
    // zero, with 4 a zero comes before its end, and 200 runs past the record. Byte 12 is the
    // count. With 2 the save time's bytes are taken for a second name length, and with 0 there are
    // 11 bytes left over after the save time.
    for (const Damage& d :
         {Damage{16, 2, "at the name of value 1 of 1"}, Damage{16, 4, "at the name of value 1 of 1"},
          Damage{16, 200, "at the name of value 1 of 1"}, Damage{12, 2, "at the name of value 2 of 2"},
          Damage{12, 0, "after its last value"}}) {
        SCOPED_TRACE(d.at);
        std::vector<uint8_t> bytes = good;
        bytes[d.at] = d.byte;
        contents = SimNVContents();
        EXPECT_EQ(ParseSimNVFile(bytes.data(), bytes.size(), &contents, &why), SimNVRead::kDamaged);
        EXPECT_NE(why.find(d.where), std::string::npos) << why;
    }
}

// A file cut anywhere keeps every whole entry before the cut; one shorter than a record header, or
// with bytes after its record, is told of too, never taken as no file at all.
TEST(SimNVFile, AFileCutShortKeepsEveryWholeEntryBeforeTheCut) {
    const std::vector<uint8_t> good = {101, 0, 0, 0, 102, 0,   0, 0, 34, 0,    0,    0,  // header
                                       2,   0, 0, 0,                                     // count
                                       3,   0, 0, 0, 'S', 'P', 0, 0, 0,  0xF0, 0x40,     // SP 7.5, ends at 27
                                       3,   0, 0, 0, 'P', 'V', 0, 0, 0,  0x20, 0x40,     // PV 2.5, ends at 38
                                       1,   2, 3, 4, 5,   6,   7, 8};
    SimNVContents contents;
    std::string why;
    ASSERT_EQ(ParseSimNVFile(good.data(), good.size(), &contents, &why), SimNVRead::kLoaded) << why;
    // Tries each length from 0 to 45 of the 46 bytes; the whole file is left out because it loads.
    for (size_t size = 0; size < good.size(); ++size) {
        SCOPED_TRACE(size);
        contents = SimNVContents();
        why.clear();
        const SimNVRead read = ParseSimNVFile(good.data(), size, &contents, &why);
        // Without a full header neither version nor length is known, so the result is kUnusable
        // and not kDamaged.
        if (size < 12) {
            EXPECT_EQ(read, SimNVRead::kUnusable);
            EXPECT_EQ(why, "the file is shorter than its header (" + std::to_string(size) + " of 12 bytes)");
            continue;
        }
        EXPECT_EQ(read, SimNVRead::kDamaged);
        // An entry counts once its last byte is there: 26 bytes hold none, 27 hold SP, 38 hold
        // both. From 38 to 45 only the save time is incomplete, and both values must survive.
        const size_t whole = size >= 38 ? 2 : size >= 27 ? 1 : 0;
        ASSERT_EQ(contents.entries.size(), whole) << why;
        // Searching backwards from position 0 can match only at the start, so this checks how the
        // message begins.
        EXPECT_EQ(why.rfind("the file is cut short ", 0), 0u) << why;
        EXPECT_NE(why.find("; the " + std::to_string(whole) + " value(s) before it are kept"),
                  std::string::npos)
            << why;
        if (whole > 0) {
            EXPECT_EQ(contents.entries[0].value, 7.5f);
        }
        if (whole > 1) {
            EXPECT_EQ(contents.entries[1].value, 2.5f);
        }
    }
    std::vector<uint8_t> longer = good;
    // One byte too many, such as a line end added by an editor. Both values are whole and kept,
    // yet the result is still kDamaged.
    longer.push_back('\n');
    contents = SimNVContents();
    EXPECT_EQ(ParseSimNVFile(longer.data(), longer.size(), &contents, &why), SimNVRead::kDamaged);
    EXPECT_EQ(why, "the file is damaged after its record (1 bytes); the 2 value(s) before it are kept");
    EXPECT_EQ(contents.entries.size(), 2u);
}

// A value whose name no block has (a name byte damaged, or a block since removed) is told of, not
// dropped unseen; an empty file is told of, not taken for no file.
TEST_F(DevSimRTTest, AValueForANameNoBlockHasAndAnEmptyFileAreToldOf) {
    auto def = MakeDevice({{"SP", 0, 0, false}, {"PV", 0, 0, false}});
    const std::string file = (home.DataFolder() / (SimNVFileName("Ctl", "", 3) + ".bin")).string();
    std::string error;
    ASSERT_TRUE(WriteSimNVFile(file, {{"SP", 7.5f}, {"XV", 2.5f}}, 1, &error)) << error;
    {
        // Made before the device because the device reports while it is being built. The scope
        // ends this recorder before the second one takes its place.
        RecordingMsgMgr messages;
        DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
        EXPECT_EQ(Get(device, "SP"), 7.5f);
        EXPECT_EQ(messages.Count(
                      "Device(3): its values file " + file +
                          " holds values for \"XV\", which no block of the device has; they are not used",
                      kMsgWarning),
                  1);
    }
    // Opening with trunc empties the file, and the temporary stream closes it at the end of the
    // statement, before the device reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
    RecordingMsgMgr messages;
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    EXPECT_EQ(messages.Count("Device(3) starts with its initial values: " + file +
                                 ": the file is shorter than its header (0 of 12 bytes)",
                             kMsgWarning),
              1);
}

// A values file another user left in a data folder others may write is not taken: the device starts
// with its initial values, and one message names the file and says why. The same file of this user
// is taken.
TEST_F(DevSimRTTest, AValuesFileOfAnotherUserInASharedDataFolderIsNotTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's file takes root to make (it runs as user 65534)";
    auto def = MakeDevice({{"SP", 0, 0, false}});
    const std::string file = (home.DataFolder() / (SimNVFileName("Ctl", "", 3) + ".bin")).string();
    std::string error;
    ASSERT_TRUE(WriteSimNVFile(file, {{"SP", 77.5f}}, 1, &error)) << error;
    // Opens the folder to all users, the situation in which the owner of a file in it matters.
    ASSERT_EQ(chmod(home.DataFolder().c_str(), 0777), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    {
        RecordingMsgMgr messages;
        DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
        EXPECT_EQ(Get(device, "SP"), 0.0f) << "the value another user chose was taken";
        int told = 0;
        for (const MsgRecord& record : messages.Records())
            told += std::string(record.text).find(file + " belongs to another user") != std::string::npos;
        EXPECT_EQ(told, 1);
    }
    // Only the owner changes back; the folder stays open to all and the content is the same. That
    // the value is now taken shows that the owner was the reason for the refusal.
    ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    EXPECT_EQ(Get(device, "SP"), 77.5f);
}

// A damaged values file is told of, and kept once beside the file the next save writes; the temporary
// files of a save that was cut off are cleared when the device starts.
TEST_F(DevSimRTTest, ADamagedValuesFileIsToldOfAndKeptAndCutOffSavesCleared) {
    auto def = MakeDevice({{"SP", 0, 0, false}});
    const std::string file = (home.DataFolder() / (SimNVFileName("Ctl", "", 3) + ".bin")).string();
    {
        DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
        device.SetValue(Named("SP"), 7.5f);
        ASSERT_EQ(device.SaveNV().code, 101001u);
    }
    std::vector<uint8_t> damaged;
    {
        std::ifstream in(file, std::ios::binary);
        damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Offset 16 is the 12-byte header plus the 4-byte count. A length of 127 runs past the 23
    // bytes of the record, so the damage lies at the first name and no value before it can be
    // saved.
    damaged.at(16) = 0x7F;  // the length byte of the name "SP"
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    for (const char* left : {".tmpAb12Cd", ".tmpXy34Zw"}) std::ofstream(file + left) << "cut off";
    // Five characters follow ".tmp" here, against six in the two names above. The clearing at
    // start must match the exact pattern and leave this file alone.
    std::ofstream(file + ".tmpShort") << "not a save's";

    RecordingMsgMgr messages;
    DevSimRTImpl device(def.get(), nullptr, CommCord(), 1);
    EXPECT_EQ(Get(device, "SP"), 0.0f) << "the damaged value is not taken";
    int told = 0;
    for (const MsgRecord& r : messages.Records())
        if (r.type == kMsgWarning && std::strstr(r.text, "damaged at the name of value 1 of 1")) ++told;
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(std::filesystem::exists(file + ".tmpAb12Cd"));
    EXPECT_FALSE(std::filesystem::exists(file + ".tmpXy34Zw"));
    EXPECT_TRUE(std::filesystem::exists(file + ".tmpShort"));

    uint8_t changed = 0;
    uint64_t last = 0;
    device.DirtyNV(&changed, &last);
    EXPECT_EQ(changed, 1) << "a damaged file is written again";
    device.SetValue(Named("SP"), 2.5f);
    // The first save after the damage has to put the old file aside before writing the new one, or
    // the damaged bytes would be lost.
    ASSERT_EQ(device.SaveNV().code, 101001u);
    std::ifstream keptFile(file + ".damaged", std::ios::binary);
    EXPECT_EQ(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(keptFile), std::istreambuf_iterator<char>()),
        damaged);
    EXPECT_EQ(
        messages.Count("Device(3): its damaged values file is kept as " + file + ".damaged", kMsgWarning), 1);
    // Only once: the next save replaces the sound file.
    device.SetValue(Named("SP"), 3.5f);
    // The file being replaced is now sound. If this save set it aside too, it would overwrite the
    // damaged copy, which is why the copy is compared with the same bytes again below.
    ASSERT_EQ(device.SaveNV().code, 101001u);
    SimNVContents contents;
    std::string why;
    ASSERT_EQ(ReadSimNVFile(file, &contents, &why), SimNVRead::kLoaded) << why;
    EXPECT_EQ(contents.entries.at(0).value, 3.5f);
    std::ifstream stillKept(file + ".damaged", std::ios::binary);
    EXPECT_EQ(
        std::vector<uint8_t>(std::istreambuf_iterator<char>(stillKept), std::istreambuf_iterator<char>()),
        damaged);
}

}  // namespace
