// Network, clock and e-mail settings and the status reads against the network-controller
// simulator on loopback.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "network_controller/esp32/Dev32Commands.h"
#include "tests/network_controller/esp32/NetCtlBench.h"

namespace {

using netctl_bench::AnswerWith;
using netctl_bench::Bench;
using netctl_bench::TextField;
using netctl_bench::Words;

// Checks settings and status reads from three sides: records written and read back, the payload
// bytes that requests carry, and replies composed here and handed to the interface. Fill, Concat
// and Header build those records and layouts by hand, so the expected bytes do not come from the
// code under test. AnswerWith sets the reply for one command, and the next read of that command
// then has to parse it. Several tests hold on to returned record pointers while they issue further
// commands, which works only as long as those commands leave the earlier records alone.
template <size_t N>
void Fill(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Joins the parts in order with nothing between them. Single bytes can be given as a braced list
// such as {1} beside whole vectors.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Puts three words before the body: type, version and the body's length in bytes. The length is
// taken from the body and so is right by construction; cases that need a false length write the
// words themselves.
std::vector<uint8_t> Header(uint32_t type, uint32_t version, const std::vector<uint8_t>& body) {
    return Concat({Words({type, version, static_cast<uint32_t>(body.size())}), body});
}

// Fill clears the unused end of both text fields, which matters because the round trip compares
// whole records with memcmp.
WifiSettingsRecord SampleWifi() {
    WifiSettingsRecord wifi;
    Fill(wifi.networkName, "plant-floor-3");
    Fill(wifi.passPhrase, "correct horse battery");
    wifi.firstSetting = 1;
    // Gives all twenty address bytes different values, for example 23 for byte 3 of group 2, so
    // that swapped groups or bytes cannot pass unnoticed.
    for (int g = 0; g < 4; ++g)
        for (int b = 0; b < 5; ++b) wifi.addressGroups[g][b] = static_cast<uint8_t>(10 * g + b);
    wifi.lastSetting = 9;
    return wifi;
}

TEST(Dev32NetworkSettings, EachRecordWrittenIsReadBackWhole) {
    Bench bench("pw", "pw");
    const char* err = nullptr;
    const WifiSettingsRecord wifi = SampleWifi();
    EthernetSettingsRecord wired;
    wired.firstSetting = 2;
    std::memset(wired.addressGroups, 0xA5, sizeof wired.addressGroups);
    // The last of the address bytes differs from the 0xA5 around it, so a copy that ends one byte
    // early is caught.
    wired.addressGroups[3][4] = 7;
    wired.lastSetting = 3;
    ClockSettingsRecord clock;
    Fill(clock.texts[0], "CET-1CEST,M3.5.0,M10.5.0/3");
    Fill(clock.texts[1], "ntp.example.net");
    Fill(clock.texts[2], std::string(63, 'c'));
    clock.setting = 4;
    EmailSettingsRecord email;
    Fill(email.account, "alerts@example.net");
    Fill(email.password, "s3cret-mail");

    // All four records are written before any is read back, so a write that spilled into another
    // record's storage would be seen.
    ASSERT_TRUE(bench.intf.SetWifi(&wifi, &err)) << err;
    ASSERT_TRUE(bench.intf.SetEthernet(&wired, &err)) << err;
    ASSERT_TRUE(bench.intf.SetClock(&clock, &err)) << err;
    ASSERT_TRUE(bench.intf.SetEmailSettings(&email, &err)) << err;

    const WifiSettingsRecord* wifiBack = bench.intf.GetWifi(&err);
    ASSERT_TRUE(wifiBack) << err;
    // Compares every byte, including those behind the end of each text, so the reader must leave
    // the unused part of a field zero, as Fill did.
    EXPECT_EQ(std::memcmp(wifiBack, &wifi, sizeof wifi), 0);
    const EthernetSettingsRecord* wiredBack = bench.intf.GetEthernet(&err);
    ASSERT_TRUE(wiredBack) << err;
    EXPECT_EQ(std::memcmp(wiredBack, &wired, sizeof wired), 0);
    const ClockSettingsRecord* clockBack = bench.intf.GetClock(&err);
    ASSERT_TRUE(clockBack) << err;
    EXPECT_EQ(std::memcmp(clockBack, &clock, sizeof clock), 0);
    const EmailSettingsRecord* emailBack = bench.intf.GetEmailSettings(&err);
    ASSERT_TRUE(emailBack) << err;
    EXPECT_STREQ(emailBack->account, "alerts@example.net");
    EXPECT_STREQ(emailBack->password, "s3cret-mail");
}

// The bytes each request carries, against layouts built here by hand.
TEST(Dev32NetworkSettings, RequestsCarryTheirRecordsByteForByte) {
    std::mutex lock;  // handlers run on the peer's thread; both outlive it
    std::vector<uint8_t> seen;
    Bench bench;
    // Makes the simulator store the payload of the given command in seen and acknowledge it. The
    // handler runs after this lambda has returned, so it takes the command number from the request
    // and not from the parameter, which is gone by then.
    auto capture = [&](uint32_t command) {
        bench.sim->SetHandler(command, [&](const fieldsim::NetFrame& request, fieldsim::NetFrame* reply) {
            std::lock_guard<std::mutex> hold(lock);
            seen = request.payload;
            reply->command = request.command + dev32::kAckReply;
            return true;
        });
    };
    WifiSettingsRecord fullName = SampleWifi();
    // A name that fills its field without a terminator goes out with all 32 characters, no more.
    std::memset(fullName.networkName, 'n', sizeof fullName.networkName);
    // The address groups are not set here. The expected bytes hold twenty zeros in their place, so
    // a new record has to start with them cleared.
    EthernetSettingsRecord wired;
    wired.firstSetting = 5;
    wired.lastSetting = 6;
    EmailSettingsRecord email;
    Fill(email.account, "a");
    uint8_t page[128];
    // The values wrap at 256: byte 85 is 255 and byte 86 is 2. Since 3 is odd, no value comes
    // twice within the 128 bytes, and a shifted or repeated stretch would show.
    for (int i = 0; i < 128; ++i) page[i] = static_cast<uint8_t>(i * 3);
    const WifiSettingsRecord sample = SampleWifi();
    // Flattens the four groups of five into the order in which they travel, group by group.
    const std::vector<uint8_t> groups(&sample.addressGroups[0][0], &sample.addressGroups[0][0] + 20);
    const std::vector<uint8_t> zeroGroups(20, 0);

    struct Case {
        uint32_t command;
        std::function<bool(const char**)> send;
        std::vector<uint8_t> expected;
    };
    // The settings and the page write travel as records with a header, the two other OTA commands
    // without one. OtaBegin sends its number as four bare bytes, low byte first, so 0x01020304
    // becomes 4, 3, 2, 1. A frame write of length 0 is still sent and acknowledged, with an empty
    // payload.
    const Case cases[] = {
        {dev32::kSetWifi, [&](const char** err) { return bench.intf.SetWifi(&fullName, err); },
         Header(
             9003, 1,
             Concat(
                 {TextField(std::string(32, 'n')), TextField("correct horse battery"), {1}, groups, {9}}))},
        {dev32::kSetEthernet, [&](const char** err) { return bench.intf.SetEthernet(&wired, err); },
         Header(9002, 1, Concat({{5}, zeroGroups, {6}}))},
        {dev32::kSetEmailSettings, [&](const char** err) { return bench.intf.SetEmailSettings(&email, err); },
         Header(9029, 1, Concat({TextField("a"), TextField("")}))},
        {dev32::kOtaBegin,
         [&](const char** err) { return bench.intf.OtaBegin(0x01020304, err); },
         {4, 3, 2, 1}},
        {dev32::kOtaFrameWrite, [&](const char** err) { return bench.intf.OtaFrameWrite(page, 0, err); }, {}},
        {dev32::kOtaPICPageWrite,
         [&](const char** err) { return bench.intf.OtaPICPageWrite(7, page, 128, err); },
         Header(12673, 100, Concat({Words({7, 128}), std::vector<uint8_t>(page, page + 128)}))},
    };
    for (const Case& c : cases) {
        // The handler has to be in place before the command goes out, or seen would still hold the
        // previous case's bytes.
        capture(c.command);
        const char* err = nullptr;
        ASSERT_TRUE(c.send(&err)) << Dev32CmdName(c.command) << ": " << err;
        // Held only to the end of this pass. If it were kept over the next send, the handler would
        // block on it and the command would get no answer.
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(seen, c.expected) << Dev32CmdName(c.command);
    }
    // The page record's body: page number, byte count, the 128 bytes.
    EXPECT_EQ(cases[5].expected.size(), 12u + 4 + 4 + 128);

    // Read back, the unterminated name is cut to 31 characters.
    AnswerWith(bench, dev32::kGetWifi, cases[0].expected);
    const char* err = nullptr;
    const WifiSettingsRecord* back = bench.intf.GetWifi(&err);
    ASSERT_TRUE(back) << err;
    EXPECT_EQ(std::string(back->networkName), std::string(31, 'n'));
    // The fields after the name must still be right: cutting the text may not shift where the next
    // field is read from.
    EXPECT_STREQ(back->passPhrase, "correct horse battery");
    EXPECT_EQ(back->lastSetting, 9);
}

TEST(Dev32Status, EachReadAndTheAllStatusRecordAgree) {
    Bench bench;
    const char* err = nullptr;
    const HeapStatusRecord* heap = bench.intf.GetHeapStatus(&err);
    ASSERT_TRUE(heap) << err;
    EXPECT_EQ(heap->figures[0], 151552u);
    EXPECT_EQ(heap->figures[3], 327680u);
    const NetStatusRecord* wifi = bench.intf.GetWifiStatus(&err);
    ASSERT_TRUE(wifi) << err;
    EXPECT_EQ(wifi->state, 1);
    EXPECT_EQ(wifi->detail[0], 192);
    const NetStatusRecord* wired = bench.intf.GetEthernetStatus(&err);
    ASSERT_TRUE(wired) << err;
    EXPECT_EQ(wired->state, 0);
    // Both reads return the same record type. With one shared record, the wired read would have
    // overwritten the Wi-Fi figures, and the comparisons below would test the wrong data.
    EXPECT_NE(wifi, wired);
    const TextStatusRecord* factory = bench.intf.GetFactoryStatus(&err);
    ASSERT_TRUE(factory) << err;
    EXPECT_STREQ(factory->first, "factory");
    const TextStatusRecord* application = bench.intf.GetApplicationStatus(&err);
    ASSERT_TRUE(application) << err;
    EXPECT_STREQ(application->second, "2.3.1");
    const CloudStatusRecord* cloud = bench.intf.GetCloudStatus(&err);
    ASSERT_TRUE(cloud) << err;
    EXPECT_STREQ(cloud->text, "connected");
    EXPECT_EQ(cloud->value, 1);
    const AliveStatusRecord* alive = bench.intf.GetESP32AliveStatus(&err);
    ASSERT_TRUE(alive) << err;

    const AllStatusRecord* all = bench.intf.GetAllStatus(&err);
    ASSERT_TRUE(all) << err;
    // These pointers come from the separate reads above. The combined read must fill its own copy
    // and leave them as they were, or the comparison would prove nothing.
    EXPECT_EQ(std::memcmp(&all->heap, heap, sizeof *heap), 0);
    EXPECT_EQ(std::memcmp(&all->wifi, wifi, sizeof *wifi), 0);
    EXPECT_EQ(std::memcmp(&all->ethernet, wired, sizeof *wired), 0);
    EXPECT_EQ(std::memcmp(&all->factory, factory, sizeof *factory), 0);
    EXPECT_EQ(std::memcmp(&all->application, application, sizeof *application), 0);
    // The text is compared only up to its terminator here, unlike the memcmp checks above, which
    // also cover the bytes behind it.
    EXPECT_STREQ(all->alive.text, alive->text);
    EXPECT_EQ(all->alive.value, alive->value);
    EXPECT_STREQ(all->cloud.text, "connected");
    EXPECT_EQ(all->cloud.value, 1);

    // The spare status sends nothing.
    const size_t sent = bench.sim->Commands().size();
    EXPECT_EQ(bench.intf.GetSpareStatus(), nullptr);
    EXPECT_EQ(bench.sim->Commands().size(), sent);
}

TEST(Dev32Status, HeapFiguresKeepTheirLowHalves) {
    Bench bench;
    // As 64-bit values these are 2^32 + 5, all bits set, 0x12345678 and the top bit alone. Keeping
    // the low half gives 5, 0xFFFFFFFF, 0x12345678 and 0: the upper half is dropped, and a large
    // value is not held at the maximum.
    const std::vector<uint8_t> figures =
        Words({5, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0x12345678, 0, 0, 0x80000000});  // four u64, low word first
    AnswerWith(bench, dev32::kGetHeapStatus, Header(9001, 1, figures));
    std::vector<uint8_t> all = figures;
    // The parts follow the heap figures in this order: Wi-Fi and Ethernet with a state byte and
    // five detail bytes each, two texts for factory and two for application, then text and number
    // for alive and for cloud. The parts have no headers of their own; one header covers them all.
    for (const auto& part :
         {Concat({{1}, std::vector<uint8_t>(5, 2)}), Concat({{0}, std::vector<uint8_t>(5, 3)}),
          TextField("f1"), TextField("f2"), TextField("a1"), TextField("a2"), TextField("up"), Words({77}),
          TextField("cloud"), std::vector<uint8_t>{4}})
        all.insert(all.end(), part.begin(), part.end());
    AnswerWith(bench, dev32::kGetAllStatus, Header(9017, 1, all));
    const char* err = nullptr;
    const HeapStatusRecord* heap = bench.intf.GetHeapStatus(&err);
    ASSERT_TRUE(heap) << err;
    EXPECT_EQ(std::vector<uint32_t>(heap->figures, heap->figures + 4),
              std::vector<uint32_t>({5, 0xFFFFFFFF, 0x12345678, 0}));
    const AllStatusRecord* got = bench.intf.GetAllStatus(&err);
    ASSERT_TRUE(got) << err;
    EXPECT_EQ(got->heap.figures[1], 0xFFFFFFFFu);
    // The checks from here on pick values from further and further back in the body, so a wrong
    // length read for an early part would upset the later ones.
    EXPECT_EQ(got->ethernet.detail[4], 3);
    EXPECT_STREQ(got->application.second, "a2");
    EXPECT_EQ(got->alive.value, 77u);
    EXPECT_STREQ(got->cloud.text, "cloud");
    EXPECT_EQ(got->cloud.value, 4);
}

TEST(Dev32Status, BadRepliesAreRefusedAndShortBodiesKeepWhatTheyHeld) {
    using Read = std::function<const void*(Dev32IntfImpl&, const char**)>;
    // Read returns a plain const void pointer, so getters with different record types fit in one
    // table; the test only needs to know whether the result is null.
    struct Case {
        uint32_t command;
        Read read;
        std::vector<uint8_t> payload;
        std::string text;
    };
    const Read wifi = [](Dev32IntfImpl& intf, const char** err) { return intf.GetWifi(err); };
    const Read all = [](Dev32IntfImpl& intf, const char** err) { return intf.GetAllStatus(err); };
    const Read clock = [](Dev32IntfImpl& intf, const char** err) { return intf.GetClock(err); };
    const Read email = [](Dev32IntfImpl& intf, const char** err) { return intf.GetEmailSettings(err); };
    const Read cloudStatus = [](Dev32IntfImpl& intf, const char** err) { return intf.GetCloudStatus(err); };
    // The first case is an Ethernet record of the full 22 bytes given to the Wi-Fi read, so
    // nothing but its type is wrong. The clock header announces 300 bytes and none follow. The
    // e-mail reply ends after 5 bytes, inside the 12-byte header.
    const Case cases[] = {
        {dev32::kGetWifi, wifi, Header(9002, 1, std::vector<uint8_t>(22, 0)), "GET_WIFI:unexpected type"},
        {dev32::kGetAllStatus, all, Words({9017, 1002, 0}), "GET_ALL_STATUS:unexpected version"},
        {dev32::kGetClock, clock, Words({9020, 1, 300}), "GET_CLOCK:reply is no whole record"},
        {dev32::kGetEmailSettings,
         email,
         {0x3D, 0x23, 0, 0, 1},
         "GET_EMAIL_SETTINGS:reply is no whole record"},
        {dev32::kGetCloudStatus, cloudStatus, Header(9010, 1, TextField("x")),
         "GET_CLOUD_STATUS:unexpected type"},
    };
    for (const Case& c : cases) {
        // Each case gets its own interface and simulator, so no record or reply is left over from
        // the case before.
        Bench bench;
        AnswerWith(bench, c.command, c.payload);
        const char* err = nullptr;
        const void* got = c.read(bench.intf, &err);
        EXPECT_EQ(got, nullptr) << c.text;
        // A call that failed without setting err gives an empty string here, which fails the
        // comparison instead of building a string from a null pointer.
        EXPECT_EQ(std::string(err ? err : ""), c.text);
    }

    // A cloud status that carries only its text keeps the number it had.
    Bench bench;
    const char* err = nullptr;
    // This first read is needed: it brings in the number 1 that the shorter reply must leave in
    // place.
    ASSERT_TRUE(bench.intf.GetCloudStatus(&err)) << err;
    // The body ends after the text, where the number byte would follow. The read still succeeds:
    // the text becomes "offline" while value stays 1 from the read before.
    AnswerWith(bench, dev32::kGetCloudStatus, Header(9004, 1, TextField("offline")));
    const CloudStatusRecord* cloud = bench.intf.GetCloudStatus(&err);
    ASSERT_TRUE(cloud) << err;
    EXPECT_STREQ(cloud->text, "offline");
    EXPECT_EQ(cloud->value, 1);
}

}  // namespace
