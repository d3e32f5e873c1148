// Settings, status and identity commands against the network-controller simulator on loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"
#include "tests/network_controller/esp32/WaitedOutCall.h"
#include "tests/support/clock/ManualClock.h"

namespace {

using fieldsim::NetCtlFault;
using netctl_bench::AnswerWith;
using netctl_bench::Bench;
using netctl_bench::Fault;
using netctl_bench::WaitOut;
using netctl_bench::Words;

// Drives a Dev32IntfImpl through a Bench and checks both what each call returns and, on failure,
// the text it leaves in err. Settings are written and then read back, so a test passes only when
// the sending and the reading side agree. Where the normal answer is not wanted, SetHandler or
// AnswerWith replaces the reply to one command, and SetFault silences the controller. GetRTC has
// no separate success flag: the tests take kFirstOf2000 as its failure value, so times that are
// meant to succeed must differ from it.
constexpr uint64_t kFirstOf2000 = 125911584000000000ull;

// strncpy stops one byte short of the field and fills the rest with zeros after a shorter name.
// The last byte is not written here and keeps what a new HostNameRecord holds.
HostNameRecord Host(const std::string& name, uint8_t flag = 0) {
    HostNameRecord record;
    std::strncpy(record.name, name.c_str(), sizeof record.name - 1);
    record.flag = flag;
    return record;
}

TEST(Dev32Settings, HostNamesWrittenReadBackEach) {
    Bench bench;
    using Set = bool (Dev32IntfImpl::*)(const HostNameRecord*, const char**);
    using Get = const HostNameRecord* (Dev32IntfImpl::*)(const char**);
    // Pointers to members let one loop drive all four pairs of setter and getter.
    struct Case {
        Set set;
        Get get;
        std::string name;
    };
    const Case cases[] = {
        {&Dev32IntfImpl::SetUDPCloudHostName, &Dev32IntfImpl::GetUDPCloudHostName, "relay.example.net"},
        {&Dev32IntfImpl::SetUDPCloudHistHostName, &Dev32IntfImpl::GetUDPCloudHistHostName,
         "hist.example.net"},
        {&Dev32IntfImpl::SetNTPHostName, &Dev32IntfImpl::GetNTPHostName, "pool.ntp.org"},
        {&Dev32IntfImpl::SetMsgMonHostName, &Dev32IntfImpl::GetMsgMonHostName, "monitor"},
    };
    const char* err = nullptr;
    uint8_t flag = 1;
    // All four names are written before the first is read, so two commands that shared one stored
    // name would show up as a wrong name or flag. A write followed at once by its own read would
    // not reveal that.
    for (const Case& c : cases) {
        const HostNameRecord record = Host(c.name, flag++);
        ASSERT_TRUE((bench.intf.*c.set)(&record, &err)) << err;
    }
    // Restarted so that the second loop expects the same flags, 1 to 4, in the same order as the
    // first one wrote them.
    flag = 1;
    for (const Case& c : cases) {
        const HostNameRecord* back = (bench.intf.*c.get)(&err);
        ASSERT_TRUE(back) << err;
        EXPECT_STREQ(back->name, c.name.c_str());
        // EXPECT_EQ evaluates each argument once, so the flag moves on by one per case even when
        // the comparison fails.
        EXPECT_EQ(back->flag, flag++);
    }
}

TEST(Dev32Settings, RecordsRoundTripThroughTheController) {
    Bench bench;
    const char* err = nullptr;
    // The first read comes before any write and sees the settings a new bench starts with.
    const ComSettingsRecord* com = bench.intf.GetComSettings(&err);
    ASSERT_TRUE(com) << err;
    EXPECT_EQ(com->baudRate, 19200u);
    EXPECT_EQ(com->parity, static_cast<uint32_t>('N'));
    // The five values all differ, so two fields swapped on the way out or back would be noticed in
    // the comparison below.
    const ComSettingsRecord written{9600, 12, 'E', 2, 7};
    ASSERT_TRUE(bench.intf.SetComSettings(&written, &err)) << err;
    com = bench.intf.GetComSettings(&err);
    ASSERT_TRUE(com) << err;
    EXPECT_EQ(std::vector<uint32_t>(
                  {com->baudRate, com->deviceAddress, com->parity, com->firstSetting, com->secondSetting}),
              std::vector<uint32_t>({9600, 12, 'E', 2, 7}));

    uint32_t address = 0;
    ASSERT_TRUE(bench.intf.SetDevAddress(33, &err)) << err;
    ASSERT_TRUE(bench.intf.GetDevAddress(&address, &err)) << err;
    EXPECT_EQ(address, 33u);

    // The added 12345 keeps a successful read apart from kFirstOf2000, which is what a failed
    // GetRTC gives.
    ASSERT_TRUE(bench.intf.SetRTC(kFirstOf2000 + 12345, &err)) << err;
    EXPECT_EQ(bench.intf.GetRTC(&err), kFirstOf2000 + 12345);

    const DevIDRecord* id = bench.intf.GetDevID(&err);
    ASSERT_TRUE(id) << err;
    EXPECT_EQ(id->typeWord, 0x46u);
    EXPECT_EQ(id->number, 1001u);
    DevIDRecord newId{0x47, 5, 2002, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_TRUE(bench.intf.SetDevID(&newId, &err)) << err;
    id = bench.intf.GetDevID(&err);
    ASSERT_TRUE(id) << err;
    EXPECT_EQ(id->number, 2002u);
    EXPECT_EQ(id->secondWord, 5u);
    // The last of the eight reserved bytes: a record cut short on either way would lose this one
    // first.
    EXPECT_EQ(id->reserved[7], 8);

    const char* cloud = bench.intf.GetCloudName(&err);
    ASSERT_TRUE(cloud) << err;
    EXPECT_STREQ(cloud, "netctl-1001");
    const AliveStatusRecord* alive = bench.intf.GetESP32AliveStatus(&err);
    ASSERT_TRUE(alive) << err;
    EXPECT_STREQ(alive->text, "alive");
    EXPECT_EQ(alive->value, 1u);
    // Only the success of these two commands is checked; no setting written above is read again
    // after them.
    EXPECT_TRUE(bench.intf.DoFactoryReset(&err)) << err;
    EXPECT_TRUE(bench.intf.FactoryBootloader(&err)) << err;

    // A name longer than the field is sent whole and read back cut to 63 characters.
    HostNameRecord longName;
    // Fills all but the last byte, which is left as the new record has it.
    std::memset(longName.name, 'h', sizeof longName.name - 1);
    ASSERT_TRUE(bench.intf.SetNTPHostName(&longName, &err)) << err;
    const HostNameRecord* back = bench.intf.GetNTPHostName(&err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(std::strlen(back->name), 63u);
}

// The payload is the text plus one zero byte, so an empty text still sends 1 byte and "bye" sends
// 4.
TEST(Dev32Settings, ResetSendsItsTextWithTheTerminator) {
    Bench bench;
    std::mutex lock;  // the handler runs on the peer's thread
    std::vector<size_t> lengths;
    bench.sim->SetHandler(dev32::kResetDevice,
                          [&](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
                              std::lock_guard<std::mutex> hold(lock);
                              lengths.push_back(request.payload.size());
                              // An acknowledgement is the request's own command number plus
                              // kAckReply. The payload is left alone, since ResetDevice needs no
                              // data back.
                              reply->command = request.command + dev32::kAckReply;
                              return true;
                          });
    const char* err = nullptr;
    ASSERT_TRUE(bench.intf.ResetDevice("", &err)) << err;
    ASSERT_TRUE(bench.intf.ResetDevice("bye", &err)) << err;
    // Both calls have returned, but the lengths were stored by another thread, so they are read
    // under the same lock.
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(lengths, std::vector<size_t>({1, 4}));
}

// Both ends start with the same password. The status read after the change is the first command
// that depends on the new one, and it succeeds only if both ends have moved to it; GetPassword
// then shows which password is stored.
TEST(Dev32Settings, PasswordChangeSealsLaterCommandsWithTheNewPassword) {
    Bench bench("old-pass", "old-pass");
    const char* err = nullptr;
    const HostNameRecord fresh = Host("new-pass");
    ASSERT_TRUE(bench.intf.SetPassword(&fresh, &err)) << err;
    const AliveStatusRecord* alive = bench.intf.GetESP32AliveStatus(&err);
    ASSERT_TRUE(alive) << err;
    const HostNameRecord* stored = bench.intf.GetPassword(&err);
    ASSERT_TRUE(stored) << err;
    EXPECT_STREQ(stored->name, "new-pass");
}

TEST(Dev32Settings, BadRepliesAreRefusedWithTheirReason) {
    struct Case {
        uint32_t command;
        std::vector<uint8_t> payload;
        std::string text;
    };
    // The header is three words: type 9023, version 1 and a body length of 2. Two bytes do follow,
    // so the record is whole, but its body is too small for the four-byte address.
    std::vector<uint8_t> twoBytes = Words({9023, 1, 2});
    twoBytes.insert(twoBytes.end(), {5, 0});
    // The length word says 40, yet only the 4 bytes of the word 7 follow.
    const std::vector<uint8_t> longer = Words({9023, 1, 40, 7});
    // The bytes 0x3F, 0x23 are 9023 with the low byte first, so that reply breaks off inside the
    // type word. The clock reply has no record header at all: it is a bare 8-byte value, hence the
    // different wording for its 4 bytes.
    const Case cases[] = {
        {dev32::kGetDevAddress, twoBytes, "GET_DEVADDRESS:reply record too short"},
        {dev32::kGetDevAddress, {0x3F, 0x23}, "GET_DEVADDRESS:reply is no whole record"},
        // A record claiming more body than the datagram carries.
        {dev32::kGetDevAddress, longer, "GET_DEVADDRESS:reply is no whole record"},
        {dev32::kGetCloudName, Words({9022, 1, 0}), "GET_CLOUDNAME:unexpected type"},
        {dev32::kGetComSettings, Words({9018, 1003, 0}), "GET_COMSETTINGS:unexpected version"},
        {dev32::kGetRTC, {1, 2, 3, 4}, "GET_RTC:short response(4 of 8 bytes)"},
    };
    for (const Case& c : cases) {
        // A new bench for each case keeps one case's replaced reply from reaching the next.
        Bench bench;
        AnswerWith(bench, c.command, c.payload);
        const char* err = nullptr;
        bool ok = false;
        if (c.command == dev32::kGetDevAddress) {
            // 77 is a marker: it must still be there afterwards, because a refused reply may not
            // touch the caller's variable.
            uint32_t address = 77;
            ok = bench.intf.GetDevAddress(&address, &err);
            EXPECT_EQ(address, 77u) << c.text;
        } else if (c.command == dev32::kGetCloudName) {
            ok = bench.intf.GetCloudName(&err) != nullptr;
        } else if (c.command == dev32::kGetComSettings) {
            ok = bench.intf.GetComSettings(&err) != nullptr;
        } else {
            // Turns the failure value into false, so that the check below serves all four
            // commands.
            ok = bench.intf.GetRTC(&err) != kFirstOf2000;
        }
        EXPECT_FALSE(ok) << c.text;
        EXPECT_EQ(std::string(err), c.text);
    }
}

TEST(Dev32Settings, VersionOneComSettingsReadTheFirstSettingAsOne) {
    Bench bench;
    // A version 1 body is 13 bytes: three words (4800, 3 and 'O') and one single byte. It has room
    // for just one of the two settings, and the 9 pushed below is read as secondSetting.
    std::vector<uint8_t> v1 = Words({9018, 1, 13, 4800, 3, 'O'});
    v1.push_back(9);
    const char* err = nullptr;
    const ComSettingsRecord written{9600, 12, 'E', 5, 7};
    // Puts a 5 into firstSetting before the old record arrives. Without this, the final check
    // could not tell a 1 set by the version 1 read from a value that was there already.
    ASSERT_TRUE(bench.intf.SetComSettings(&written, &err)) << err;
    const ComSettingsRecord* com = bench.intf.GetComSettings(&err);
    ASSERT_TRUE(com) << err;
    ASSERT_EQ(com->firstSetting, 5);
    AnswerWith(bench, dev32::kGetComSettings, v1);
    com = bench.intf.GetComSettings(&err);
    ASSERT_TRUE(com) << err;
    EXPECT_EQ(com->baudRate, 4800u);
    EXPECT_EQ(com->secondSetting, 9);
    EXPECT_EQ(com->firstSetting, 1);
}

TEST(Dev32Settings, TimeOutsSayTimeoutAndTheProbeWaitsShort) {
    Bench bench;
    // No request is answered from here on, so each call below can end only by running out its
    // wait.
    bench.sim->SetFault(Fault(NetCtlFault::kSilent));
    // Each call runs on its own thread while the clock stands still, and ends once the clock has moved
    // by the length of the wait it is in.
    ManualClock clock;
    // Declared after the clock it refers to, so it is destroyed first and the clock outlives its
    // time as the active one.
    ScopedActiveClock active(clock);
    const char* err = nullptr;
    EXPECT_EQ(WaitOut(
                  clock, [&] { return bench.intf.GetRTC(&err); }, 2000),
              kFirstOf2000);
    EXPECT_STREQ(err, "GET_RTC:Timeout");
    EXPECT_TRUE(bench.intf.LastFailureWasTimeout());
    // The same command as a status read waits 2000 ms; as the probe, 200.
    EXPECT_EQ(WaitOut(
                  clock, [&] { return bench.intf.IsAlive(&err); }, 200),
              nullptr);
    EXPECT_STREQ(err, "GET_ESP32_ALIVE_STATUS:Timeout");
    EXPECT_TRUE(bench.intf.LastFailureWasTimeout());
}

}  // namespace
