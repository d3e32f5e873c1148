// OEM configuration, the hardware-code table, the comm definition record, protected secrets and the
// node name.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Trelvo/AppStartUp.h"
#include "Trelvo/NodeName.h"
#include "Trelvo/OemConfig.h"
#include "Trelvo/ProtectedText.h"
#include "Trelvo/UploadMainForm.h"
#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/PasswordField.h"
#include "common_dlgs/ErrorDialog.h"
#include "device_access/HwCodeTable.h"
#include "tests/Trelvo/ProgramHome.h"
#include "tests/support/files/FileLimits.h"
#include "tools/tools_src/RecordStream.h"

namespace {

// Tests what the program stores and names for itself: OEM names, hardware codes, the settings
// file, protected passwords, the node name and the error dialog's place. The settings tests mostly
// follow one path: fill an UploadSettings, write it, perhaps cut the file or change a byte, then
// read it into a fresh object and compare the result code, the fields and the damage text.
// TempHome gives a test its own folder for settings files and for the user key that protects
// passwords. The OEM configuration is global to the process, so it is reset after each test of
// this fixture.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override { dir_ = trelvotest::MakeProgramHome("/tmp/trelvo-unit-XXXXXX"); }
    void TearDown() override {
        ResetOemConfig();
        std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

TEST(HwCodeTableTest, FirstRowWinsAndUnknownCodesHaveNoType) {
    // Pinned on purpose: adding or removing a row of the table means changing this number too.
    EXPECT_EQ(kHwCodeRowCount, 49);
    struct Case {
        uint8_t code;
        int32_t type;
    } cases[] = {{0x02, 3},  {0x01, 4},  {0x48, 28}, {0xC8, 28},
                 {0xBC, 20}, {0x00, 14}, {0xC5, 30}, {0x1A, -1}};
    // The code is cast to int for the message, because a uint8_t would be printed as a character.
    for (const Case& c : cases) EXPECT_EQ(DeviceTypeOfHwCode(c.code), c.type) << int(c.code);
    // The name is found in two steps, from code to type and from type to name: 0x01 has type 4, so
    // the name is entry 4. The OEM text can therefore rename a device without touching the code
    // table.
    EXPECT_STREQ(DeviceTypeName(0x01), ShortHwCoreNames[4]);
    EXPECT_STREQ(DeviceTypeName(0x1A), "Unknown Device");
}

TEST_F(TempHome, OemTextReplacesNamesAndFlags) {
    ApplyOemConfigText("ApplicationName=Demo\nQ387T=False\nShortHwCoreNames=,,\n");
    EXPECT_STREQ(ApplicationName(), "Demo");
    EXPECT_EQ(MainCaption(), "Demo V626");
    EXPECT_EQ(UPLOADMainForm::SettingsPath(), dir_ + "/Demo.dat");
    EXPECT_TRUE(NetworkControllerMethodEnabled()) << "only the exact text false hides the method";
    EXPECT_STREQ(ShortHwCoreNames[4], "Core 4") << "a value of separators only is absent";

    ApplyOemConfigText("Q387T=false\n");
    EXPECT_FALSE(NetworkControllerMethodEnabled());

    std::string forty = "ShortHwCoreNames=";
    // Builds N0,N1 and so on to N39, so that each name tells its own index.
    for (int i = 0; i < 40; ++i) forty += (i ? ",N" : "N") + std::to_string(i);
    ApplyOemConfigText((forty + "\nHexFileSearchStr=\"a, b\",c\n").c_str());
    EXPECT_STREQ(ShortHwCoreNames[0], "N0");
    EXPECT_STREQ(ShortHwCoreNames[31], "N31");
    // Quotes keep a comma inside one entry and are dropped from the value, so this text makes two
    // entries and not three.
    EXPECT_STREQ(HexFileSearchStr[0], "a, b");
    EXPECT_STREQ(HexFileSearchStr[1], "c");
    // Code 0x02 has type 3, so it now shows the OEM name at index 3.
    EXPECT_STREQ(DeviceTypeName(0x02), "N3");

    // The reset has to bring back the lists as well as the single values.
    ResetOemConfig();
    EXPECT_STREQ(ApplicationName(), "DEBUGTrelvo");
    EXPECT_STREQ(ShortHwCoreNames[4], "Core 4");
}

TEST_F(TempHome, ReadingWithoutTheResourceKeepsTheDefaults) {
    const char* error = nullptr;
    // The caller learns of the absent resource from the return value and the text, while the names
    // stay usable.
    EXPECT_FALSE(ReadOEMConfig(&error));
    EXPECT_STREQ(error, "Read OEM RCData Error:");
    EXPECT_STREQ(ApplicationName(), "DEBUGTrelvo");
}

// Returns the file's raw bytes. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(TempHome, SettingsFileRoundTripsWithPasswordsProtected) {
    const std::string path = dir_ + "/t.dat";
    UploadSettings out;
    COMMPortDef* port = out.commDef->GetPortDef();
    port->GetSerial()->SetPortName("/dev/ttyUSB3");
    port->GetSerial()->SetBaud(57600);
    port->GetSerial()->SetParity('E');
    port->GetMBGateway()->SetHost("gw.local");
    port->GetServerGateway()->SetUserName("tech");
    port->GetServerGateway()->SetPassword("s3cret-pass");
    out.method = 4;
    std::strcpy(out.addressList, "1,3,5-12");
    std::strcpy(out.kirrelPassword, "nc-pass");
    out.kirrelPort = 7000;
    out.kirrelViaCloud = 1;
    out.lastDevice.deviceAddress = 12;
    std::string error, warning;
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, &error, &warning)) << error;
    EXPECT_TRUE(warning.empty());
    // Protection must apply to what is written, not to the live definition, which the program goes
    // on using after a save.
    EXPECT_STREQ(port->GetServerGateway()->GetPassword(), "s3cret-pass") << "the definition itself keeps it";
    const std::string bytes = FileBytes(path);
    // The raw bytes are searched because a read would open the password and hide how it was
    // stored.
    EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos) << "no password is stored in the clear";
    EXPECT_EQ(bytes.find("nc-pass"), std::string::npos);

    UploadSettings in;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead) << in.damage;
    EXPECT_EQ(in.method, 4);
    EXPECT_STREQ(in.addressList, "1,3,5-12");
    EXPECT_STREQ(in.kirrelPassword, "nc-pass");
    EXPECT_EQ(in.kirrelPort, 7000u);
    EXPECT_EQ(in.kirrelViaCloud, 1);
    EXPECT_EQ(in.lastDevice.deviceAddress, 12);
    COMMPortDef* read = in.commDef->GetPortDef();
    EXPECT_STREQ(in.commDef->GetName(), "CommDef");
    EXPECT_STREQ(read->GetSerial()->GetPortName(), "/dev/ttyUSB3");
    EXPECT_EQ(read->GetSerial()->GetBaud(), 57600u);
    EXPECT_EQ(read->GetSerial()->GetParity(), 'E');
    EXPECT_STREQ(read->GetMBGateway()->GetHost(), "gw.local");
    // This port was not set above, so it shows that a default survives the round trip as well.
    EXPECT_EQ(read->GetMBGateway()->GetPort(), 502u);
    EXPECT_STREQ(read->GetServerGateway()->GetUserName(), "tech");
    EXPECT_STREQ(read->GetServerGateway()->GetPassword(), "s3cret-pass");
}

// A version 101 file written by an older program: plain passwords, no network-controller fields.
void WriteOldFile(const std::string& path, uint32_t version) {
    // Writes the fields by hand in file order: method, comm definition, address list, program file
    // and, above version 101, the network controller's five fields. The order and widths must stay
    // as they are, since they stand for files already on disk. The writer is declared after the
    // stream it uses, so it is destroyed first.
    std::unique_ptr<bStream> file(CreatebStreamFileWrite(path.c_str()));
    pStreamWriter top(file.get(), 0, version);
    top.WriteI32(1);
    std::unique_ptr<CommDefImpl> def = NewUploadCommDef();
    def->GetPortDef()->GetServerGateway()->SetPassword("older-plain");
    def->Save(&top, true);
    // The rest of the array is zero-filled, so the fixed 256-byte field holds no stray bytes.
    char text[256] = "7-9";
    top.WriteBytes(text, 256);
    char program[256] = "/tmp/p.bin";
    top.WriteBytes(program, 256);
    if (version > 101) {
        top.WriteString("10.0.0.1");
        top.WriteString("Node");
        top.WriteString("plain-nc");
        // Differs from the default 5002, so a port that was read can be told from one that was
        // not.
        top.WriteU32(5003);
        top.WriteU8(0);
    }
}

// A key folder another user made is not used: both passwords are left out of the file, and the
// warning names the key and says why.
TEST_F(TempHome, APasswordNotStoredForWantOfAKeySaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's folder takes root to make (it runs as user 65534)";
    const std::string keys = dir_ + "/trelvo";
    ASSERT_EQ(mkdir(keys.c_str(), 0700), 0);
    ASSERT_EQ(chown(keys.c_str(), 65534, 65534), 0);
    for (const bool serverGateway : {true, false}) {
        SCOPED_TRACE(serverGateway ? "server gateway" : "network controller");
        // Each round sets just one of the two passwords, so the warning must name that one and no
        // other.
        UploadSettings out;
        if (serverGateway)
            out.commDef->GetPortDef()->GetServerGateway()->SetPassword("s3cret-pass");
        else
            std::strcpy(out.kirrelPassword, "nc-pass");
        std::string error, warning;
        ::testing::internal::CaptureStderr();
        // The save still succeeds: the other settings are written, and only the password is left
        // out, with a warning.
        ASSERT_TRUE(WriteUploadSettings((dir_ + "/t.dat").c_str(), out, &error, &warning)) << error;
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(warning, std::string("The ") + (serverGateway ? "server gateway" : "network controller") +
                               " password could not be stored protected and was not saved: the key " + keys +
                               "/user.key is in a folder of another user.");
    }
}

TEST_F(TempHome, OlderFilesAndPlainPasswordsAreRead) {
    const std::string path = dir_ + "/old.dat";
    for (uint32_t version : {101u, 102u}) {
        WriteOldFile(path, version);
        UploadSettings in;
        ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
        EXPECT_EQ(in.method, 1);
        EXPECT_STREQ(in.addressList, "7-9");
        EXPECT_STREQ(in.programFile, "/tmp/p.bin");
        EXPECT_STREQ(in.commDef->GetPortDef()->GetServerGateway()->GetPassword(), "older-plain");
        // Version 101 ends before the network controller's fields, so they keep their defaults: no
        // password and port 5002.
        EXPECT_STREQ(in.kirrelPassword, version > 101 ? "plain-nc" : "");
        EXPECT_EQ(in.kirrelPort, version > 101 ? 5003u : 5002u);
    }
}

TEST_F(TempHome, DamagedFilesKeepTheDefaults) {
    const std::string path = dir_ + "/cut.dat";
    UploadSettings out;
    out.commDef->GetPortDef()->GetSerial()->SetPortName("/dev/ttyACM0");
    out.method = 1;
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, nullptr, nullptr));
    const std::string whole = FileBytes(path);
    // Cut inside the comm definition: the method is read, the definition is a fresh one.
    for (size_t cut : {size_t{17}, size_t{60}, whole.size() / 2}) {
        // The temporary stream closes at the end of the statement, so the cut file is complete on
        // disk before it is read.
        std::ofstream(path, std::ios::binary) << whole.substr(0, cut);
        UploadSettings in;
        EXPECT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kCommDefDamaged) << cut;
        EXPECT_EQ(in.method, 1) << cut;
        // COM1 is the default. A definition read only in part is dropped whole, so the stored port
        // name must not show up.
        EXPECT_STREQ(in.commDef->GetPortDef()->GetSerial()->GetPortName(), "COM1") << cut;
        EXPECT_EQ(in.commDef->GetPortDef()->GetMBGateway()->GetPort(), 502u) << cut;
    }
    // Five bytes are too few for the record's header, so nothing is taken from the file. An absent
    // file and a path that is too long have results of their own, which lets the caller tell them
    // apart.
    std::ofstream(path, std::ios::binary) << "short";
    UploadSettings in;
    EXPECT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kUnreadable);
    EXPECT_EQ(ReadUploadSettings((dir_ + "/none.dat").c_str(), &in), SettingsReadResult::kMissing);
    EXPECT_EQ(ReadUploadSettings((dir_ + "/" + std::string(250, 'n') + ".dat").c_str(), &in),
              SettingsReadResult::kPathTooLong);
}

// A file cut at any length, or with any byte of its comm definition's length or the address list's
// neighbours changed, is never read as sound: it says where, and no field read from damaged bytes is
// used (the address list is the one written or the default, never bytes of another field).
TEST_F(TempHome, EveryCutAndDamagedLengthIsToldAndUsesNoDamagedField) {
    const std::string path = dir_ + "/cut.dat";
    UploadSettings out;
    out.method = 1;
    std::strcpy(out.addressList, "1-20");
    std::strcpy(out.kirrelAddress, "10.0.0.9");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, nullptr, nullptr));
    const std::string whole = FileBytes(path);
    // One cut for each length from 12 bytes to one byte short of the whole file. The assertion in
    // the loop stops at the first failure instead of reporting hundreds.
    for (size_t cut = 12; cut < whole.size(); ++cut) {
        std::ofstream(path, std::ios::binary) << whole.substr(0, cut);
        UploadSettings in;
        const SettingsReadResult result = ReadUploadSettings(path.c_str(), &in);
        ASSERT_TRUE(result == SettingsReadResult::kCommDefDamaged || result == SettingsReadResult::kDamaged)
            << cut;
        // Finding the text with rfind at position 0 is a test for how the string starts.
        EXPECT_EQ(in.damage.rfind("the file is cut short", 0), 0u) << cut << ": " << in.damage;
        EXPECT_TRUE(std::string(in.addressList).empty() || std::string(in.addressList) == "1-20") << cut;
        EXPECT_TRUE(std::string(in.kirrelAddress).empty() || std::string(in.kirrelAddress) == "10.0.0.9")
            << cut;
    }
    // Each byte of the body's length words and counts turned: what is read either is the file's or is
    // not taken, and a damaged file says so.
    for (size_t at = 12; at < whole.size(); ++at) {
        // Starts from the sound bytes each time, so exactly one byte is wrong in each round.
        std::string changed = whole;
        changed[at] = static_cast<char>(changed[at] ^ 0x80);
        std::ofstream(path, std::ios::binary) << changed;
        UploadSettings in;
        const SettingsReadResult result = ReadUploadSettings(path.c_str(), &in);
        // A byte flipped inside the address text itself leaves all lengths right and can read as a
        // different list, so a changed list is allowed when the result is kRead.
        EXPECT_TRUE(std::string(in.addressList).empty() || std::string(in.addressList) == "1-20" ||
                    result == SettingsReadResult::kRead)
            << at;
        if (result != SettingsReadResult::kRead) {
            EXPECT_NE(in.damage, "") << at;
        }
    }
}

// The settings of the damage rows below: every field away from its default, both passwords set.
UploadSettings SettingsToDamage() {
    UploadSettings out;
    out.method = 4;
    out.commDef->GetPortDef()->GetServerGateway()->SetUserName("tech");
    out.commDef->GetPortDef()->GetServerGateway()->SetPassword("s3cret-pass");
    std::strcpy(out.addressList, "1-20");
    std::strcpy(out.kirrelAddress, "10.0.0.9");
    std::strcpy(out.kirrelConnectName, "Node-7");
    std::strcpy(out.kirrelPassword, "nc-pass");
    // The defaults are port 5002, no cloud and device address -1, so a field that fell back shows
    // in the tests below.
    out.kirrelPort = 7000;
    out.kirrelViaCloud = 1;
    out.lastDevice.deviceAddress = 12;
    return out;
}

// The bytes are passed by value, so the caller's sound copy stays whole and each call damages one
// byte only.
void WriteChanged(const std::string& path, std::string bytes, size_t at, char value) {
    bytes[at] = value;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One byte of the "pw1:" mark of a stored password changed, to any value: the password is damaged, not a
// plain one. It reads as none, the read says where, the other fields are kept (the mark moves nothing)
// and a save writes no trace of it. A byte changed inside the sealed text leaves a password this key
// cannot open, which is kept as it is stored (another user's would look so).
TEST_F(TempHome, ADamagedPasswordMarkIsNoPasswordAndSaidWhere) {
    const std::string path = dir_ + "/marks.dat";
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), SettingsToDamage(), nullptr, nullptr));
    const std::string whole = FileBytes(path);
    // The comm definition is written before the network controller's fields, so the first mark is
    // the server gateway's. If there were no mark at all, server + 1 would wrap to 0 and the
    // second search would fail too, so the one check below covers both.
    const size_t server = whole.find(kProtectedTextMark), node = whole.find(kProtectedTextMark, server + 1);
    ASSERT_NE(node, std::string::npos) << "both passwords are stored protected";
    // The server gateway's is a fixed-width field, the network controller's a counted text: told at the
    // field and at the text's length word.
    const struct {
        size_t mark;
        size_t toldAt;
        const char* whose;
    } passwords[] = {{server, server, "server gateway"}, {node, node - 4, "network controller"}};
    for (const auto& password : passwords) {
        // The mark is four bytes long. For its first byte, 'p' (0x70), the values tried are 'q',
        // 'o', 0xF0 and zero.
        for (size_t at = password.mark; at < password.mark + 4; ++at) {
            const char was = whole[at];
            for (const char value : {static_cast<char>(was + 1), static_cast<char>(was - 1),
                                     static_cast<char>(was ^ 0x80), '\0'}) {
                SCOPED_TRACE(std::string(password.whose) + " mark byte " +
                             std::to_string(at - password.mark) + " made " +
                             std::to_string(static_cast<unsigned char>(value)));
                WriteChanged(path, whole, at, value);
                UploadSettings in;
                const SettingsReadResult result = ReadUploadSettings(path.c_str(), &in);
                EXPECT_STREQ(in.addressList, "1-20");
                const bool nodeText = password.mark == node;
                // Only the counted text has a length that an early terminator contradicts. In the
                // server gateway's fixed-width field a zero is reported as a damaged mark, like
                // the other values.
                if (nodeText && value == '\0') {
                    // A terminator inside a counted text is damage of the text: its section is not used.
                    EXPECT_EQ(result, SettingsReadResult::kDamaged);
                    EXPECT_EQ(
                        in.damage.rfind(
                            "at offset " + std::to_string(password.toldAt) + ": a text's length of ", 0),
                        0u)
                        << in.damage;
                    EXPECT_STREQ(in.kirrelPassword, "");
                    EXPECT_EQ(in.kirrelPort, 5002u);
                    continue;
                }
                // A damaged mark does not make the file damaged: the result stays kRead, and the
                // message goes to damagedPasswords instead of damage.
                EXPECT_EQ(result, SettingsReadResult::kRead) << in.damage;
                const std::string& told =
                    nodeText ? in.damagedPasswords.networkController : in.damagedPasswords.serverGateway;
                EXPECT_EQ(told, "at offset " + std::to_string(password.toldAt) +
                                    ": the protection mark of the stored " + password.whose +
                                    " password is damaged; the password is taken as none");
                // Unopened is kept for passwords whose mark is sound but which this key cannot
                // open. The two must not mix, because an unopened text is preserved on a save and
                // a damaged one is dropped.
                EXPECT_FALSE(in.unopened.Any());
                EXPECT_STREQ(in.commDef->GetPortDef()->GetServerGateway()->GetPassword(),
                             nodeText ? "s3cret-pass" : "");
                EXPECT_STREQ(in.kirrelPassword, nodeText ? "" : "nc-pass");
                EXPECT_EQ(in.kirrelPort, 7000u);
                EXPECT_EQ(in.lastDevice.deviceAddress, 12);

                ASSERT_TRUE(WriteUploadSettings(path.c_str(), in, nullptr, nullptr));
                // Looks for 24 bytes of the old sealed text just after its mark. The other
                // password is sealed afresh on saving, so it cannot cause a match.
                EXPECT_EQ(FileBytes(path).find(whole.substr(password.mark + 4, 24)), std::string::npos)
                    << "the damaged text was written back";
                UploadSettings again;
                EXPECT_EQ(ReadUploadSettings(path.c_str(), &again), SettingsReadResult::kRead);
                // One save is enough to clear the report. The next round starts from the sound
                // bytes again.
                EXPECT_FALSE(again.damagedPasswords.Any());
            }
        }
        SCOPED_TRACE(std::string(password.whose) + " sealed text changed");
        // Ten bytes on from the mark's start is past its four bytes and inside the sealed text.
        WriteChanged(path, whole, password.mark + 10, static_cast<char>(whole[password.mark + 10] ^ 0x01));
        UploadSettings in;
        EXPECT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
        EXPECT_FALSE(in.damagedPasswords.Any());
        EXPECT_TRUE(in.unopened.Any());
    }
}

// A text's length one off (or any byte of it changed) is damage found at the text itself, before any
// field is read from shifted bytes: that field and those after it in its section are not used, and no
// value of them comes from another field's bytes (a port of 16777235 was one).
TEST_F(TempHome, ADamagedTextLengthIsToldWhereItIsAndNothingShiftedIsUsed) {
    const std::string path = dir_ + "/lengths.dat";
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), SettingsToDamage(), nullptr, nullptr));
    const std::string whole = FileBytes(path);
    for (const char* text : {"10.0.0.9", "Node-7"}) {
        // A text is stored as a four-byte length and then its characters with the terminator, so
        // the length starts four bytes before the text.
        const size_t length = whole.find(std::string(text) + '\0') - 4;
        ASSERT_EQ(static_cast<uint8_t>(whole[length]), std::strlen(text) + 1);
        for (size_t at = length; at < length + 4; ++at) {
            for (const char value : {static_cast<char>(whole[at] + 1), static_cast<char>(whole[at] - 1),
                                     static_cast<char>(whole[at] ^ 0x80)}) {
                SCOPED_TRACE(std::string(text) + "'s length byte " + std::to_string(at - length) + " made " +
                             std::to_string(static_cast<unsigned char>(value)));
                WriteChanged(path, whole, at, value);
                UploadSettings in;
                EXPECT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kDamaged);
                // The offset is that of the length word's first byte, whichever of its four bytes
                // was changed.
                EXPECT_EQ(in.damage.rfind("at offset " + std::to_string(length) + ": ", 0), 0u) << in.damage;
                EXPECT_STREQ(in.addressList, "1-20") << "what lies before the damage is kept";
                // Empty even when the damage is in the length of "Node-7", which comes after the
                // address: the section is taken whole or not at all.
                EXPECT_STREQ(in.kirrelAddress, "");
                EXPECT_STREQ(in.kirrelConnectName, "");
                EXPECT_STREQ(in.kirrelPassword, "");
                EXPECT_EQ(in.kirrelPort, 5002u);
                EXPECT_EQ(in.kirrelViaCloud, 0);
                EXPECT_EQ(in.lastDevice.deviceAddress, -1);
            }
        }
    }
}

TEST_F(TempHome, AFailedSaveKeepsTheLastGoodFile) {
    const std::string path = dir_ + "/kept.dat";
    UploadSettings out;
    out.method = 1;
    std::strcpy(out.addressList, "1-20");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, nullptr, nullptr));
    const std::string good = FileBytes(path);
    // The file must be longer than the limit set below, or the second save could succeed.
    ASSERT_GT(good.size(), 100u);

    out.method = 4;
    std::string error;
    {
        // The limit lasts for this block only, so the checks after it run without it.
        filetest::FileSizeLimit limit(100);
        EXPECT_FALSE(WriteUploadSettings(path.c_str(), out, &error, nullptr));
    }
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(FileBytes(path), good) << "a failed write must not cut the file";
    UploadSettings in;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
    // The first save's method and not the 4 of the failed one.
    EXPECT_EQ(in.method, 1);
}

TEST_F(TempHome, TheLongestAcceptedPasswordFitsTheFileProtected) {
    std::string sealed;
    ASSERT_TRUE(ProtectText(std::string(kMaxStoredPasswordLength, 'x').c_str(), &sealed));
    // 255 characters and a terminator make 256 bytes. One character more in the password must go
    // over that, which ties kMaxStoredPasswordLength to the sealed size in both directions.
    EXPECT_LE(sealed.size(), 255u);
    ASSERT_TRUE(ProtectText(std::string(kMaxStoredPasswordLength + 1, 'x').c_str(), &sealed));
    EXPECT_GT(sealed.size(), 255u) << "the limit is the longest that fits";

    // One set without the dialog is left out with a warning rather than stored cut.
    UploadSettings out;
    // Fills the array directly, past the length limit. The text ends at the zero that the array
    // already holds after these 200 bytes.
    std::memset(out.kirrelPassword, 'k', 200);
    std::string warning;
    const std::string path = dir_ + "/long.dat";
    // An oversized password costs only itself: the save succeeds and the warning tells of the
    // loss.
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, nullptr, &warning));
    EXPECT_FALSE(warning.empty());
    UploadSettings in;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
    EXPECT_STREQ(in.kirrelPassword, "");
}

TEST_F(TempHome, ProtectedTextOpensOnlyWithThisUsersKey) {
    std::string sealed;
    ASSERT_TRUE(ProtectText("pa55", &sealed));
    EXPECT_EQ(sealed.rfind("pw1:", 0), 0u);
    EXPECT_EQ(UnprotectText(sealed.c_str()), "pa55");
    std::string again;
    ASSERT_TRUE(ProtectText("pa55", &again));
    EXPECT_NE(again, sealed) << "every protection uses a fresh nonce";
    // Starts as true, so the next check passes only if the call really clears it.
    bool unopened = true;
    // Text without the mark is returned as it is, which is how plain passwords in older files are
    // still read.
    EXPECT_EQ(UnprotectText("plain value", &unopened), "plain value");
    EXPECT_FALSE(unopened);
    // The mark alone is not enough: what follows it must decode and open, or the result is empty
    // and reported as unopened.
    EXPECT_EQ(UnprotectText("pw1:not base64!", &unopened), "");
    EXPECT_TRUE(unopened);

    std::filesystem::remove(dir_ + "/trelvo/user.key");  // another user's key now
    EXPECT_EQ(UnprotectText(sealed.c_str(), &unopened), "") << "what cannot be opened is no password";
    EXPECT_TRUE(unopened);
    // The key was removed above, so the file seen here was made anew by the failed opening. Only
    // its owner may have rights to it. If no file were there, its permissions would read as
    // unknown, with all bits set, and the checks would fail.
    auto mode = std::filesystem::status(dir_ + "/trelvo/user.key").permissions();
    EXPECT_EQ(mode & std::filesystem::perms::group_all, std::filesystem::perms::none);
    EXPECT_EQ(mode & std::filesystem::perms::others_all, std::filesystem::perms::none);
}

// Two users of one installation share its settings file, each with a key of their own: neither
// can open the other's passwords, and neither's save takes them away unless they set that password.
TEST_F(TempHome, AnotherUsersStoredPasswordsStayUntilThisUserSetsThatPassword) {
    const std::string path = dir_ + "/shared.dat";
    const std::string userA = dir_ + "/a", userB = dir_ + "/b";
    // The key's folder follows XDG_CONFIG_HOME, so changing it switches to another user with
    // another key.
    auto as = [](const std::string& user) { setenv("XDG_CONFIG_HOME", user.c_str(), 1); };
    // Reads the shared file as the current user and joins both passwords as gateway/controller, so
    // one comparison covers the two.
    auto passwords = [&](bool* unopened) {
        UploadSettings in;
        EXPECT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
        *unopened = in.unopened.Any();
        return std::string(in.commDef->GetPortDef()->GetServerGateway()->GetPassword()) + "/" +
               in.kirrelPassword;
    };
    as(userA);
    UploadSettings out;
    out.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    std::strcpy(out.kirrelPassword, "nc-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), out, nullptr, nullptr));

    as(userB);
    // The second round reads a file that user B has already saved, so A's texts must survive being
    // carried over more than once.
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        UploadSettings in;
        ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
        EXPECT_TRUE(in.unopened.Any()) << "reported at every read while the texts are there";
        EXPECT_STREQ(in.kirrelPassword, "");
        EXPECT_STREQ(in.commDef->GetPortDef()->GetServerGateway()->GetPassword(), "");
        // Changes another field, so the save has a reason of its own while the passwords stay
        // unset.
        std::strcpy(in.addressList, "1-5");
        ASSERT_TRUE(WriteUploadSettings(path.c_str(), in, nullptr, nullptr));
    }
    bool unopened = true;
    as(userA);
    EXPECT_EQ(passwords(&unopened), "gw-pass/nc-pass") << "the other user's saves took them away";
    EXPECT_FALSE(unopened);

    // The second user sets the network controller's password: it is theirs now; the gateway's stays.
    as(userB);
    UploadSettings in;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &in), SettingsReadResult::kRead);
    std::strcpy(in.kirrelPassword, "b-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), in, nullptr, nullptr));
    // B still cannot open the gateway's password, so the part before the slash is empty.
    EXPECT_EQ(passwords(&unopened), "/b-pass");
    as(userA);
    EXPECT_EQ(passwords(&unopened), "gw-pass/");
    // True again for A, this time because of the controller's password that B has sealed.
    EXPECT_TRUE(unopened);
}

TEST(NodeNameTest, ThreeLettersMacAndTheProcessIdsLowByteFirst) {
    // "Upload" is cut to its first three letters. Process id 0x1234 is written low byte first as
    // 3412, and the closing space is part of the text.
    EXPECT_EQ(DeviceIdText("Upload", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0x1234), "Upl_001A2B3C4D5E_3412 ");
    // Only the low 16 bits of the id are used: 0x12345 leaves 0x2345, written as 4523.
    EXPECT_EQ(DeviceIdText("Upl", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 0x12345), "Upl_001A2B3C4D5E_4523 ");
    // This machine's address and process id are not known here, so only the length is checked: 3 +
    // 1 + 12 + 1 + 4 + 1 = 22.
    EXPECT_EQ(DeviceIdText("Upl").size(), 22u);
}

// In the first row x is 100 + (400 - 200) / 2 = 200. In the second the dialog is 50 wider than its
// parent, and it is not centred but ends at the parent's right edge: 100 + 150 - 200 = 50. By the
// same sum the third row would give 20 + 100 - 200 = -80, which is raised to 0.
TEST(ErrorDialogPlacementTest, CentredInsideTheParent) {
    struct Case {
        int32_t px, py, pw, ph, dw, dh, x, y;
    } cases[] = {
        {100, 50, 400, 300, 200, 100, 200, 150},  // centred
        {100, 50, 150, 80, 200, 100, 50, 30},     // wider and taller than the parent
        {20, 10, 100, 50, 200, 20, 0, 25},        // never left of 0
        {0, 0, 30, 30, 10, 10, 10, 10},           // 10 in from the edges
    };
    for (const Case& c : cases) {
        // No row expects -1, so a coordinate that was not set would fail.
        int32_t x = -1, y = -1;
        PlaceOverParent(c.px, c.py, c.pw, c.ph, c.dw, c.dh, &x, &y);
        EXPECT_EQ(x, c.x) << c.px << "," << c.pw << "," << c.dw;
        EXPECT_EQ(y, c.y) << c.py << "," << c.ph << "," << c.dh;
    }
}

}  // namespace
