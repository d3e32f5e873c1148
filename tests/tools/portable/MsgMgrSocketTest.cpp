// The diagnostic message manager against a test viewer on loopback: the handshake, records as they
// travel, the viewer's switches, overflow and idle records, and closing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/udp/RawUdpPeer.h"
#include "tools/message_manager/MsgMgr.h"
#include "tools/tools_src/MsgBase.h"

namespace {

using udptest::RawUdpPeer;

std::vector<uint8_t> Word(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> CategoryCommand(uint32_t command, uint32_t category) {
    std::vector<uint8_t> bytes = Word(command);
    const std::vector<uint8_t> body = Word(category);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// Command word, the source in a 60-byte field, and the category word when one is given.
std::vector<uint8_t> SourceCommand(uint32_t command, const std::string& source, int64_t category = -1) {
    std::vector<uint8_t> bytes = Word(command);
    std::vector<uint8_t> field(60, 0);
    std::memcpy(field.data(), source.data(), source.size());
    bytes.insert(bytes.end(), field.begin(), field.end());
    if (category >= 0) {
        const std::vector<uint8_t> body = Word(static_cast<uint32_t>(category));
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    return bytes;
}

// A record as the viewer reads it off the wire: 368 bytes, the layout of the record header.
struct WireRecord {
    uint32_t magic = 0, type = 0;
    std::string group, source, text;
};

WireRecord ReadRecord(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), 368u);
    WireRecord r;
    if (bytes.size() != 368) return r;
    auto word = [&](size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    r.magic = word(0);
    r.type = word(4);
    r.group.assign(reinterpret_cast<const char*>(&bytes[16]),
                   strnlen(reinterpret_cast<const char*>(&bytes[16]), 64));
    r.source.assign(reinterpret_cast<const char*>(&bytes[80]),
                    strnlen(reinterpret_cast<const char*>(&bytes[80]), 32));
    r.text.assign(reinterpret_cast<const char*>(&bytes[112]),
                  strnlen(reinterpret_cast<const char*>(&bytes[112]), 256));
    return r;
}

// A manager initialised towards the test viewer, closed (and the process manager restored) at the end.
struct ViewerFixture {
    ViewerFixture() {
        const char* error = nullptr;
        MsgMgrTransport* transport = CreateLoopbackMsgMgrTransport(viewer.Port(), &error);
        EXPECT_NE(transport, nullptr) << error;
        manager.Init("Upl", transport);
    }
    ~ViewerFixture() { manager.Close(); }

    // Runs the handshake; the viewer reads the request and answers with `answer`.
    bool Open(const std::vector<uint8_t>& answer, const char** error) {
        auto opening = std::async(std::launch::async, [&] { return manager.Open(error); });
        auto request = viewer.Receive();
        EXPECT_TRUE(request);
        if (request) {
            const WireRecord r = ReadRecord(request->bytes);
            EXPECT_EQ(r.magic, kMsgRecordMagic);
            EXPECT_EQ(r.type, kMsgInfo);
            EXPECT_EQ(r.group, "Upl");
            EXPECT_EQ(r.text, "LOGMSG_INIT_REQUEST");
            managerPort = request->fromPort;
            viewer.SendTo(managerPort, answer);
        }
        return opening.get();
    }
    void Command(const std::vector<uint8_t>& bytes) { viewer.SendTo(managerPort, bytes); }

    RawUdpPeer viewer;
    qd_MsgMgrImpl manager;
    uint16_t managerPort = 0;
};

TEST(MsgMgr, OpensOnTheViewersAnswerAndSendsPostedRecordsUnderItsName) {
    rttest::Watchdog watchdog(60, "MsgMgr open");
    ViewerFixture f;
    EXPECT_EQ(CurrentApplicationMsgMgr(), &f.manager);
    EXPECT_EQ(f.manager.State(), kMsgMgrNotOpened);
    const char* error = nullptr;
    ASSERT_TRUE(f.Open(Word(0), &error)) << error;
    EXPECT_EQ(f.manager.State(), kMsgMgrOpen);

    MsgBase pump("Pump");
    pump.PostMsg(kMsgWarning, "pressure %d", 7);
    std::optional<udptest::Datagram> datagram;
    WireRecord r;
    // The pump's own creation record may come first.
    for (int i = 0; i < 5 && r.text != "pressure 7"; ++i) {
        datagram = f.viewer.Receive();
        ASSERT_TRUE(datagram);
        r = ReadRecord(datagram->bytes);
    }
    EXPECT_EQ(r.type, kMsgWarning);
    EXPECT_EQ(r.group, "Upl");
    EXPECT_EQ(r.source, "Pump");

    f.manager.Close();
    EXPECT_EQ(f.manager.State(), kMsgMgrClosed);
    EXPECT_NE(CurrentApplicationMsgMgr(), &f.manager);
    pump.PostMsg(kMsgError, "after close");
    EXPECT_FALSE(f.viewer.Receive(300));
}

TEST(MsgMgr, OpenFailsBeforeInitWhenTheViewerIsSilentAndWhenTheSendFails) {
    rttest::Watchdog watchdog(60, "MsgMgr open failures");
    const char* error = nullptr;
    {
        qd_MsgMgrImpl manager;
        EXPECT_FALSE(manager.Open(&error));
        EXPECT_STREQ(error, "Not Initialized");
    }
    {
        ManualClock clock;
        ScopedActiveClock active(clock);
        ViewerFixture f;
        std::atomic<bool> done{false};
        auto opening = std::async(std::launch::async, [&] {
            const bool opened = f.manager.Open(&error);
            done = true;
            return opened;
        });
        auto request = f.viewer.Receive();
        ASSERT_TRUE(request);
        f.viewer.SendTo(request->fromPort, std::vector<uint8_t>{1, 2, 3});  // too short to be an answer
        ASSERT_TRUE(AdvanceUntil(
            clock, [&] { return done.load(); }, 100));
        EXPECT_FALSE(opening.get());
        EXPECT_STREQ(error, "Open msg timed-out");
        EXPECT_EQ(f.manager.State(), kMsgMgrNotOpened);
    }
    {
        class FailingTransport : public MsgMgrTransport {
        public:
            bool Send(const uint8_t*, uint32_t, const char** error) override {
                if (error) *error = "viewer unreachable";
                return false;
            }
            void SetReceiver(qdMsgMgrNetReceiver*) override {}
        };
        qd_MsgMgrImpl manager;
        manager.Init("Upl", new FailingTransport);
        EXPECT_FALSE(manager.Open(&error));
        EXPECT_STREQ(error, "viewer unreachable");
        EXPECT_EQ(manager.State(), kMsgMgrSendFailed);
        manager.Close();
    }
}

TEST(MsgMgr, TheViewerSwitchesCategoriesForAllSourcesAndForOneSource) {
    rttest::Watchdog watchdog(60, "MsgMgr filters");
    ViewerFixture f;
    const char* error = nullptr;
    ASSERT_TRUE(f.Open(Word(0), &error)) << error;
    qd_MsgMgrImpl& m = f.manager;
    auto eventually = [](auto done) { return EventuallyTrue(done); };

    f.Command(CategoryCommand(kViewerDisableCategory, kMsgWarning));
    ASSERT_TRUE(eventually([&] { return !m.IsEnabled(kMsgWarning, "Pump"); }));
    EXPECT_TRUE(m.IsEnabled(kMsgError, "Pump"));

    f.Command(CategoryCommand(kViewerDisableCategory, 14));
    ASSERT_TRUE(eventually([&] { return !m.IsEnabled(kMsgError, "Pump"); }));
    EXPECT_FALSE(m.IsEnabled(0, "Fan"));

    // A category word of 13 is no category: nothing changes.
    f.Command(CategoryCommand(kViewerEnableCategory, 13));
    f.Command(CategoryCommand(kViewerEnableCategory, kMsgInfo));
    ASSERT_TRUE(eventually([&] { return m.IsEnabled(kMsgInfo, "Pump"); }));
    EXPECT_FALSE(m.IsEnabled(kMsgError, "Pump"));

    // A source without a category word: every category off for that source only.
    f.Command(CategoryCommand(kViewerEnableCategory, 14));
    f.Command(SourceCommand(kViewerDisableSourceCategory, "Fan"));
    ASSERT_TRUE(eventually([&] { return !m.IsEnabled(kMsgInfo, "Fan"); }));
    EXPECT_TRUE(m.IsEnabled(kMsgInfo, "Pump"));
    f.Command(SourceCommand(kViewerDisableSourceCategory, "Pump", kMsgError));
    ASSERT_TRUE(eventually([&] { return !m.IsEnabled(kMsgError, "Pump"); }));
    EXPECT_TRUE(m.IsEnabled(kMsgWarning, "Pump"));

    // A command from any other port is not the viewer's.
    RawUdpPeer stranger;
    stranger.SendTo(f.managerPort, CategoryCommand(kViewerDisableCategory, 14));
    f.Command(SourceCommand(kViewerRemoveSourceFilter, "Fan"));
    ASSERT_TRUE(eventually([&] { return m.IsEnabled(kMsgInfo, "Fan"); }));
    EXPECT_TRUE(m.IsEnabled(kMsgWarning, "Pump"));

    // A source field without its terminator is refused; "ALL" in any case clears every source filter.
    std::vector<uint8_t> unterminated = SourceCommand(kViewerDisableSourceCategory, std::string(60, 'x'));
    f.Command(unterminated);
    f.Command(SourceCommand(kViewerRemoveSourceFilter, "ALL"));
    ASSERT_TRUE(eventually([&] { return m.IsEnabled(kMsgError, "Pump"); }));
    EXPECT_TRUE(m.IsEnabled(kMsgError, std::string(59, 'x').c_str()));
}

TEST(MsgMgr, AFullRingIsReportedAsOneOverflowRecordAndAQuietManagerSendsIdleRecords) {
    rttest::Watchdog watchdog(60, "MsgMgr overflow");
    ManualClock clock;
    ScopedActiveClock active(clock);
    ViewerFixture f;
    const char* error = nullptr;
    MsgBase source("Pump");  // made before opening, so its creation record is not queued
    // The sender thread waits for the clock: nothing leaves the ring until the test moves it.
    ASSERT_TRUE(f.Open(Word(0), &error)) << error;
    for (int i = 0; i < 150; ++i) source.PostMsg(kMsgInfo, "line %d", i);

    std::optional<udptest::Datagram> datagram;
    auto arrived = [&] {
        if (!datagram) datagram = f.viewer.Receive(0);
        return datagram.has_value();
    };
    ASSERT_TRUE(AdvanceUntil(clock, arrived, 50));
    const WireRecord overflow = ReadRecord(datagram->bytes);
    EXPECT_EQ(overflow.type, kMsgOverflow);
    EXPECT_EQ(overflow.text, "51 OVERFLOWS");
    EXPECT_EQ(overflow.source, "MsgMgr");
    EXPECT_EQ(overflow.group, "Upl");

    // The 99 waiting records went with the overflow: the next thing is the idle record, 300 s on.
    datagram.reset();
    ASSERT_TRUE(AdvanceUntil(clock, arrived, 20000));
    const WireRecord idle = ReadRecord(datagram->bytes);
    EXPECT_EQ(idle.type, kMsgIdle);
    EXPECT_EQ(idle.text, "Idle");
}

// The viewer's commands change the source table while posting threads read it.
TEST(MsgMgr, ViewerCommandsAndPostingThreadsShareTheSwitchesSafely) {
    rttest::Watchdog watchdog(60, "MsgMgr switches race");
    ViewerFixture f;
    const char* error = nullptr;
    ASSERT_TRUE(f.Open(Word(0), &error)) << error;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const char* sources[] = {"A", "B", "C", "D"};
        for (int i = 0; !stop; ++i) f.manager.IsEnabled(kMsgInfo, sources[i % 4]);
    });
    for (int i = 0; i < 300; ++i) {
        f.Command(
            SourceCommand(kViewerDisableSourceCategory, std::string(1, static_cast<char>('A' + i % 6))));
        if (i % 10 == 0) f.Command(SourceCommand(kViewerRemoveSourceFilter, "all"));
    }
    // A burst may overflow the socket's buffer: the last command is repeated until it is seen.
    EXPECT_TRUE(EventuallyTrue([&] {
        f.Command(SourceCommand(kViewerDisableSourceCategory, "Z"));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !f.manager.IsEnabled(kMsgInfo, "Z");
    }));
    stop = true;
    reader.join();
}

}  // namespace
