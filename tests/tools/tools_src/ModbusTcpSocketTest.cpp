// The Modbus TCP client and the TCP socket below it, against libmodbus and against a scripted peer that
// sends half frames, damaged headers and closes mid-frame.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/modbustcp/LibmodbusTcpServer.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"
#include "transports/modbus_tcp/ModbusTcp.h"
#include "transports/sockets/TcpConnect.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Connects to a server on this machine and hands the descriptor on to a TcpSocket, which the
// returned MBSocket owns in turn. The caller owns the result. A failed connect is recorded as a
// test failure and gives null, so callers assert on the pointer before using it.
MBSocket* ConnectTo(uint16_t port) {
    std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", port, 1));
    const char* error = nullptr;
    const int fd = TcpConnect(address.get(), 2000, &error);
    EXPECT_NE(fd, kInvalidSocket) << error;
    return fd == kInvalidSocket ? nullptr : CreateMBSocket(CreateTcpSocket(fd));
}

// A result without a PDU becomes an empty vector, so a failed reply shows up as a mismatch and
// null is never read.
Bytes PduOf(const MBResult& result) {
    return result.Pdu() ? Bytes(result.Pdu(), result.Pdu() + result.PduLength()) : Bytes{};
}

// Blocks until count bytes have come or the stream ends, since one read may return only part of a
// frame. The vector is cut to what arrived, so a short stream shows in its size.
Bytes ReadAll(int fd, size_t count) {
    Bytes bytes(count);
    size_t at = 0;
    while (at < count) {
        const ssize_t n = read(fd, bytes.data() + at, count - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    bytes.resize(at);
    return bytes;
}

TEST(MBSocket, FramesRequestsInTheMbapHeader) {
    int fds[2];
    // A connected local socket pair takes the place of a TCP connection. The socket object takes
    // over fds[0], and the test reads the raw bytes at fds[1] and closes that end itself.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::unique_ptr<MBSocket> socket(CreateMBSocket(CreateTcpSocket(fds[0])));
    const Bytes pdu = {0x03, 0x00, 0x10, 0x00, 0x02};
    const char* error = nullptr;
    MBSentFrame sent{};
    ASSERT_TRUE(socket->Send(0x1234, 5, pdu.data(), 5, &error, &sent)) << error;
    // Transaction id 0x1234, protocol id 0, length 6, unit 5, then the PDU. The length counts the
    // unit byte and the five PDU bytes, not the six bytes before them.
    const Bytes expected = {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x05, 0x03, 0x00, 0x10, 0x00, 0x02};
    EXPECT_EQ(ReadAll(fds[1], expected.size()), expected);
    EXPECT_EQ(Bytes(sent.frame, sent.frame + sent.length), expected);

    // 505 is the longest PDU accepted: with the 7 header bytes the frame is 512 bytes long. Its
    // length field holds 505 + 1 = 506, or 0x01FA, which exercises the high byte too.
    Bytes largest(505, 0xA5);
    ASSERT_TRUE(socket->Send(1, 1, largest.data(), 505, &error, &sent)) << error;
    EXPECT_EQ(sent.length, 512u);
    const Bytes frame = ReadAll(fds[1], 512);
    ASSERT_EQ(frame.size(), 512u);
    EXPECT_EQ(frame[4], 0x01);
    EXPECT_EQ(frame[5], 0xFA);

    Bytes tooLong(506, 0);
    EXPECT_FALSE(socket->Send(1, 1, tooLong.data(), 506, &error, nullptr));
    EXPECT_STREQ(error, "invalid Modbus PUD length");
    // Once the sending end is closed, read returns 0 only if no byte is left over, which proves
    // that the refused PDU put nothing on the wire.
    socket.reset();
    EXPECT_EQ(read(fds[1], largest.data(), 1), 0) << "nothing more was sent";
    close(fds[1]);
}

TEST(TcpSocket, ASendMovesEveryByteOfALargeBlock) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const int small = 4096;
    // A small send buffer keeps the 4 MiB block from going out at once, so Send has to carry on
    // while the reader drains it.
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::unique_ptr<TcpSocket> socket(CreateTcpSocket(fds[0]));
    Bytes block(4 << 20);
    // As 7 is odd, the pattern runs through all 256 byte values before it repeats, so bytes lost
    // or moved inside the block are likely to show.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    Bytes received;
    // The reader must run before Send starts; with nobody emptying the other end, a blocking Send
    // of this size would never return.
    std::thread reader([&] { received = ReadAll(fds[1], block.size()); });
    const char* error = nullptr;
    EXPECT_TRUE(socket->Send(block.data(), static_cast<uint32_t>(block.size()), &error)) << error;
    socket.reset();  // the reader sees the end of what was sent
    reader.join();
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not millions of bytes.
    EXPECT_TRUE(received == block) << received.size() << " of " << block.size() << " bytes arrived";
    close(fds[1]);
}

TEST(TcpSocket, ASendFailureLeavesTheSocketUnusable) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::unique_ptr<TcpSocket> socket(CreateTcpSocket(fds[0]));
    // With the other end closed, the send fails with EPIPE, which is 32 on Linux. It must come
    // back as an error text and not end the process through SIGPIPE.
    close(fds[1]);
    const char* error = nullptr;
    const uint8_t byte = 1;
    EXPECT_FALSE(socket->Send(&byte, 1, &error));
    EXPECT_STREQ(error, "Send failed with error 32\n");
    ModbusRecieveBuffer buffer;
    // After the failed send, Receive reports the connection as closed instead of waiting for data.
    // The cast is needed because the result is unsigned.
    EXPECT_EQ(socket->Receive(&buffer, 1000, &error), static_cast<uint32_t>(kTcpClosed));
    EXPECT_STREQ(error, "Connection Closed");
}

// Gives each test a libmodbus server of its own. The assertion in SetUp keeps the test body from
// running when the server does not start.
class LibmodbusPeer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.Start()); }
    LibmodbusTcpServer server_;
};

TEST_F(LibmodbusPeer, ReadsWritesAndGetsTheExceptionForFunction70) {
    std::unique_ptr<MBSocket> socket(ConnectTo(server_.Port()));
    ASSERT_TRUE(socket);
    const char* error = nullptr;
    // Function 3 asks for two registers from address 2. The reply carries the byte count 4 and the
    // values 0x1002 and 0x1003, so its 6 PDU bytes and the 7 header bytes make the frame length of
    // 13.
    const Bytes read = {0x03, 0x00, 0x02, 0x00, 0x02};
    ASSERT_TRUE(socket->Send(0x0101, 9, read.data(), 5, &error, nullptr)) << error;
    std::unique_ptr<MBResult> reply(socket->Receive(2000));
    ASSERT_EQ(reply->Status(), kMBComplete) << reply->ErrorText();
    EXPECT_EQ(reply->TransactionId(), 0x0101);
    EXPECT_EQ(reply->UnitId(), 9);
    EXPECT_EQ(PduOf(*reply), (Bytes{0x03, 0x04, 0x10, 0x02, 0x10, 0x03}));
    EXPECT_EQ(reply->FrameLength(), 13);
    EXPECT_STREQ(reply->ErrorText(), "");

    // A single register write is answered with a copy of the request, so the server's own table is
    // checked as well to see that 0xBEEF really reached register 5.
    const Bytes write = {0x06, 0x00, 0x05, 0xBE, 0xEF};
    ASSERT_TRUE(socket->Send(2, 9, write.data(), 5, &error, nullptr));
    reply.reset(socket->Receive(2000));
    EXPECT_EQ(PduOf(*reply), write);
    EXPECT_EQ(server_.Mapping()->tab_registers[5], 0xBEEF);

    // 0x46 is function 70, which the server does not know. A Modbus exception sets the top bit of
    // the function code, giving 0xC6, followed by code 1 for an illegal function.
    const Bytes command = {0x46, 0x03};
    ASSERT_TRUE(socket->Send(3, 9, command.data(), 2, &error, nullptr));
    reply.reset(socket->Receive(2000));
    EXPECT_EQ(PduOf(*reply), (Bytes{0xC6, 0x01}));
}

// Collects what the asynchronous mode reports.
class FrameLog : public MBFrameReceiver {
public:
    // Keeps each frame as id, unit and PDU bytes in one vector, so a test can compare it in one
    // go. Only the low byte of the id is kept, which is enough to tell ids up to 255 apart. The
    // bytes are copied during the call, under the mutex that the reading methods take too.
    void OnFrame(uint16_t id, uint8_t unit, const uint8_t* pdu, int32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({static_cast<uint8_t>(id), unit});
        frames_.back().insert(frames_.back().end(), pdu, pdu + length);
        changed_.notify_all();
    }
    void OnError(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nobody is woken here, because WaitFor has no condition that depends on errors.
        errors_.push_back(text);
    }
    void OnClosed() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // Waits in real time, at most ten seconds, and returns false if the condition is still unmet.
    // The condition is tested under the lock before sleeping, so frames that arrived before the
    // call count.
    bool WaitFor(size_t frames, bool closed) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return frames_.size() >= frames && (!closed || closed_); });
    }
    std::vector<Bytes> Frames() {
        // The list is returned as a copy made under the lock, so a test can look through it while
        // the receive thread goes on adding frames.
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
    std::vector<std::string> errors_;
    bool closed_ = false;
};

TEST_F(LibmodbusPeer, TheAsynchronousModeDeliversEveryFrameOnTheReceiveThread) {
    std::unique_ptr<MBSocket> socket(ConnectTo(server_.Port()));
    ASSERT_TRUE(socket);
    FrameLog log;
    // Set before the first request, so that every reply goes to log and none has to be fetched
    // with Receive.
    socket->SetReceiver(&log);
    const char* error = nullptr;
    const Bytes read = {0x04, 0x00, 0x00, 0x00, 0x01};
    for (uint16_t id = 1; id <= 3; ++id) ASSERT_TRUE(socket->Send(id, 1, read.data(), 5, &error, nullptr));
    ASSERT_TRUE(log.WaitFor(3, false));
    // The third frame is id 3 and unit 1, then function 4, two data bytes and the register value
    // 0x1000.
    EXPECT_EQ(log.Frames()[2], (Bytes{3, 1, 0x04, 0x02, 0x10, 0x00}));
    server_.DropConnections();
    ASSERT_TRUE(log.WaitFor(3, true)) << "the peer's close reaches the receiver";
    // A close by the peer arrives through OnClosed alone; it is not reported as an error as well.
    EXPECT_TRUE(log.Errors().empty());
}

// One scripted answer together with the status and the exact error text that Receive must make of
// it.
struct FramingCase {
    const char* name;
    ScriptedAnswer answer;
    int32_t status;
    const char* text;
};

// GoogleTest finds this by argument lookup and prints the case name in its messages instead of the
// raw bytes of the struct.
void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptedReplies : public ::testing::TestWithParam<FramingCase> {};

TEST_P(ScriptedReplies, BadFramesBecomeErrorResults) {
    const FramingCase& c = GetParam();
    // The peer gives the same answer whatever it is sent. Capturing c by reference works because
    // the test parameter outlives the peer.
    ScriptedTcpPeer peer([&c](const Bytes&) { return c.answer; });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<MBSocket> socket(ConnectTo(peer.Port()));
    ASSERT_TRUE(socket);
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    const char* error = nullptr;
    // The id 0x0203 matches the first two bytes of the scripted headers, so a case fails for the
    // defect it names and not for a foreign transaction id.
    ASSERT_TRUE(socket->Send(0x0203, 1, read.data(), 5, &error, nullptr));
    std::unique_ptr<MBResult> result(socket->Receive(400));
    EXPECT_EQ(result->Status(), c.status);
    EXPECT_STREQ(result->ErrorText(), c.text);
    EXPECT_EQ(result->Pdu(), nullptr);
    EXPECT_EQ(result->PduLength(), 0);
}

// The length field must cover at least the unit and the function code, so 0 and 1 are refused, as
// is 65535. HalfAFrame promises 5 bytes and brings 2: with the connection left open this ends as a
// time-out, and with the close flag set as a closed connection.
INSTANTIATE_TEST_SUITE_P(
    MBSocket, ScriptedReplies,
    ::testing::Values(
        FramingCase{"HalfAFrame", {{0x02, 0x03, 0, 0, 0, 5, 1, 0x03}}, kMBTimeout, "TCPIP Network Time-out"},
        FramingCase{"Silence", {{}}, kMBTimeout, "TCPIP Network Time-out"},
        FramingCase{"LengthZero",
                    {{0x02, 0x03, 0, 0, 0, 0, 1}},
                    kMBError,
                    "Receive Data error(Bad Modbus header length=0)"},
        FramingCase{"LengthOne",
                    {{0x02, 0x03, 0, 0, 0, 1, 1}},
                    kMBError,
                    "Receive Data error(Bad Modbus header length=1)"},
        FramingCase{"Length65535",
                    {{0x02, 0x03, 0, 0, 0xFF, 0xFF, 1, 3}},
                    kMBError,
                    "Receive Data error(Bad Modbus header length=65535)"},
        FramingCase{"ProtocolIdOne",
                    {{0x02, 0x03, 0, 1, 0, 3, 1, 3, 0}},
                    kMBError,
                    "Receive Data error(Bad Modbus header start word.)"},
        FramingCase{
            "ClosedMidFrame", {{0x02, 0x03, 0, 0, 0, 5, 1, 0x03}, true}, kMBError, "Connection Closed"},
        FramingCase{"ClosedWithoutReply", {{}, true}, kMBError, "Connection Closed"}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST(MBSocket, TheReplyWaitRunsOnTheActiveClock) {
    ScriptedTcpPeer peer([](const Bytes&) { return ScriptedAnswer{}; });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<MBSocket> socket(ConnectTo(peer.Port()));
    ASSERT_TRUE(socket);
    ManualClock clock;
    // The manual clock becomes active only after the connection is made, so of the socket calls
    // just the request and the wait for its reply run on it.
    ScopedActiveClock active(clock);
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    const char* error = nullptr;
    ASSERT_TRUE(socket->Send(1, 1, read.data(), 5, &error, nullptr));
    std::atomic<bool> done{false};
    std::unique_ptr<MBResult> result;
    // Receive blocks until the clock has moved far enough, so it needs its own thread while this
    // one moves the time. The result is read only after the join; done is atomic because it is
    // polled before that.
    std::thread waiter([&] {
        result.reset(socket->Receive(5000));
        done.store(true);
    });
    // Time moves only when the test says so: the wait ends once 5000 ms have passed on this clock.
    AdvanceUntil(
        clock, [&] { return done.load(); }, 20);
    waiter.join();
    EXPECT_GE(clock.SteadyMs(), 5000u);
    EXPECT_EQ(result->Status(), kMBTimeout);
}

}  // namespace

namespace {

TEST_F(LibmodbusPeer, AConnectOnDemandSocketConnectsAgainAfterAFailure) {
    std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", server_.Port(), 1));
    std::unique_ptr<MBSocket> socket(CreateMBSocket(CreateTcpSocketV2(address.get())));
    // No request has been sent yet, so this connection can only come from creating the socket.
    EXPECT_TRUE(EventuallyTrue([&] { return server_.Accepted() == 1; })) << "it connects once when made";
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    const char* error = nullptr;
    // Turns one request and its reply into a text, so a failed comparison shows whether sending or
    // receiving went wrong and with what error.
    auto roundTrip = [&](uint16_t id) {
        if (!socket->Send(id, 1, read.data(), 5, &error, nullptr)) return std::string("send: ") + error;
        std::unique_ptr<MBResult> reply(socket->Receive(2000));
        return reply->Status() == kMBComplete ? std::string("ok") : std::string(reply->ErrorText());
    };
    EXPECT_EQ(roundTrip(1), "ok");
    server_.DropConnections();
    // The dropped connection fails one request at most; the next one is sent on a new connection.
    if (roundTrip(2) != "ok") {
        EXPECT_EQ(roundTrip(3), "ok");
    }
    // One connection from the start and one after the drop, whichever request found the loss; a
    // third would mean a needless reconnect.
    EXPECT_EQ(server_.Accepted(), 2);

    // Names under .invalid never resolve. Creating the socket still succeeds, and the failure
    // appears in Send.
    std::unique_ptr<TCPAddress> unknown(CreateTCPAddress("no-such-host.invalid", 502, 1));
    std::unique_ptr<TcpSocket> nowhere(CreateTcpSocketV2(unknown.get()));
    EXPECT_FALSE(nowhere->Send(read.data(), 5, &error));
    EXPECT_STREQ(error, "Hostname(no-such-host.invalid) could not be resoved ");
}

// Requests go out from one thread, replies come in on the receive thread, and the peer drops the
// connection again and again: the socket reconnects on the sending thread while no receive thread
// still uses the old descriptor.
TEST_F(LibmodbusPeer, ReconnectsUnderAsynchronousReceivesWhileThePeerDropsConnections) {
    std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", server_.Port(), 1));
    std::unique_ptr<MBSocket> socket(CreateMBSocket(CreateTcpSocketV2(address.get())));
    FrameLog log;
    socket->SetReceiver(&log);
    std::atomic<bool> stop{false};
    // Drops every connection about each 10 ms. The 400 sends pause 300 microseconds each, at least
    // 120 ms in all, so many drops fall between or during them.
    std::thread dropper([&] {
        while (!stop.load()) {
            server_.DropConnections();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const Bytes read = {0x03, 0x00, 0x00, 0x00, 0x01};
    int sent = 0;
    for (uint16_t id = 1; id <= 400; ++id) {
        const char* error = nullptr;
        // A true result says only that the request was sent; its reply can still be lost with the
        // connection. Failures are expected here and are left out of the count.
        sent += socket->Send(id, 1, read.data(), 5, &error, nullptr) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    stop.store(true);
    dropper.join();
    EXPECT_GT(sent, 0);
    // More than one accepted connection proves that at least one reconnect took place.
    EXPECT_GT(server_.Accepted(), 1);
    // Once the drops end, at most the request that finds the last one dropped fails.
    int after = 0;
    for (uint16_t id = 1; id <= 5; ++id) {
        const char* error = nullptr;
        const int ok = socket->Send(id, 1, read.data(), 5, &error, nullptr) ? 1 : 0;
        after += ok;
        sent += ok;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(after, 4);
    // Comes before the count and before log goes away: log is declared after socket, so it is
    // destroyed first, and the socket must not call it by then.
    socket->Stop();
    // Lost replies make the number smaller, so only the upper bound can be checked: more frames
    // than requests would mean one was delivered twice.
    EXPECT_LE(log.Frames().size(), static_cast<size_t>(sent));
}

}  // namespace
