// The Ethernet gateway transport against libmodbus's Modbus TCP server and against scripted peers on
// loopback: requests and replies, one connection reused, a new one after a failure, transaction ids,
// the texts of its failures and the reply wait.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "device_access/GatewayNet.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/LibmodbusTcpServer.h"
#include "tests/support/modbustcp/LoopbackServer.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"
#include "tests/support/net/LoopbackPorts.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes PduOf(const MBResult& result) {
    return result.Pdu() ? Bytes(result.Pdu(), result.Pdu() + result.PduLength()) : Bytes{};
}

std::unique_ptr<GatewayNet> GatewayTo(uint16_t port) {
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", port);
    return net;
}

std::unique_ptr<MBResult> Transact(GatewayNet& net, int32_t address, const Bytes& pdu,
                                   uint8_t expectReply = 1) {
    return std::unique_ptr<MBResult>(
        net.Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), expectReply, 100));
}

const Bytes kReadTwo = {0x03, 0x00, 0x00, 0x00, 0x02};

class GatewayLibmodbus : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    LibmodbusTcpServer server_;
};

TEST_F(GatewayLibmodbus, ReadsAndWritesOverOneConnection) {
    auto net = GatewayTo(server_.Port());
    auto reply = Transact(*net, 7, kReadTwo);
    ASSERT_EQ(reply->Status(), kMBComplete) << reply->ErrorText();
    EXPECT_EQ(PduOf(*reply), (Bytes{0x03, 0x04, 0x10, 0x00, 0x10, 0x01}));
    EXPECT_EQ(reply->UnitId(), 7);
    EXPECT_EQ(reply->TransactionId(), 1);

    reply = Transact(*net, 7, {0x10, 0x00, 0x08, 0x00, 0x02, 0x04, 0x12, 0x34, 0x56, 0x78});
    ASSERT_EQ(reply->Status(), kMBComplete) << reply->ErrorText();
    EXPECT_EQ(PduOf(*reply), (Bytes{0x10, 0x00, 0x08, 0x00, 0x02}));
    EXPECT_EQ(server_.Mapping()->tab_registers[9], 0x5678);

    // The device protocol's function: libmodbus does not know it.
    reply = Transact(*net, 7, {0x46, 0x03});
    EXPECT_EQ(PduOf(*reply), (Bytes{0xC6, 0x01}));
    EXPECT_EQ(server_.Accepted(), 1) << "one connection for every request";

    int32_t length = 0;
    const uint8_t* tx = net->LastTx(&length);
    EXPECT_EQ(Bytes(tx, tx + length), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x07, 0x46, 0x03}));
    const uint8_t* rx = net->LastRx(&length);
    EXPECT_EQ(Bytes(rx, rx + length), (Bytes{0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x07, 0xC6, 0x01}));
    EXPECT_STREQ(net->Describe(), "127.0.0.1");
}

TEST_F(GatewayLibmodbus, ConnectsAgainAfterThePeerDropsAndAfterConfigure) {
    auto net = GatewayTo(server_.Port());
    ASSERT_EQ(Transact(*net, 1, kReadTwo)->Status(), kMBComplete);
    server_.DropConnections();
    // The dropped connection may fail the next request (closed, or reset when the request went out
    // after the close); the request after a failure connects anew.
    auto failed = Transact(*net, 1, kReadTwo);
    if (failed->Status() != kMBComplete) {
        EXPECT_EQ(failed->Status(), kMBError);
        const std::string text = failed->ErrorText();
        EXPECT_TRUE(text == "Connection Closed" || text.rfind("WSARecv Error(104)", 0) == 0) << text;
    }
    auto again = Transact(*net, 1, kReadTwo);
    EXPECT_EQ(again->Status(), kMBComplete) << again->ErrorText();
    EXPECT_EQ(server_.Accepted(), 2);

    net->Configure("localhost", server_.Port());
    EXPECT_EQ(Transact(*net, 1, kReadTwo)->Status(), kMBComplete);
    EXPECT_EQ(server_.Accepted(), 3) << "Configure makes the next transaction connect";
    EXPECT_EQ(Transact(*net, 1, kReadTwo)->Status(), kMBComplete);
    EXPECT_EQ(server_.Accepted(), 3);
}

TEST_F(GatewayLibmodbus, ARequestWithoutReplyGivesNoResult) {
    auto net = GatewayTo(server_.Port());
    EXPECT_EQ(net->Transact(0, Bytes{0x06, 0x00, 0x01, 0x00, 0x05}.data(), 5, 0, 0), nullptr);
    ASSERT_EQ(server_.RequestsAnswered().Reached(1), 1);
}

// The connect, which may take up to 2 s, is made before the request: a job's stop meanwhile keeps the
// request back. A request the transport refuses connects to nothing.
TEST_F(GatewayLibmodbus, ConnectsBeforeTheRequestGoesOut) {
    auto net = GatewayTo(server_.Port());
    std::unique_ptr<MBResult> refused(
        net->Prepare({.address = 248, .pdu = kReadTwo.data(), .length = 5}, nullptr));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->Status(), kMBNotSent);
    std::unique_ptr<MBResult> ready(
        net->Prepare({.address = 7, .pdu = kReadTwo.data(), .length = 5}, nullptr));
    EXPECT_EQ(ready, nullptr) << ready->ErrorText();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (server_.Accepted() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(server_.Accepted(), 1) << "the connection is made before the request";
    EXPECT_EQ(server_.RequestsAnswered().Now(), 0);

    auto reply = Transact(*net, 7, kReadTwo);
    EXPECT_EQ(reply->Status(), kMBComplete) << reply->ErrorText();
    EXPECT_EQ(server_.Accepted(), 1) << "the request goes on the connection made for it";
}

TEST(GatewayNet, AddressesOutsideTheDeviceRangeAreNotSent) {
    ScriptedTcpPeer peer([](const Bytes& request) {
        return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(request, {3, 4, 0, 1, 0, 2})};
    });
    ASSERT_TRUE(peer.Start());
    auto net = GatewayTo(peer.Port());
    struct Case {
        int32_t address;
        uint8_t expectReply;
        const char* text;
    };
    for (const Case& c : {Case{248, 1, "Device address 248 is outside 1 to 247: nothing was sent"},
                          Case{-1, 1, "Device address -1 is outside 1 to 247: nothing was sent"},
                          Case{0, 1, "Address 0 is a broadcast, which gets no reply: nothing was sent"}}) {
        auto result = Transact(*net, c.address, kReadTwo, c.expectReply);
        EXPECT_EQ(result->Status(), kMBNotSent);
        EXPECT_EQ(std::string(result->ErrorText()),
                  "Gateway(127.0.0.1:" + std::to_string(peer.Port()) + ") " + c.text);
    }
    EXPECT_EQ(peer.Accepted(), 0);
    EXPECT_EQ(Transact(*net, 247, kReadTwo)->Status(), kMBComplete);
}

TEST(GatewayNet, ConnectFailuresSayWhatWentWrong) {
    // Bound and kept, nothing listening: the port refuses, and no neighbouring test can be given it.
    const BoundSocket refusing;
    const uint16_t port = refusing.port;

    struct Case {
        const char* host;
        int32_t port;
        std::string text;
    };
    for (const Case& c : {Case{"127.0.0.1", port,
                               "Gateway(127.0.0.1:" + std::to_string(port) +
                                   ") Connect Error:TCP connect error, server not running"},
                          Case{"no-such-host.invalid", 502,
                               "Connect Error: Hostname(no-such-host.invalid) could not be resoved "},
                          Case{"127.0.0.1", 70000,
                               "Gateway(127.0.0.1:70000) Connect Error:the TCP port must be 1 to 65535"}}) {
        std::unique_ptr<GatewayNet> net(CreateGatewayNet());
        net->Configure(c.host, c.port);
        auto result = Transact(*net, 1, kReadTwo);
        EXPECT_EQ(result->Status(), kMBNotSent);
        EXPECT_EQ(result->ErrorText(), c.text);
    }
}

TEST(GatewayNet, TransactionIdsRunFrom1To65519) {
    // Requests that read nothing get no answer, so that most of the run needs no round trip.
    ScriptedTcpPeer peer([](const Bytes& request) {
        if (request[11] == 0) return ScriptedAnswer{};
        return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(request, {3, 2, 0, 1})};
    });
    ASSERT_TRUE(peer.Start());
    auto net = GatewayTo(peer.Port());
    const Bytes readOne = {0x03, 0x00, 0x00, 0x00, 0x01}, readNone = {0x03, 0x00, 0x00, 0x00, 0x00};
    std::vector<int32_t> ids;
    auto answeredId = [&] {
        auto result = Transact(*net, 1, readOne);
        EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        ids.push_back(result->TransactionId());
    };
    answeredId();
    answeredId();
    for (int i = 3; i <= 65517; ++i) ASSERT_EQ(Transact(*net, 1, readNone, 0), nullptr);
    for (int i = 0; i < 4; ++i) answeredId();
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 65518, 65519, 1, 2}));
    EXPECT_EQ(peer.Accepted(), 1);
}

struct FaultCase {
    const char* name;
    ScriptedAnswer answer;
    int32_t status;
    const char* text;
};
void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.name;
}

class GatewayFaults : public ::testing::TestWithParam<FaultCase> {};

// Every failed reply drops the connection: the next request connects anew and is answered.
TEST_P(GatewayFaults, AFailedReplyIsReportedAndTheNextRequestConnectsAnew) {
    const FaultCase& c = GetParam();
    std::atomic<int> requests{0};
    ScriptedTcpPeer peer([&](const Bytes& request) {
        if (requests.fetch_add(1) == 0) return c.answer;
        return ScriptedAnswer{ScriptedTcpPeer::ReplyTo(request, {3, 4, 0, 42, 0, 43})};
    });
    ASSERT_TRUE(peer.Start());
    auto net = GatewayTo(peer.Port());
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::atomic<bool> done{false};
    std::unique_ptr<MBResult> failed;
    std::thread request([&] {
        failed = Transact(*net, 1, kReadTwo);
        done.store(true);
    });
    AdvanceUntil(
        clock, [&] { return done.load(); }, 20);
    request.join();
    EXPECT_EQ(failed->Status(), c.status);
    EXPECT_STREQ(failed->ErrorText(), c.text);
    if (c.status == kMBTimeout) {
        EXPECT_GE(clock.SteadyMs(), 5000u) << "the reply is waited for 5000 ms";
    }

    auto next = Transact(*net, 1, kReadTwo);
    ASSERT_EQ(next->Status(), kMBComplete) << next->ErrorText();
    EXPECT_EQ(PduOf(*next), (Bytes{3, 4, 0, 42, 0, 43}));
    EXPECT_EQ(peer.Accepted(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    GatewayNet, GatewayFaults,
    ::testing::Values(
        FaultCase{"NoReply", {}, kMBTimeout, "TCPIP Network Time-out"},
        FaultCase{"HalfAFrame", {{0, 1, 0, 0, 0, 7, 1, 3}}, kMBTimeout, "TCPIP Network Time-out"},
        FaultCase{"LengthZero",
                  {{0, 1, 0, 0, 0, 0, 1}},
                  kMBError,
                  "Receive Data error(Bad Modbus header length=0)"},
        FaultCase{
            "LengthOne", {{0, 1, 0, 0, 0, 1, 1}}, kMBError, "Receive Data error(Bad Modbus header length=1)"},
        FaultCase{"Length65535",
                  {{0, 1, 0, 0, 0xFF, 0xFF, 1}},
                  kMBError,
                  "Receive Data error(Bad Modbus header length=65535)"},
        FaultCase{"ClosedMidFrame", {{0, 1, 0, 0, 0, 7, 1, 3}, true}, kMBError, "Connection Closed"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A gateway that restarts between two requests without closing its connections: the transport's
// connection is gone on the gateway's side, which answers the next request sent on it with a reset
// (here: the connection closed with the request unread). Each request is answered on a connection
// that is in step: a read with its registers (each holding 7), a write with its echo.
class RestartingGateway : public LoopbackServer {
public:
    ~RestartingGateway() override { Stop(); }
    // The next request that comes finds its connection gone.
    std::atomic<bool> restartBeforeNext{false};
    std::atomic<int> taken{0};  // requests the gateway took and answered

protected:
    bool Serve(int fd) override {
        if (restartBeforeNext.exchange(false)) return false;
        uint8_t frame[260];
        const ssize_t n = recv(fd, frame, sizeof frame, 0);
        if (n < 12) return false;
        Bytes reply(frame, frame + 7);
        if (frame[7] == 0x06) {
            reply.insert(reply.end(), frame + 7, frame + 12);
        } else {
            const uint8_t count = frame[11];
            reply.insert(reply.end(), {0x03, static_cast<uint8_t>(2 * count)});
            for (uint8_t i = 0; i < count; ++i) reply.insert(reply.end(), {0x00, 0x07});
        }
        reply[5] = static_cast<uint8_t>(reply.size() - 6);
        ++taken;
        return send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size());
    }
};

TEST(GatewayRestart, AReadItsDeadConnectionNeverDeliveredGoesOutAgainAWriteIsNotSentTwice) {
    RestartingGateway gateway;
    ASSERT_TRUE(gateway.Start());
    std::unique_ptr<GatewayNet> net = GatewayTo(gateway.Port());
    ASSERT_EQ(Transact(*net, 1, kReadTwo)->Status(), kMBComplete);

    gateway.restartBeforeNext = true;
    std::unique_ptr<MBResult> read = Transact(*net, 1, kReadTwo);
    ASSERT_EQ(read->Status(), kMBComplete) << read->ErrorText();
    EXPECT_EQ(PduOf(*read), (Bytes{0x03, 0x04, 0x00, 0x07, 0x00, 0x07}));
    EXPECT_EQ(gateway.taken.load(), 2);
    EXPECT_EQ(gateway.Accepted(), 2) << "the read did not go out on a new connection";

    // A reset after a write: whether a gateway took it is not known, so it is not sent again.
    gateway.restartBeforeNext = true;
    const Bytes write{0x06, 0x00, 0x05, 0x00, 0x09};
    std::unique_ptr<MBResult> written = Transact(*net, 1, write);
    EXPECT_NE(written->Status(), kMBComplete);
    EXPECT_EQ(gateway.taken.load(), 2) << "the write went out again";
    ASSERT_EQ(Transact(*net, 1, kReadTwo)->Status(), kMBComplete);
    EXPECT_EQ(gateway.taken.load(), 3);
}

}  // namespace
