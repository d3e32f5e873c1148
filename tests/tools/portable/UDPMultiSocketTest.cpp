// The multi-frame transport between real sockets on loopback: frames written out by hand from the
// header layout, and whole messages through the spoiling proxy.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/udp/LossyUdpProxy.h"
#include "tests/support/udp/RawUdpPeer.h"
#include "transports/udp_multiframe/UDPMulti.h"

namespace {

using udptest::RawUdpPeer;

// Six little-endian words: signature, version, index, payload length, nframes, checksum.
std::vector<uint8_t> Frame(uint16_t index, uint16_t nframes, const std::vector<uint8_t>& payload,
                           uint16_t version = 1, int checksumDelta = 0, uint16_t signature = 998) {
    const auto length = static_cast<uint16_t>(payload.size());
    const auto sum = static_cast<uint16_t>(signature + version + index + length + nframes + checksumDelta);
    const uint16_t words[] = {signature, version, index, length, nframes, sum};
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

class MessageSink : public qdUdpReceiver {
public:
    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({std::vector<uint8_t>(data, data + length), std::string(fromHost), fromPort});
        arrived_.notify_all();
    }
    void OnError(const char*) override {}
    void OnClosed() override {}

    bool WaitFor(size_t count, uint32_t ms = 10000) {
        std::unique_lock<std::mutex> guard(lock_);
        return arrived_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [&] { return messages_.size() >= count; });
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_.size();
    }

    struct Message {
        std::vector<uint8_t> bytes;
        std::string host;
        uint16_t port;
    };
    // A copy: the receive thread may still be adding.
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }

private:
    std::mutex lock_;
    std::vector<Message> messages_;
    std::condition_variable arrived_;
};

std::unique_ptr<UDPMultiImpl> MakeTransport(int32_t sizeClass, const char* name = "T") {
    const char* error = nullptr;
    qdUdp* socket = CreateqdUdp(0, &error);
    EXPECT_NE(socket, nullptr) << error;
    return std::make_unique<UDPMultiImpl>(socket, sizeClass, 0, name);
}

std::string ErrorLine(const std::string& check, const RawUdpPeer& from) {
    return "Error(" + check + ") Processing Receive from(127.0.0.1" + std::to_string(from.Port()) + ")";
}

// Waits until the transport has handled what was sent before: a one-frame marker from a sender of
// its own (in the other collector) comes through.
void Flush(RawUdpPeer& peer, UDPMultiImpl& transport, MessageSink& sink) {
    const size_t before = sink.Count();
    peer.SendTo(transport.Port(), Frame(0, 1, {0xEE}));
    ASSERT_TRUE(sink.WaitFor(before + 1));
}

TEST(UDPMulti, CutsMessagesIntoFramesAsTheHeaderLayoutSays) {
    rttest::Watchdog watchdog(60, "UDPMulti frames");
    RawUdpPeer peer;
    auto transport = MakeTransport(kUdpmSmallClass);
    struct Case {
        size_t length;
        std::vector<size_t> payloads;
    };
    for (const Case& c :
         {Case{1338, {1338}}, Case{1339, {1338, 1}}, Case{2676, {1338, 1338}}, Case{5, {5}}}) {
        const std::vector<uint8_t> message = Pattern(c.length, 3);
        const char* error = nullptr;
        ASSERT_TRUE(
            transport->Send(message.data(), static_cast<int32_t>(c.length), "127.0.0.1", peer.Port(), &error))
            << error;
        size_t offset = 0;
        for (size_t i = 0; i < c.payloads.size(); ++i) {
            auto datagram = peer.Receive();
            ASSERT_TRUE(datagram);
            const std::vector<uint8_t> expected = Frame(
                static_cast<uint16_t>(i), static_cast<uint16_t>(c.payloads.size()),
                std::vector<uint8_t>(message.begin() + offset, message.begin() + offset + c.payloads[i]));
            EXPECT_EQ(datagram->bytes, expected) << c.length << " bytes, frame " << i;
            offset += c.payloads[i];
        }
    }
    const char* error = nullptr;
    EXPECT_FALSE(transport->Send(nullptr, 0, "127.0.0.1", peer.Port(), &error));
    EXPECT_FALSE(peer.Receive(100)) << "an empty message cannot arrive, so it is not sent";
}

TEST(UDPMulti, RefusesBadFramesAndDropsWhatWasCollectedFromThatSender) {
    rttest::Watchdog watchdog(60, "UDPMulti checks");
    ManualClock clock;
    ScopedActiveClock active(clock);
    RecordingMsgMgr records;
    RawUdpPeer flusher;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    const std::vector<uint8_t> half(1338, 0x11);
    struct Case {
        const char* check;
        std::vector<uint8_t> frame;
    };
    std::vector<uint8_t> tooLong = Frame(1, 2, std::vector<uint8_t>(1339, 1));
    std::vector<uint8_t> lengthMismatch = Frame(1, 2, {1, 2, 3});
    lengthMismatch.push_back(4);
    const Case cases[] = {
        {"Frame len < UDPMheader", std::vector<uint8_t>(11, 0)},
        {"Frame len > MAX_USER_UDP_BUFFER", tooLong},
        {"Frame Signature Error", Frame(1, 2, {1}, 1, 0, 999)},
        {"Frame Version Error", Frame(1, 2, {1}, 2)},
        {"Frame checksum Error", Frame(1, 2, {1}, 1, 1)},
        {"zero nframes", Frame(0, 0, {1})},
        {"nframes exceeds max frames ", Frame(0, 9, {1})},
        {"frame index out of bounds", Frame(2, 2, {1})},
        {"Frame len mismatch", lengthMismatch},
    };
    for (const Case& c : cases) {
        clock.Advance(10000);  // what the last case left behind is stale, and its line 10 s old
        RawUdpPeer peer;
        // Half a message first: the bad frame must throw it away, so the second half completes nothing.
        peer.SendTo(transport->Port(), Frame(0, 2, half));
        peer.SendTo(transport->Port(), c.frame);
        peer.SendTo(transport->Port(), Frame(1, 2, {0x22}));
        Flush(flusher, *transport, sink);
        EXPECT_EQ(records.Count(ErrorLine(c.check, peer), kMsgError), 1) << c.check;
    }
    for (const auto& m : sink.Messages()) EXPECT_EQ(m.bytes, std::vector<uint8_t>{0xEE});

    // Version 0 is still spoken by older peers.
    const size_t before = sink.Count();  // counted before the send: the message may come at once
    flusher.SendTo(transport->Port(), Frame(0, 1, {9, 8}, 0));
    ASSERT_TRUE(sink.WaitFor(before + 1));
    EXPECT_EQ(sink.Messages().back().bytes, (std::vector<uint8_t>{9, 8}));
}

// A sender whose two-frame message lost its second frame goes on with a one-frame reply: the frame
// count tells that this is a message of its own, and it is handed on.
TEST(UDPMulti, AFrameWithAnotherFrameCountStartsANewMessage) {
    rttest::Watchdog watchdog(60, "UDPMulti new message");
    RecordingMsgMgr records;
    RawUdpPeer peer, flusher;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    peer.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 0x11)));
    peer.SendTo(transport->Port(), Frame(0, 1, {0x42, 0x43}));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(sink.Messages()[0].bytes, (std::vector<uint8_t>{0x42, 0x43}));
    EXPECT_EQ(sink.Messages()[0].port, peer.Port());
    // The half message is gone: its second frame now starts a message of its own and completes nothing.
    peer.SendTo(transport->Port(), Frame(1, 2, {0x22}));
    Flush(flusher, *transport, sink);
    EXPECT_EQ(sink.Count(), 2u);
    for (const MsgRecord& r : records.Records()) EXPECT_NE(r.type, kMsgError) << r.text;
}

// A flood of datagrams that cannot be taken: one console line, then at most one every 10 s telling
// how many others came.
TEST(UDPMulti, UnreadableDatagramsAreToldAtMostOnceInTenSeconds) {
    rttest::Watchdog watchdog(60, "UDPMulti flood");
    ManualClock clock;
    ScopedActiveClock active(clock);
    RecordingMsgMgr records;
    RawUdpPeer peer, flusher;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    const std::string line = ErrorLine("Frame Signature Error", peer);
    auto told = [&] {
        int n = 0;
        for (const MsgRecord& r : records.Records()) n += std::string(r.text).rfind(line, 0) == 0;
        return n;
    };
    for (int i = 0; i < 50; ++i) peer.SendTo(transport->Port(), Frame(0, 1, {1}, 1, 0, 999));
    Flush(flusher, *transport, sink);
    EXPECT_EQ(told(), 1);
    clock.Advance(9000);
    peer.SendTo(transport->Port(), Frame(0, 1, {1}, 1, 0, 999));
    Flush(flusher, *transport, sink);
    EXPECT_EQ(told(), 1);
    clock.Advance(1000);
    peer.SendTo(transport->Port(), Frame(0, 1, {1}, 1, 0, 999));
    Flush(flusher, *transport, sink);
    EXPECT_EQ(told(), 2);
    EXPECT_EQ(records.Count(line + " (and 50 more unreadable datagrams since the last such line)", kMsgError),
              1);
}

TEST(UDPMulti, AssemblesOutOfOrderFramesCountsRepeatsOnceAndNeverHandsOnStaleBytes) {
    rttest::Watchdog watchdog(60, "UDPMulti assembly");
    RawUdpPeer peer, flusher;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    const std::vector<uint8_t> a(1338, 0xAA), b(1338, 0xBB), c{1, 2, 3};
    peer.SendTo(transport->Port(), Frame(2, 3, c));
    peer.SendTo(transport->Port(), Frame(0, 3, a));
    peer.SendTo(transport->Port(), Frame(0, 3, a));
    Flush(flusher, *transport, sink);
    ASSERT_EQ(sink.Count(), 1u) << "a repeated frame must not complete the message";
    peer.SendTo(transport->Port(), Frame(1, 3, b));
    ASSERT_TRUE(sink.WaitFor(2));
    std::vector<uint8_t> whole = a;
    whole.insert(whole.end(), b.begin(), b.end());
    whole.insert(whole.end(), c.begin(), c.end());
    EXPECT_TRUE(sink.Messages()[1].bytes == whole);
    EXPECT_EQ(sink.Messages()[1].port, peer.Port());

    // A first frame shorter than full: what is handed on is exactly the bytes that came, in order,
    // never what an earlier message left in the buffer.
    peer.SendTo(transport->Port(), Frame(0, 2, {5, 6}));
    peer.SendTo(transport->Port(), Frame(1, 2, {7}));
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(sink.Messages()[2].bytes, (std::vector<uint8_t>{5, 6, 7}));
}

TEST(UDPMulti, TwoSendersAtATimeAndAStalledMessageGivesWayAfterAQuarterSecond) {
    rttest::Watchdog watchdog(60, "UDPMulti collectors");
    ManualClock clock;
    ScopedActiveClock active(clock);
    RecordingMsgMgr records;
    RawUdpPeer first, second, third;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    first.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 1)));
    second.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 2)));
    third.SendTo(transport->Port(), Frame(0, 1, {3}));
    const std::string noCollector =
        "No collector available for(127.0.0.1" + std::to_string(third.Port()) + ")";
    ASSERT_TRUE(EventuallyTrue([&] { return records.Count(noCollector, kMsgWarning) == 1; }));

    clock.Advance(200);
    first.SendTo(transport->Port(), Frame(1, 2, {1}));
    ASSERT_TRUE(sink.WaitFor(1));
    EXPECT_EQ(sink.Messages()[0].port, first.Port());

    clock.Advance(100);  // the second sender's half message is now 0.3 s old: the third takes its place
    third.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 3)));
    first.SendTo(transport->Port(), Frame(0, 1, {4}));
    ASSERT_TRUE(sink.WaitFor(2));
    EXPECT_EQ(sink.Messages()[1].port, first.Port());
    third.SendTo(transport->Port(), Frame(1, 2, {3}));
    ASSERT_TRUE(sink.WaitFor(3));
    EXPECT_EQ(sink.Messages()[2].port, third.Port());
    EXPECT_EQ(sink.Messages()[2].bytes.size(), 1339u);
    second.SendTo(transport->Port(), Frame(1, 2, {2}));
    EXPECT_FALSE(sink.WaitFor(4, 300)) << "the second sender's message was abandoned";
}

// Staleness is an interval on the steady clock: setting the wall clock back neither keeps a stalled
// half message alive nor lets a fresh one go stale.
TEST(UDPMulti, AWallClockSetBackDoesNotChangeWhenAHalfMessageGoesStale) {
    rttest::Watchdog watchdog(60, "UDPMulti clock step");
    ManualClock clock;
    ScopedActiveClock active(clock);
    RawUdpPeer first, second, third;
    auto transport = MakeTransport(kUdpmSmallClass);
    MessageSink sink;
    transport->SetReceiver(&sink);
    first.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 1)));
    Flush(second, *transport, sink);  // the first sender's half message is in its collector
    clock.StepWallClock(-3600);
    clock.Advance(300);
    // The half message is 0.3 s old: two new senders get a collector each.
    second.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 2)));
    third.SendTo(transport->Port(), Frame(0, 2, std::vector<uint8_t>(1338, 3)));
    third.SendTo(transport->Port(), Frame(1, 2, {3}));
    ASSERT_TRUE(sink.WaitFor(2, 3000)) << "a collector still waited for a stalled message";
    EXPECT_EQ(sink.Messages()[1].port, third.Port());
    EXPECT_EQ(sink.Messages()[1].bytes.size(), 1339u);
}

// Both transports send at once to one receiver through a proxy that duplicates, delays and reorders.
TEST(UDPMulti, CarriesAMegabyteAndTenKilobytesThroughASpoilingProxyWithPacing) {
    rttest::Watchdog watchdog(80, "UDPMulti proxy");
    auto receiver = MakeTransport(kUdpmLargeClass, "rx");
    MessageSink sink;
    receiver->SetReceiver(&sink);
    udptest::LossyUdpProxy proxy(receiver->Port(), {0, 7, 5, 11, 20});
    auto large = MakeTransport(kUdpmLargeClass, "large");
    auto small = MakeTransport(kUdpmSmallClass, "small");
    const std::vector<uint8_t> megabyte = Pattern(1000000, 1), tenKilobytes = Pattern(10000, 2);

    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const char* error = nullptr;
        EXPECT_TRUE(small->Send(tenKilobytes.data(), 10000, "127.0.0.1", proxy.Port(), &error)) << error;
    });
    const char* error = nullptr;
    EXPECT_TRUE(large->Send(megabyte.data(), 1000000, "127.0.0.1", proxy.Port(), &error)) << error;
    const auto sendTime = std::chrono::steady_clock::now() - start;
    other.join();
    ASSERT_TRUE(sink.WaitFor(2));

    // 748 frames with a 9 ms pause before frames 1, 4, 7, ...: 249 pauses.
    EXPECT_GE(sendTime, std::chrono::milliseconds(249 * 9));
    EXPECT_GT(proxy.Duplicated(), 0u);
    EXPECT_GT(proxy.Swapped(), 0u);
    EXPECT_GT(proxy.Delayed(), 0u);
    ASSERT_EQ(sink.Count(), 2u);
    const auto messages = sink.Messages();
    const auto& first = messages[0].bytes.size() == 10000 ? messages[0] : messages[1];
    const auto& second = &first == &messages[0] ? messages[1] : messages[0];
    EXPECT_TRUE(first.bytes == tenKilobytes);
    EXPECT_TRUE(second.bytes == megabyte);
    EXPECT_NE(first.port, second.port);
}

TEST(UDPMulti, ALostFrameMeansNoMessage) {
    rttest::Watchdog watchdog(60, "UDPMulti loss");
    auto receiver = MakeTransport(kUdpmSmallClass, "rx");
    MessageSink sink;
    receiver->SetReceiver(&sink);
    udptest::LossyUdpProxy proxy(receiver->Port(), {3, 0, 0, 0, 0});
    auto sender = MakeTransport(kUdpmSmallClass, "tx");
    const std::vector<uint8_t> message = Pattern(4000, 9);  // three frames: the third is dropped
    const char* error = nullptr;
    ASSERT_TRUE(sender->Send(message.data(), 4000, "127.0.0.1", proxy.Port(), &error)) << error;
    EXPECT_FALSE(sink.WaitFor(1, 500));
    EXPECT_EQ(proxy.Dropped(), 1u);
}

}  // namespace
