// The network interface's sockets on loopback: TCP connect, listen and receive, UDP datagrams, and the
// connect's failures (a refused port, a peer that never answers, on the test clock).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/clock/PolledWaitWatch.h"
#include "tests/support/net/LoopbackPorts.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/sockets/TcpConnect.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

class TcpLog : public qdTcpReceiver, public qdTcpListenerReceiver {
public:
    void Receive(const uint8_t* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(reinterpret_cast<const char*>(data), length);
    }
    void OnError(const char* text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(text);
    }
    void OnClosed() override { closed_.store(true); }
    void OnAccept(int socket, uint32_t, const char* peerHost) override {
        std::lock_guard<std::mutex> lock(mutex_);
        accepted_.push_back(socket);
        peer_ = peerHost;
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    int Accepted(std::string* peer) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (peer) *peer = peer_;
        return accepted_.empty() ? -1 : accepted_.back();
    }
    std::atomic<bool> closed_{false};

private:
    std::mutex mutex_;
    std::string received_, peer_;
    std::vector<std::string> errors_;
    std::vector<int> accepted_;
};

TEST(qdEthernetInterface, ConnectsListensAndReportsAPeerThatCloses) {
    qdEthernetInterfaceImpl net(htonl(INADDR_LOOPBACK));
    const char* error = nullptr;
    TcpLog server;  // outlives the listener, which tells it of its close
    std::unique_ptr<qdTcpListener> listener(net.TcpListen(0, &error));
    ASSERT_TRUE(listener) << error;
    listener->SetReceiver(&server, 0);

    std::unique_ptr<qdTcp> client(net.TcpConnect("127.0.0.1", listener->Port(), &error));
    ASSERT_TRUE(client) << error;
    EXPECT_STREQ(error, "");
    std::string peer;
    ASSERT_TRUE(EventuallyTrue([&] { return server.Accepted(&peer) >= 0; }));
    EXPECT_EQ(peer, "127.0.0.1");
    TcpLog serverSide, clientSide;
    std::unique_ptr<qdTcp> accepted(CreateqdTcp(server.Accepted(nullptr)));
    accepted->SetReceiver(&serverSide);
    client->SetReceiver(&clientSide);

    const std::string hello = "hello over loopback";
    ASSERT_TRUE(client->Send(reinterpret_cast<const uint8_t*>(hello.data()), hello.size(), &error)) << error;
    ASSERT_TRUE(EventuallyTrue([&] { return serverSide.Received() == hello; }));
    ASSERT_TRUE(accepted->Send(reinterpret_cast<const uint8_t*>("ok"), 2, &error));
    ASSERT_TRUE(EventuallyTrue([&] { return clientSide.Received() == "ok"; }));

    accepted.reset();
    ASSERT_TRUE(EventuallyTrue([&] { return clientSide.closed_.load(); }));
    EXPECT_TRUE(clientSide.Errors().empty()) << clientSide.Errors().front();
}

TEST(TcpConnect, ARefusedPortSaysTheServerIsNotRunning) {
    BoundSocket closed;  // bound, not listening: the port refuses
    std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", closed.port, 1));
    const char* error = nullptr;
    EXPECT_EQ(TcpConnect(address.get(), 2000, &error), kInvalidSocket);
    EXPECT_STREQ(error, "TCP connect error, server not running");

    qdEthernetInterfaceImpl net;
    EXPECT_EQ(net.TcpConnect("no-such-host.invalid", 502, &error), nullptr);
    EXPECT_STREQ(error, "Hostname(no-such-host.invalid) could not be resoved ");
}

TEST(TcpConnect, APeerThatNeverAnswersTimesOutOnTheActiveClock) {
    // A listener whose accept queue is full drops further connection requests unanswered.
    BoundSocket full(0);
    std::vector<int> queued;
    for (int i = 0; i < 4; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(full.port);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        queued.push_back(fd);
    }
    std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", full.port, 1));
    ManualClock clock;
    ScopedActiveClock active(clock);
    std::atomic<bool> done{false};
    int fd = 0;
    const char* error = nullptr;
    std::thread connector([&] {
        fd = TcpConnect(address.get(), 5000, &error);
        done.store(true);
    });
    AdvanceUntil(
        clock, [&] { return done.load(); }, 20);
    connector.join();
    for (int q : queued) close(q);
    EXPECT_EQ(fd, kInvalidSocket);
    EXPECT_STREQ(error, "TCP connect timeout");
    EXPECT_GE(clock.SteadyMs(), 5000u);
}

// The job's stop, looked at before the connect starts, between the slices of its wait and once the
// connection is made: a stop set before leaves the connect unbegun; one pressed while a connect to a
// port that drops SYNs waits (seen on the test clock) ends it at once, the clock unmoved; one set the
// moment a listener took the connection (as the connect's wait ends) closes that connection unsent.
// No socket comes of any.
TEST(TcpConnect, AStopEndsTheConnect) {
    enum class Moment { kBefore, kWhileItWaits, kAsThePeerAccepts };
    for (Moment moment : {Moment::kBefore, Moment::kWhileItWaits, Moment::kAsThePeerAccepts}) {
        SCOPED_TRACE(moment == Moment::kBefore         ? "stopped before the connect"
                     : moment == Moment::kWhileItWaits ? "stopped while it waits"
                                                       : "stopped as the peer accepts");
        HeldListener held;
        if (moment != Moment::kAsThePeerAccepts) held.Hold();
        std::unique_ptr<TCPAddress> address(CreateTCPAddress("127.0.0.1", held.Port(), 1));
        PolledWaitWatch clock(5000);
        ScopedActiveClock active(clock);
        WaitableEvent stop(true, moment == Moment::kBefore);
        // The connect's wait ends once the listener has the connection: the stop comes just then.
        if (moment == Moment::kAsThePeerAccepts) clock.OnEnd([&](int) { stop.Set(); });
        std::atomic<bool> done{false};
        int fd = 0;
        const char* error = nullptr;
        std::thread connector([&] {
            fd = TcpConnect(address.get(), 5000, &error, &stop);
            done.store(true);
        });
        if (moment == Moment::kWhileItWaits) {
            EXPECT_TRUE(EventuallyTrue([&] { return clock.Waiting(); })) << "the connect never waited";
            stop.Set();
        }
        // A connect the stop did not end waits for good on the test clock, which stands still: after
        // a wait that only a hang outlasts, it is timed out, and the moved clock tells.
        if (!EventuallyTrue([&] { return done.load(); }, 20000))
            AdvanceUntil(
                clock, [&] { return done.load(); }, 1000);
        connector.join();
        EXPECT_EQ(fd, kInvalidSocket);
        EXPECT_STREQ(error, "TCP connect stopped");
        EXPECT_EQ(clock.Begun(), moment == Moment::kBefore ? 0 : 1) << "connects begun";
        EXPECT_EQ(clock.SteadyMs(), 0u) << "the connect ended by its time-out, not by the stop";
        if (moment == Moment::kAsThePeerAccepts) {
            // The listener took the connection, which was closed without a byte.
            const int taken = held.Accept(1000);
            ASSERT_GE(taken, 0) << "the connection was never made";
            char byte = 0;
            EXPECT_TRUE(EventuallyTrue([&] { return recv(taken, &byte, 1, MSG_DONTWAIT) == 0; }))
                << "the connection was not closed, or bytes went out on it";
            close(taken);
        } else {
            EXPECT_EQ(held.TakeWaiting(), 1) << "a connection came besides the test's own";
        }
    }
}

class UdpLog : public qdUdpReceiver {
public:
    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        std::lock_guard<std::mutex> lock(mutex_);
        datagrams_.push_back(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)) +
                             "|" + fromHost + ":" + std::to_string(fromPort));
    }
    void OnError(const char*) override {}
    void OnClosed() override {}
    std::vector<std::string> Datagrams() {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> datagrams_;
};

TEST(qdUdp, DeliversDatagramsWithTheSenderAndRefusesAPortInUse) {
    qdEthernetInterfaceImpl net;
    const char* error = nullptr;
    std::unique_ptr<qdUdp> a(net.UdpCreate(&error, "a", 0));
    ASSERT_TRUE(a) << error;
    std::unique_ptr<qdUdp> b(CreateqdUdp(0, &error));
    ASSERT_TRUE(b) << error;
    UdpLog log;
    b->SetReceiver(&log);
    std::string big(2048, 'x');
    ASSERT_TRUE(a->Send(reinterpret_cast<const uint8_t*>("ping"), 4, "127.0.0.1", b->Port(), &error))
        << error;
    ASSERT_TRUE(a->Send(reinterpret_cast<const uint8_t*>(big.data()), 2048, "localhost", b->Port(), &error));
    ASSERT_TRUE(EventuallyTrue([&] { return log.Datagrams().size() == 2; }));
    const std::string from = "|127.0.0.1:" + std::to_string(a->Port());
    EXPECT_EQ(log.Datagrams()[0], "ping" + from);
    EXPECT_EQ(log.Datagrams()[1], big + from) << "a datagram of 2048 bytes arrives whole";
    EXPECT_FALSE(a->IsRelayHost("127.0.0.1"));

    EXPECT_FALSE(a->Send(reinterpret_cast<const uint8_t*>("x"), 1, "no-such-host.invalid", 1, &error));
    EXPECT_STREQ(error, "Hostname(no-such-host.invalid) could not be resoved ");

    EXPECT_EQ(CreateqdUdp(b->Port(), &error), nullptr);
    EXPECT_EQ(std::string(error), "Error:98 binding to port:" + std::to_string(b->Port()));
    b->SetReceiver(nullptr);
}

}  // namespace
