// The plain UDP socket and the send queue between real sockets on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/udp/RawUdpPeer.h"
#include "tests/support/udp/ScopedEthernet.h"
#include "transports/udp_multiframe/UDPSendQueue.h"
#include "transports/udp_multiframe/UdpSocket.h"

namespace {

using udptest::RawUdpPeer;

class CollectingRcvr : public UdpRcvr {
public:
    // The callback can run while the test thread waits, so the bytes and the sender are stored
    // under the lock before the wake-up. The sender is kept as text, host and port joined by a
    // colon.
    void OnReceive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        std::lock_guard<std::mutex> guard(lock_);
        received.emplace_back(data, data + length);
        lastFrom = std::string(fromHost) + ":" + std::to_string(fromPort);
        arrived_.notify_all();
    }
    void OnError(const char*) override {}
    void OnClosed() override {}

    // The count is a total since construction, not the number of new arrivals. The predicate is
    // tested before sleeping, so a datagram that came in earlier is not missed.
    bool WaitFor(size_t count, uint32_t ms = 5000) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [&] { return received.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return received.size();
    }

    // The test reads these two members without the lock, which works only once WaitFor has
    // returned and no further datagram is under way.
    std::vector<std::vector<uint8_t>> received;
    std::string lastFrom;

private:
    std::mutex lock_;
    std::condition_variable arrived_;
};

TEST(UdpSocket, DeliversUntilTheReceiverIsRemovedAndSaysGoodbyeWithItsPort) {
    rttest::Watchdog watchdog(60, "UdpSocket");
    udptest::ScopedEthernet net;
    RecordingMsgMgr records;
    RawUdpPeer peer;
    std::unique_ptr<UdpSocket> socket(CreateUdpSocket(0));
    ASSERT_NE(socket, nullptr);
    CollectingRcvr receiver;
    socket->SetReceiver(&receiver);

    const std::vector<uint8_t> hello{'h', 'i'};
    peer.SendTo(socket->Port(), hello);
    ASSERT_TRUE(receiver.WaitFor(1));
    EXPECT_EQ(receiver.received[0], hello);
    EXPECT_EQ(receiver.lastFrom, "127.0.0.1:" + std::to_string(peer.Port()));

    const char* error = nullptr;
    ASSERT_TRUE(socket->Send(hello.data(), 2, "127.0.0.1", peer.Port(), &error)) << error;
    auto back = peer.Receive();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, hello);

    socket->SetReceiver(nullptr);
    peer.SendTo(socket->Port(), hello);
    // One datagram was already stored, so a delivery after the removal would raise the total to 2.
    // Running out the 300 ms is the expected result.
    EXPECT_FALSE(receiver.WaitFor(2, 300));

    // The socket is destroyed here, ahead of the scope's end, so that its closing line is already
    // recorded when the counts are read. Both lines carry the requested port 0, not the port the
    // system assigned.
    socket.reset();
    EXPECT_EQ(records.Count("CreateUdpSocket Port 0"), 1);
    EXPECT_EQ(records.Count("DestroyUdpSocket Port 0"), 1);
}

TEST(UdpSocket, CreateFailsWithoutANetworkInterface) {
    // No ScopedEthernet is made in this test, so the placeholder interface is current, and that is
    // the precondition for the null result below.
    ASSERT_STREQ(CurrentNetInterface()->Name(), "BLANK");
    EXPECT_EQ(CreateUdpSocket(0), nullptr);
}

// A socket whose sends wait until the test lets them go, and that records what it was given.
class HeldSocket : public qdUdp {
public:
    // The wait gives up the lock, so Release and WaitSent can run while a sender is held here. The
    // data is copied only after the release, and from then on sends pass straight through.
    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port, const char**) override {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return released_; });
        sent.push_back({std::vector<uint8_t>(data, data + length), std::string(host), port});
        // One condition variable serves both the release and the count of sent entries, so
        // everyone is woken and checks its own predicate.
        changed_.notify_all();
        return true;
    }
    void SetReceiver(qdUdpReceiver*) override {}
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return 0; }

    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        changed_.notify_all();
    }
    bool WaitSent(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return sent.size() >= count; });
    }

    struct Sent {
        std::vector<uint8_t> bytes;
        std::string host;
        uint16_t port;
    };
    std::vector<Sent> sent;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
};

TEST(UDPSendQueue, HoldsNineteenRefusesTheTwentiethAfterTwoPausesAndCutsLongEntries) {
    rttest::Watchdog watchdog(60, "UDPSendQueue");
    HeldSocket socket;
    {
        UDPSendQueueImpl queue(&socket);
        std::vector<uint8_t> big(1500);
        // The bytes repeat every 256, so offset 1449 holds 1449 - 5 * 256 = 169. Checking that
        // value later shows that the cut kept the front of the data.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
        const std::string longHost(40, 'h');
        const char* error = nullptr;
        // The first entry is taken by the sender thread, which then waits inside the socket.
        ASSERT_TRUE(queue.Enqueue(big.data(), 1500, longHost.c_str(), 7, &error));
        // Counting starts at 1 for the entry above, and the loop ends at the first refusal. The
        // bound of 30 attempts only keeps it finite.
        int accepted = 1;
        for (int i = 0; i < 30 && accepted < 20; ++i) {
            if (queue.Enqueue(big.data(), 10, "127.0.0.1", 9, &error))
                ++accepted;
            else
                break;
        }
        EXPECT_EQ(accepted, 20) << "one in the sender's hands and 19 in the ring";
        // The full queue pauses before it refuses, so the elapsed time is part of the expected
        // behaviour, with 100 ms as the lower bound.
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(queue.Enqueue(big.data(), 10, "127.0.0.1", 9, &error));
        EXPECT_STREQ(error, "UDP send queue full");
        EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));

        // The sender thread is still held inside Send, so it has to be let go before the queue is
        // destroyed at the end of this block.
        socket.Release();
        ASSERT_TRUE(socket.WaitSent(20));
    }
    ASSERT_EQ(socket.sent.size(), 20u);
    // Of 1500 bytes 1450 are kept, and of the 40 host characters 31. The ten-byte entry behind it
    // goes out whole.
    EXPECT_EQ(socket.sent[0].bytes.size(), 1450u);
    EXPECT_EQ(socket.sent[0].bytes[1449], static_cast<uint8_t>(1449));
    EXPECT_EQ(socket.sent[0].host, std::string(31, 'h'));
    EXPECT_EQ(socket.sent[1].bytes.size(), 10u);
}

TEST(UDPSendQueue, SendsInOrderOverARealSocket) {
    rttest::Watchdog watchdog(60, "UDPSendQueue order");
    RawUdpPeer peer;
    const char* error = nullptr;
    std::unique_ptr<qdUdp> socket(CreateqdUdp(0, &error));
    ASSERT_NE(socket, nullptr) << error;
    UDPSendQueueImpl queue(socket.get());
    for (uint8_t i = 0; i < 50; ++i) {
        // The byte lives in the loop variable, which changes right after the call, so the queue
        // must have copied it for the values to come out right. Fifty entries also exceed what the
        // queue can hold, so success depends on the sender emptying it meanwhile.
        ASSERT_TRUE(queue.Enqueue(&i, 1, "127.0.0.1", peer.Port(), &error)) << error;
    }
    for (uint8_t i = 0; i < 50; ++i) {
        auto datagram = peer.Receive();
        ASSERT_TRUE(datagram);
        EXPECT_EQ(datagram->bytes, std::vector<uint8_t>{i});
    }
}

}  // namespace
