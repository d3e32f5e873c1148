// The SHP socket against the loopback SHP peer: frames both ways, keep-alives answered in both modes,
// the connection ending on an error frame, an oversized frame or a bad magic, and Disconnect.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "transports/shp/ShpFrame.h"
#include "transports/shp/ShpSocket.h"

namespace shp_socket_test {

using Bytes = std::vector<uint8_t>;

// A whole frame: the magic, type 12, size 4, then "KAR" with its terminating zero.
const Bytes kKeepAliveReplyBytes = {0x00, 0xB3, 0xA0, 0x62, 0x0C, 0x00, 0x00, 0x00,
                                    0x04, 0x00, 0x00, 0x00, 0x4B, 0x41, 0x52, 0x00};

// Turns the callbacks into one list of texts, so a test can check their order as well as their
// content. The lock is needed because the socket's receive thread adds to the list while the test
// thread polls it.
class RecordingReceiver : public SHPReceiver {
public:
    void OnFrame(uint32_t type, const uint8_t* payload, uint32_t size) override {
        std::lock_guard<std::mutex> lock(lock_);
        // Takes exactly `size` bytes, so a terminating zero in the payload stays in the text. The
        // expected strings for error frames end in '\0' for that reason.
        events_.push_back("frame " + std::to_string(type) + " " +
                          std::string(reinterpret_cast<const char*>(payload), size));
    }
    void OnError(const char* text) override {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(std::string("error ") + text);
    }
    void OnClosed() override {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back("closed");
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(lock_);
        // Returned as a copy, which stays valid after the lock is released.
        return events_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> events_;
};

ShpPeerAnswer Send(std::vector<Bytes> frames, bool closeAfter = false) {
    ShpPeerAnswer answer;
    // The order given is the order sent, and -1 sends on the connection the request came in on.
    for (Bytes& frame : frames) answer.sends.push_back({std::move(frame), -1});
    answer.closeAfter = closeAfter;
    return answer;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The peer answers a frame of type 7 with what `answers` gives, anything else with nothing.
class ShpSocketTest : public ::testing::Test {
protected:
    void StartPeer(ShpTestPeer::Script script) {
        peer_ = std::make_unique<ShpTestPeer>(std::move(script));
        ASSERT_TRUE(peer_->Start());
        socket_.reset(CreateSHPSocket("127.0.0.1", peer_->Port()));
        ASSERT_TRUE(socket_);
    }
    // Sends the one frame that makes the scripts answer. The error text is printed if the send
    // fails.
    bool SendType7() {
        const char* err = "";
        const bool sent = socket_->SendFrame(7, 2, "go", 2, &err);
        EXPECT_TRUE(sent) << err;
        return sent;
    }
    // The socket goes first: its receive thread calls the receiver.
    RecordingReceiver receiver_;
    std::unique_ptr<ShpTestPeer> peer_;
    std::unique_ptr<SHPSocket> socket_;
};

TEST_F(ShpSocketTest, DeliversFramesAndAnswersKeepAlivesItself) {
    StartPeer([](const ShpPeerFrame& frame) {
        if (frame.type != 7) return ShpPeerAnswer{};
        return Send({ShpTestPeer::TextFrame(kShpTypeKeepAlive, "KA"), ShpTestPeer::Frame(8, Text("reply")),
                     ShpTestPeer::Frame(9, {})});
    });
    socket_->SetReceiver(&receiver_);
    ASSERT_TRUE(SendType7());
    // Frames arrive on another thread, so the test polls until both are there before comparing the
    // list.
    ASSERT_TRUE(EventuallyTrue([&] { return receiver_.Events().size() >= 2; }));
    // The keep-alive was sent first yet is missing from the list: the socket kept it to itself.
    // Frame 9 has an empty payload, which leaves just the space after its number.
    EXPECT_EQ(receiver_.Events(), (std::vector<std::string>{"frame 8 reply", "frame 9 "}));
    ASSERT_TRUE(EventuallyTrue([&] { return peer_->Frames().size() == 2; }));
    const ShpPeerFrame sent = peer_->Frames()[0];
    EXPECT_EQ(sent.raw, (Bytes{0x00, 0xB3, 0xA0, 0x62, 7, 0, 0, 0, 2, 0, 0, 0, 'g', 'o'}));
    EXPECT_EQ(peer_->Frames()[1].raw, kKeepAliveReplyBytes);
}

TEST_F(ShpSocketTest, ReceiveAnswersAKeepAliveAndWaitsOnForTheFrame) {
    StartPeer([](const ShpPeerFrame& frame) {
        if (frame.type != 7) return ShpPeerAnswer{};
        return Send({ShpTestPeer::TextFrame(kShpTypeKeepAlive, "KA"), ShpTestPeer::Frame(8, Text("reply"))});
    });
    ASSERT_TRUE(SendType7());
    // No receiver is set in this test, so frames are fetched by calling Receive. The caller owns
    // the result.
    std::unique_ptr<SHPResult> result(socket_->Receive(10000));
    ASSERT_EQ(result->Status(), kSHPComplete) << result->ErrorText();
    EXPECT_EQ(result->Type(), 8u);
    EXPECT_EQ(Bytes(result->Data(), result->Data() + result->Size()), Text("reply"));
    ASSERT_TRUE(EventuallyTrue([&] { return peer_->Frames().size() == 2; }));
    EXPECT_EQ(peer_->Frames()[1].raw, kKeepAliveReplyBytes);
}

TEST_F(ShpSocketTest, ReceiveReportsATimeOutAndAClosedConnection) {
    StartPeer([](const ShpPeerFrame& frame) { return frame.type == 7 ? Send({}, true) : ShpPeerAnswer{}; });
    // Nothing has been sent yet, so the peer stays silent and the wait runs out. The result is
    // still an object with a status and a text, and its data is null.
    std::unique_ptr<SHPResult> silent(socket_->Receive(200));
    EXPECT_EQ(silent->Status(), kSHPTimeout);
    EXPECT_STREQ(silent->ErrorText(), "Time-Out");
    EXPECT_EQ(silent->Data(), nullptr);

    // The same socket goes on working after a time-out. This frame makes the peer close, which is
    // reported as an error and not as another time-out.
    ASSERT_TRUE(SendType7());
    std::unique_ptr<SHPResult> closed(socket_->Receive(10000));
    EXPECT_EQ(closed->Status(), kSHPError);
    EXPECT_STREQ(closed->ErrorText(), "Connection Closed");
}

TEST_F(ShpSocketTest, SendKeepAliveWaitsForTheReply) {
    StartPeer([](const ShpPeerFrame& frame) {
        // Answers on the first connection alone. After the Disconnect below, the next keep-alive
        // goes out on a new connection and stays unanswered.
        if (frame.type == kShpTypeKeepAlive && frame.connection == 0)
            return Send({ShpTestPeer::TextFrame(kShpTypeKeepAliveReply, "KAR")});
        return ShpPeerAnswer{};
    });
    socket_->SetReceiver(&receiver_);
    const char* err = "";
    EXPECT_TRUE(socket_->SendKeepAlive(&err)) << err;
    // No polling needed: the peer can only have answered after it received the frame.
    ASSERT_EQ(peer_->Frames().size(), 1u);
    EXPECT_EQ(peer_->Frames()[0].raw,
              (Bytes{0x00, 0xB3, 0xA0, 0x62, 0x0B, 0, 0, 0, 3, 0, 0, 0, 'K', 'A', 0}));
    EXPECT_TRUE(receiver_.Events().empty()) << "keep-alives are not the receiver's";

    // A peer that never answers: 3000 ms on the test clock.
    socket_->Disconnect();
    ManualClock clock;
    ScopedActiveClock active(clock);
    // SendKeepAlive blocks until the clock moves, so it runs on a second thread while this one
    // advances the time in steps of 100 ms.
    auto waiting = std::async(std::launch::async, [&] { return socket_->SendKeepAlive(&err); });
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return waiting.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 100));
    // Fetching the result also makes the other thread's write to `err` visible here before it is
    // read.
    EXPECT_FALSE(waiting.get());
    EXPECT_STREQ(err, "SendKeepAlive Timeout \n");
    EXPECT_GE(clock.SteadyMs(), kShpKeepAliveWaitMs);
    // Disconnect reports nothing to the receiver, as the last test of this fixture shows, so the
    // one "closed" belongs to the time-out.
    EXPECT_EQ(receiver_.Events(), std::vector<std::string>{"closed"});
    // Its receive thread reads the test clock: it ends before the clock goes.
    socket_.reset();
}

TEST_F(ShpSocketTest, AnErrorFrameEndsTheConnection) {
    const struct {
        const char* what;
        // In the second case the size bytes 01 5A 62 02 read as 0x02625A01, which is 40000001. The
        // receiver gets an error frame of type 2 in place of the announced type 8, and "xyz" is
        // never delivered.
        Bytes frame;
        std::string delivered;
    } cases[] = {
        {"the peer's error frame", ShpTestPeer::TextFrame(kShpTypeError, "bye"),
         std::string("frame 2 bye", 11) + '\0'},
        {"a frame above 40000000 bytes",
         Bytes{0x00, 0xB3, 0xA0, 0x62, 8, 0, 0, 0, 0x01, 0x5A, 0x62, 0x02, 'x', 'y', 'z'},
         std::string("frame 2 Error SHP packet size=40000001") + '\0'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes frame = c.frame;
        StartPeer([frame](const ShpPeerFrame& request) {
            // Limited to connection 0, so the second send gets no answer and adds no events to the
            // list.
            return request.type == 7 && request.connection == 0 ? Send({frame}) : ShpPeerAnswer{};
        });
        RecordingReceiver receiver;
        socket_->SetReceiver(&receiver);
        ASSERT_TRUE(SendType7());
        ASSERT_TRUE(EventuallyTrue([&] { return receiver.Events().size() >= 2; }));
        // Whatever followed on that connection is not read.
        ASSERT_TRUE(SendType7());
        ASSERT_TRUE(EventuallyTrue([&] { return peer_->Frames().size() == 2; }));
        EXPECT_EQ(peer_->Frames()[1].connection, 1) << "the next send connected anew";
        EXPECT_EQ(receiver.Events(), (std::vector<std::string>{c.delivered, "closed"}));
        // The receiver is local to this round, so the socket whose thread calls it has to end
        // first.
        socket_.reset();
        peer_.reset();
    }
}

TEST_F(ShpSocketTest, ABadMagicIsAReceiveError) {
    StartPeer([](const ShpPeerFrame& frame) {
        // Twelve bytes make exactly one header, enough for the reader to check the magic.
        return frame.type == 7 ? Send({Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}) : ShpPeerAnswer{};
    });
    socket_->SetReceiver(&receiver_);
    ASSERT_TRUE(SendType7());
    ASSERT_TRUE(EventuallyTrue([&] { return receiver_.Events().size() >= 2; }));
    // Unlike an oversized frame, a bad magic goes to OnError and not to OnFrame, because there is
    // no frame to hand on.
    EXPECT_EQ(receiver_.Events(),
              (std::vector<std::string>{"error Receive Data error(Bad SHP packet start word.)", "closed"}));
}

TEST_F(ShpSocketTest, DisconnectDropsWhatIsStillOnItsWay) {
    StartPeer([](const ShpPeerFrame& frame) {
        if (frame.type != 7) return ShpPeerAnswer{};
        // The payload is the number of the connection, so the list shows which connection each
        // reply came over.
        return Send({ShpTestPeer::Frame(8, Text(std::to_string(frame.connection)))});
    });
    socket_->SetReceiver(&receiver_);
    ASSERT_TRUE(SendType7());
    ASSERT_TRUE(EventuallyTrue([&] { return receiver_.Events().size() == 1; }));
    socket_->Disconnect();
    ASSERT_TRUE(SendType7());
    ASSERT_TRUE(EventuallyTrue([&] { return receiver_.Events().size() == 2; }));
    // There is no "closed" between the two: a disconnect the caller asked for is not reported back
    // to it.
    EXPECT_EQ(receiver_.Events(), (std::vector<std::string>{"frame 8 0", "frame 8 1"}));

    // A wrapped connection cannot come back.
    std::unique_ptr<SHPSocket> wrapped(CreateSHPSocketFromTcp(CreateTcpSocketV2(nullptr)));
    wrapped->Disconnect();
    const char* err = "";
    EXPECT_FALSE(wrapped->SendFrame(7, 0, nullptr, 0, &err));
    EXPECT_STREQ(err, "Connection Closed");
}

// Creating the socket succeeds even for a name that cannot be looked up, and the failure shows at
// the first send. The ending ".invalid" is reserved and never resolves.
TEST(ShpSocket, AnUnknownHostFailsEverySendWithTheLookUpText) {
    std::unique_ptr<SHPSocket> socket(CreateSHPSocket("no-such-host.invalid", 8158));
    ASSERT_TRUE(socket);
    const char* err = "";
    EXPECT_FALSE(socket->SendFrame(7, 0, nullptr, 0, &err));
    EXPECT_STREQ(err, "Hostname(no-such-host.invalid) could not be resoved ");
}

}  // namespace shp_socket_test
