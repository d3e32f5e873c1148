// trelvo_write_settings run as its own process: what it cannot store it refuses aloud.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "Trelvo/UploadSettingsFile.h"
#include "comm_method_dlgs/CommPortDlgs.h"
#include "comm_method_dlgs/PasswordField.h"
#include "project_model/CommDef.h"
#include "project_model/CommPortDef.h"
#include "tests/Trelvo/ProgramHome.h"
#include "tests/support/files/FileLimits.h"
#include "tests/support/process/ChildProgram.h"

namespace {

class WriteSettingsProgramTest : public ::testing::Test {
protected:
    void SetUp() override { dir_ = trelvotest::MakeProgramHome("/tmp/trelvo-ws-XXXXXX"); }
    void TearDown() override {
        unsetenv("TRELVO_GATEWAY_PASSWORD");
        std::filesystem::remove_all(dir_);
    }
    // A program under the sanitizers on a busy machine may take many seconds to start.
    static constexpr int kRunMs = 120000;
    static testproc::ProgramRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), TRELVO_WRITE_SETTINGS_PROGRAM);
        return testproc::RunProgram(args, kRunMs);
    }
    // The regular files anywhere under `folder`.
    static std::vector<std::string> FilesUnder(const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) files.push_back(entry.path().filename().string());
        return files;
    }
    std::string dir_;
};

TEST_F(WriteSettingsProgramTest, APasswordTooLongToStoreIsRefused) {
    const std::string longest(kMaxStoredPasswordLength, 'p');
    setenv("TRELVO_GATEWAY_PASSWORD", longest.c_str(), 1);
    const testproc::ProgramRun fits = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
    EXPECT_EQ(fits.exitCode, 0) << fits.output;

    setenv("TRELVO_GATEWAY_PASSWORD", (longest + "p").c_str(), 1);
    const testproc::ProgramRun tooLong = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
    EXPECT_NE(tooLong.exitCode, 0) << tooLong.output;
    EXPECT_NE(tooLong.output.find("at most " + std::to_string(kMaxStoredPasswordLength)), std::string::npos)
        << tooLong.output;
}

// A value the settings would cut, or that names no line or no device, is refused and nothing is written;
// what fits is stored as given.
TEST_F(WriteSettingsProgramTest, WhatCannotBeStoredAsGivenIsRefused) {
    const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    std::string longList;
    for (int a = 1; longList.size() < 367; ++a) longList += std::to_string(100 + a % 100) + ",";
    longList.pop_back();
    const std::string tooLongPassword(kMaxStoredPasswordLength + 1, 'p');
    struct Case {
        std::vector<std::string> args;
        const char* password;  // TRELVO_GATEWAY_PASSWORD, null for none
        std::string says;
    };
    const std::vector<Case> cases = {
        {{byId, "1-3"},
         nullptr,
         "the port name \"" + byId + "\" has " + std::to_string(byId.size()) +
             " bytes; the settings keep at most 31"},
        // 14 characters, 28 bytes with the two of "/dev/" counted: the settings count bytes.
        {{"/dev/" + std::string(13, 'x') + "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "1"},
         nullptr,
         "\" has 32 bytes; the settings keep at most 31"},
        {{"", "1-3"}, nullptr, "the port name is empty"},
        {{" ", "1-3"}, nullptr, "the port name is blank"},
        {{"/dev/ttyUSB0\n", "1-3"}, nullptr, "the port name holds the control character 0x0A at byte 13"},
        {{"/dev/tty\x1b[2JUSB0", "1-3"}, nullptr, "the port name holds the control character 0x1B at byte 9"},
        {{"/dev/ttyUSB0", longList}, nullptr, "has 367 bytes; the settings keep at most 255"},
        {{"/dev/ttyUSB0", "abc"},
         nullptr,
         "the address list: The item \"abc\" is neither an address nor a range of addresses. Nothing"},
        {{"/dev/ttyUSB0", "0"}, nullptr, "the address list: The item \"0\" is no device address"},
        {{"/dev/ttyUSB0", "1,12-5"}, nullptr, "the address list: The address range \"12-5\" runs backwards"},
        {{"/dev/ttyUSB0", "5-3,7"}, nullptr, "the address list: The address range \"5-3\" runs backwards"},
        {{"/dev/ttyUSB0", "1,0-9"}, nullptr, "the address list: The address range \"0-9\" starts below 1"},
        {{"/dev/ttyUSB0", "1-300"},
         nullptr,
         "the address list: The address range \"1-300\" goes past 247, the highest device address. Nothing"},
        {{"/dev/ttyUSB0", " , "}, nullptr, "the address list: \" , \" names no device address"},
        {{"/dev/ttyUSB0", "1O"}, nullptr, "The item \"1O\" is neither an address nor a range"},
        {{"/dev/ttyUSB0", "1-1O"}, nullptr, "The item \"1-1O\" is neither an address nor a range"},
        {{"/dev/ttyUSB0", "12x5"}, nullptr, "The item \"12x5\" is neither an address nor a range"},
        {{"/dev/ttyUSB0", "1,abc,3"}, nullptr, "The item \"abc\" is neither an address nor a range"},

        {{"--gateway", std::string(256, 'h') + ":502"}, nullptr, "the host \"hhh"},
        {{"--server-gateway", "127.0.0.1:5020", std::string(256, 'u')}, "pw", "the user name \"uuu"},
        {{"--server-gateway", "127.0.0.1:5020", "tech"}, nullptr, "password is not given"},
        {{"--server-gateway", "127.0.0.1:5020", "tech"}, "", "password is not given"},
        {{"--server-gateway", "127.0.0.1:5020", "tech"},
         tooLongPassword.c_str(),
         "has " + std::to_string(kMaxStoredPasswordLength + 1) + " characters"},
        // A gateway without its port, or with one no TCP port has, before the password is looked at.
        {{"--gateway", "127.0.0.1"}, nullptr, "\"127.0.0.1\" is not HOST:TCPPORT (a port of 1 to 65535)"},
        {{"--server-gateway", "127.0.0.1", "tech"}, nullptr, "\"127.0.0.1\" is not HOST:TCPPORT"},
        {{"--gateway", "127.0.0.1:", "1-3"}, nullptr, "\"127.0.0.1:\" is not HOST:TCPPORT"},
        {{"--gateway", ":502"}, nullptr, "\":502\" is not HOST:TCPPORT"},
        {{"--gateway", "127.0.0.1:0"}, nullptr, "\"127.0.0.1:0\" is not HOST:TCPPORT"},
        {{"--gateway", "127.0.0.1:65536"}, nullptr, "\"127.0.0.1:65536\" is not HOST:TCPPORT"},
        {{"--gateway", "127.0.0.1:50x"}, nullptr, "\"127.0.0.1:50x\" is not HOST:TCPPORT"},
    };
    // Four at a time, each with its own environment: each run takes seconds under the sanitizers, and
    // many at once on a busy machine take longer than one after the other.
    std::vector<std::future<testproc::ProgramRun>> runs;
    constexpr size_t kAtOnce = 4;
    for (const Case& c : cases) {
        if (runs.size() >= kAtOnce) runs[runs.size() - kAtOnce].wait();
        std::vector<std::string> args = {"env"};
        if (c.password)
            args.push_back(std::string("TRELVO_GATEWAY_PASSWORD=") + c.password);
        else
            args.insert(args.end(), {"-u", "TRELVO_GATEWAY_PASSWORD"});
        args.push_back(TRELVO_WRITE_SETTINGS_PROGRAM);
        args.insert(args.end(), c.args.begin(), c.args.end());
        runs.push_back(std::async(std::launch::async, [args] { return testproc::RunProgram(args, kRunMs); }));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.says);
        const testproc::ProgramRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        // One line, the reason then where the usage is, as every wrong command line ends.
        EXPECT_TRUE(run.output.starts_with("trelvo_write_settings: ")) << run.output;
        EXPECT_TRUE(run.output.ends_with(". Nothing was written (see trelvo_write_settings --help)\n"))
            << run.output;
        EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    }
    EXPECT_TRUE(FilesUnder(dir_).empty());

    const std::string fits = byId.substr(0, kMaxPortNameLength);
    for (const char* list : {"1-247", " 1, 2 - 4,5:6 ,, 9"}) {
        const testproc::ProgramRun run = Run({fits, list});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        UploadSettings stored;
        ReadUploadSettings((dir_ + "/Trelvo.dat").c_str(), &stored);
        EXPECT_EQ(std::string(stored.commDef->GetPortDef()->GetSerial()->GetPortName()), fits);
        EXPECT_STREQ(stored.addressList, list);
    }
}

TEST_F(WriteSettingsProgramTest, AHomeTooLongForTheSettingsPathIsRefusedNotCut) {
    // "<home>/Trelvo.dat" has the home's length and 11 characters: 255 in all is the most.
    for (const size_t length : {244u, 246u, 249u, 252u}) {
        SCOPED_TRACE(length);
        const std::string home = dir_ + "/" + std::string(length - dir_.size() - 1, 'h');
        std::filesystem::create_directory(home);
        setenv("TRELVO_HOME", home.c_str(), 1);
        const testproc::ProgramRun run = Run({"/dev/ttyUSB0", "1-3"});
        const std::vector<std::string> files = FilesUnder(home);
        if (length + 11 <= 255) {
            EXPECT_EQ(run.exitCode, 0) << run.output;
            EXPECT_EQ(files, std::vector<std::string>{"Trelvo.dat"});
        } else {
            EXPECT_NE(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find("shorter path"), std::string::npos) << run.output;
            EXPECT_TRUE(files.empty()) << files.front();
        }
        std::filesystem::remove_all(home);
    }
}

TEST_F(WriteSettingsProgramTest, HelpAndUnknownOptionsWriteNothing) {
    const std::vector<std::string> before = FilesUnder(dir_);
    const testproc::ProgramRun help = Run({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.output;
    EXPECT_NE(help.output.find("usage: trelvo_write_settings PORT"), std::string::npos) << help.output;
    const testproc::ProgramRun unknown = Run({"--port", "/dev/ttyUSB0"});
    EXPECT_EQ(unknown.exitCode, 2) << unknown.output;
    EXPECT_NE(unknown.output.find("unknown option --port"), std::string::npos) << unknown.output;
    EXPECT_EQ(FilesUnder(dir_), before);
}

// Another user of a shared installation writes the settings: the passwords the first user stored
// stay theirs.
TEST_F(WriteSettingsProgramTest, PasswordsAnotherUserStoredAreKept) {
    const std::string path = dir_ + "/Trelvo.dat";
    UploadSettings first;
    first.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    std::strcpy(first.kirrelPassword, "nc-pass");
    ASSERT_TRUE(WriteUploadSettings(path.c_str(), first, nullptr, nullptr));
    setenv("XDG_CONFIG_HOME", (dir_ + "/second-user").c_str(), 1);
    const testproc::ProgramRun run = Run({"/dev/ttyUSB0", "1-3"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("kept as it is"), std::string::npos) << run.output;
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    UploadSettings read;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
    EXPECT_STREQ(read.addressList, "1-3");
    EXPECT_STREQ(read.commDef->GetPortDef()->GetServerGateway()->GetPassword(), "gw-pass");
    EXPECT_STREQ(read.kirrelPassword, "nc-pass");
}

// A stored password whose protection mark is damaged is never written back as a password: the program
// says which one was damaged and what replaced it (the one given, or none), and the file it writes holds
// the new one or none.
TEST_F(WriteSettingsProgramTest, ADamagedPasswordIsReplacedAndSaidSo) {
    const std::string path = dir_ + "/Trelvo.dat";
    UploadSettings first;
    first.commDef->GetPortDef()->GetServerGateway()->SetPassword("gw-pass");
    std::strcpy(first.kirrelPassword, "nc-pass");
    for (const bool newOneGiven : {false, true}) {
        SCOPED_TRACE(newOneGiven ? "a new one given" : "none given");
        ASSERT_TRUE(WriteUploadSettings(path.c_str(), first, nullptr, nullptr));
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        for (size_t mark = bytes.find("pw1:"); mark != std::string::npos; mark = bytes.find("pw1:", mark + 1))
            bytes[mark] = 'q';
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        setenv("TRELVO_GATEWAY_PASSWORD", "new-pass", 1);
        const testproc::ProgramRun run =
            newOneGiven ? Run({"--server-gateway", "127.0.0.1:5020", "tech"}) : Run({"/dev/ttyUSB0", "1-3"});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(
            run.output.find("the server gateway password stored in " + path + " was damaged (at offset "),
            std::string::npos)
            << run.output;
        EXPECT_NE(
            run.output.find(newOneGiven ? ") and is replaced by the one given."
                                        : ") and is replaced by none; give it again with --server-gateway."),
            std::string::npos)
            << run.output;
        EXPECT_NE(
            run.output.find("the network controller password stored in " + path + " was damaged (at offset "),
            std::string::npos)
            << run.output;
        UploadSettings read;
        ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
        EXPECT_FALSE(read.damagedPasswords.Any());
        EXPECT_STREQ(read.commDef->GetPortDef()->GetServerGateway()->GetPassword(),
                     newOneGiven ? "new-pass" : "");
        EXPECT_STREQ(read.kirrelPassword, "");
    }
}

// A stored password, even protected, is the user's alone: a settings file that holds one is made
// private, an existing one readable by others is narrowed. A file another user planted at the name in
// a folder everyone may write is refused and stays as it was (its owner would own the new one).
TEST_F(WriteSettingsProgramTest, TheSettingsFileThatHoldsAPasswordIsTheUsersAlone) {
    const std::string path = dir_ + "/Trelvo.dat";
    const testproc::ProgramRun plain = Run({"/dev/ttyUSB0", "1-3"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    chmod(path.c_str(), 0644);
    setenv("TRELVO_GATEWAY_PASSWORD", "gw-pass", 1);
    const testproc::ProgramRun secret = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
    EXPECT_EQ(secret.exitCode, 0) << secret.output;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    if (geteuid() != 0) return;  // planting another user's file takes root (it runs as user 65534)
    std::filesystem::remove(path);
    chmod(dir_.c_str(), 01777);
    ASSERT_TRUE(filetest::RunAsOrdinaryUser([&] {
        std::ofstream(path) << "planted";
        return chmod(path.c_str(), 0666) == 0;
    }));
    const testproc::ProgramRun refused = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
    EXPECT_NE(refused.exitCode, 0) << refused.output;
    EXPECT_NE(refused.output.find("belongs to another user"), std::string::npos) << refused.output;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    std::ifstream in(path);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "planted");
}

// The settings file is its user's alone whatever the umask the program runs under. One that an older
// version left open to others (0664 or 0620 under umask 002, 0666 under 000) keeps working: what it
// held stays, the others' write access is taken away, said once, and a password stored into it makes
// it 0600. Each case runs the program in a shell that sets its umask, in a folder of its own.
TEST_F(WriteSettingsProgramTest, TheSettingsFileIsTheUsersAloneWhateverTheUmask) {
    struct Case {
        mode_t mask;
        mode_t older;  // the mode of an earlier file, 0 for none
        bool password;
    };
    std::vector<Case> cases;
    for (const mode_t mask : {mode_t{000}, mode_t{002}, mode_t{022}})
        for (const Case c : {Case{mask, 0, false}, Case{mask, 0, true}, Case{mask, 0664, false},
                             Case{mask, 0664, true}, Case{mask, 0620, true}, Case{mask, 0666, false}})
            cases.push_back(c);
    std::vector<std::vector<std::string>> commands;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string home = dir_ + "/case" + std::to_string(i);
        std::filesystem::create_directory(home);
        chmod(home.c_str(), 0755);
        if (c.older != 0) {
            UploadSettings older;
            std::strcpy(older.addressList, "4-6");
            std::string error;
            ASSERT_TRUE(WriteUploadSettings((home + "/Trelvo.dat").c_str(), older, &error, nullptr)) << error;
            ASSERT_EQ(chmod((home + "/Trelvo.dat").c_str(), c.older), 0);
        }
        char umaskCommand[64];
        std::snprintf(umaskCommand, sizeof umaskCommand, "umask %03o && exec \"$0\" \"$@\"",
                      static_cast<unsigned>(c.mask));
        std::vector<std::string> command = {"/usr/bin/env",
                                            "TRELVO_HOME=" + home,
                                            "XDG_CONFIG_HOME=" + home,
                                            "TRELVO_GATEWAY_PASSWORD=gw-pass",
                                            "/bin/sh",
                                            "-c",
                                            umaskCommand,
                                            TRELVO_WRITE_SETTINGS_PROGRAM};
        if (c.password) {
            command.insert(command.end(), {"--server-gateway", "127.0.0.1:5020", "tech"});
        } else {
            command.push_back("/dev/ttyUSB0");
        }
        commands.push_back(command);
    }
    const std::vector<testproc::ProgramRun> runs = testproc::RunProgramsAFewAtATime(commands, kRunMs);
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("umask " + std::to_string(c.mask) + ", older file " + std::to_string(c.older) +
                     (c.password ? ", a password" : ""));
        const std::string path = dir_ + "/case" + std::to_string(i) + "/Trelvo.dat";
        ASSERT_EQ(runs[i].exitCode, 0) << runs[i].output;
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.older == 0 || c.password ? 0600u : c.older & ~mode_t{022});
        size_t told = 0;
        for (size_t at = runs[i].output.find("that access is taken away"); at != std::string::npos;
             at = runs[i].output.find("that access is taken away", at + 1))
            ++told;
        EXPECT_EQ(told, (c.older & 022) != 0 ? 1u : 0u) << runs[i].output;
        UploadSettings read;
        ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
        EXPECT_STREQ(read.addressList, c.older != 0 ? "4-6" : "");
    }
}

// Another user rewrites, in place, the gateway host of the user's settings file that all may write
// (an older version made it 0666 under umask 000; the folder is the user's, 0755). The next run does
// not take it silently: it says so, naming the file, and takes their write access away.
TEST_F(WriteSettingsProgramTest, AnotherUsersEditOfTheSettingsFileIsToldAndTheirWriteAccessTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "another user's edit takes root to stage (it runs as user 65534)";
    const std::string path = dir_ + "/Trelvo.dat";
    chmod(dir_.c_str(), 0755);
    ASSERT_EQ(Run({"--gateway", "127.0.0.1:1502", "1-3"}).exitCode, 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    UploadSettings theirs;
    ASSERT_EQ(ReadUploadSettings(path.c_str(), &theirs), SettingsReadResult::kRead);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    theirs.commDef->GetPortDef()->GetMBGateway()->SetHost("10.66.66.66");
    const std::string scratch = dir_ + "/scratch";
    std::filesystem::create_directory(scratch);
    std::string error;
    ASSERT_TRUE(WriteUploadSettings((scratch + "/theirs.dat").c_str(), theirs, &error, nullptr)) << error;
    std::ifstream in(scratch + "/theirs.dat", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(filetest::RunAsOrdinaryUser([&] {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        return static_cast<bool>(out << bytes << std::flush);
    }));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, 0u);

    const testproc::ProgramRun run = Run({"/dev/ttyUSB0"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find(path + " could be written by its group or others (mode 0666, now 0644)"),
              std::string::npos)
        << run.output;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_FALSE(
        filetest::RunAsOrdinaryUser([&] { return static_cast<bool>(std::ofstream(path, std::ios::app)); }));
}

// A gateway's settings written on a fresh machine name, for "Local Comm Port", a port that exists (not
// the built-in "COM1"); a stored port that exists stays.
TEST_F(WriteSettingsProgramTest, TheSerialPortStoredWithAGatewayExists) {
    const std::vector<std::string> ports = ListSerialPorts();
    if (ports.empty()) GTEST_SKIP() << "this machine lists no serial port";
    setenv("TRELVO_HOME", dir_.c_str(), 1);
    const std::string path = dir_ + "/Trelvo.dat";
    struct Case {
        std::vector<std::string> before;  // an earlier write, if any
        std::string port;
    };
    for (const Case& c : {Case{{}, ports.front()}, Case{{"/dev/tty"}, "/dev/tty"}}) {
        std::filesystem::remove(path);
        if (!c.before.empty()) {
            ASSERT_EQ(Run(c.before).exitCode, 0);
        }
        const testproc::ProgramRun run = Run({"--gateway", "127.0.0.1:1502", "2"});
        ASSERT_EQ(run.exitCode, 0) << run.output;
        UploadSettings read;
        ASSERT_EQ(ReadUploadSettings(path.c_str(), &read), SettingsReadResult::kRead);
        EXPECT_EQ(read.commDef->GetPortDef()->GetSerial()->GetPortName(), c.port);
    }
}

}  // namespace

namespace {

// A key the program refuses (not a regular file; another user's key or key folder, where the test runs
// as root): the refusal names XDG_CONFIG_HOME, which chooses where the key lives, and not TRELVO_HOME,
// which does not move it. Followed as written, the next run stores the password and it reads back.
TEST_F(WriteSettingsProgramTest, TheRemedyOfARefusedKeyWorksWhenFollowed) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool needsRoot;
        std::function<void(const fs::path& folder)> plant;
    };
    const Case cases[] = {
        {"a FIFO in the key's place", false,
         [](const fs::path& folder) { ASSERT_EQ(mkfifo((folder / "user.key").c_str(), 0600), 0); }},
        {"another user's key", true,
         [](const fs::path& folder) {
             std::ofstream(folder / "user.key") << std::string(32, 'k');
             ASSERT_EQ(chown((folder / "user.key").c_str(), 65534, 65534), 0);
         }},
        {"another user's key folder", true,
         [](const fs::path& folder) { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); }},
    };
    setenv("TRELVO_GATEWAY_PASSWORD", "gw-pass", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) continue;  // another user's file takes root to make
        const fs::path theirs = fs::path(dir_) / "theirs", mine = fs::path(dir_) / "mine";
        fs::remove_all(theirs);
        fs::remove_all(mine);
        fs::remove(fs::path(dir_) / "Trelvo.dat");
        fs::create_directories(theirs / "trelvo");
        ASSERT_NO_FATAL_FAILURE(c.plant(theirs / "trelvo"));
        setenv("XDG_CONFIG_HOME", theirs.c_str(), 1);
        const testproc::ProgramRun refused = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
        EXPECT_NE(refused.exitCode, 0) << refused.output;
        EXPECT_NE(refused.output.find("set XDG_CONFIG_HOME to a folder of your own"), std::string::npos)
            << refused.output;
        EXPECT_EQ(refused.output.find("TRELVO_HOME"), std::string::npos) << refused.output;

        setenv("XDG_CONFIG_HOME", mine.c_str(), 1);
        const testproc::ProgramRun followed = Run({"--server-gateway", "127.0.0.1:5020", "tech"});
        EXPECT_EQ(followed.exitCode, 0) << followed.output;
        UploadSettings read;
        ASSERT_EQ(ReadUploadSettings((dir_ + "/Trelvo.dat").c_str(), &read), SettingsReadResult::kRead);
        EXPECT_STREQ(read.commDef->GetPortDef()->GetServerGateway()->GetPassword(), "gw-pass");
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    }
}

}  // namespace
