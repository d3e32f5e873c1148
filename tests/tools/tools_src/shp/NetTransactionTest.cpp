// Transactions against the loopback SHP peer acting as a transaction server: it decodes each request
// with the transparent test codec, answers the hello with session 0x1234 and a request of id 7 with
// reply id 8 carrying the request's body; the tests change that answer where they need another.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tests/support/shp/TestTransactionCodec.h"
#include "tools/tools_src/BlobCipher.h"
#include "transports/net_transactions/NetTransaction.h"
#include "transports/net_transactions/PacketScrambler.h"
#include "transports/shp/ShpFrame.h"

namespace net_transaction_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSession = 0x1234;
// A generous limit for replies that are expected to come. The late-reply test passes a short wait
// of its own.
constexpr uint32_t kLongWaitMs = 10000;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Four 32-bit words, 16 bytes in all, with the session number as the last one. Later requests must
// carry that number back.
Bytes HelloReply() {
    const uint32_t record[4] = {101, 101, 4, kSession};
    return TestCipher(
        Bytes(reinterpret_cast<const uint8_t*>(record), reinterpret_cast<const uint8_t*>(record) + 16));
}

// A connection of -1 answers on the connection the request came in on, while a number picks an
// earlier one, which the late-reply test needs. The closing false keeps the connection open after
// the answer.
ShpPeerAnswer Reply(uint32_t id, const Bytes& payload, int connection = -1) {
    return ShpPeerAnswer{{{ShpTestPeer::Frame(id, payload), connection}}, false};
}

// Counts the callbacks and tells the client which replies to decipher. The members are atomic
// because the client may call in from its receive thread while the test thread reads or changes
// them.
class Owner : public NetTransactionClientParent {
public:
    void OnError(const char*) override { errors++; }
    void OnClosed() override { closes++; }
    bool IsEncrypted(uint32_t replyId) override {
        // Counted before deciding, so `frames` holds how many frames the client asked about,
        // including those that turn out not to be the reply.
        frames++;
        // Error replies are plain text, and a test can name one more id as plain through
        // plainReplyId.
        return replyId != kTransactionFailed && replyId != plainReplyId.load();
    }
    std::atomic<int> errors{0}, closes{0}, frames{0};
    std::atomic<uint32_t> plainReplyId{0};
};

class NetTransactionTest : public ::testing::Test {
protected:
    // `request` answers the frames other than the hello; by default reply 8 with the body.
    void Start(std::function<ShpPeerAnswer(const ShpPeerFrame&, const TestTransaction&)> request = nullptr,
               std::function<ShpPeerAnswer(const ShpPeerFrame&)> hello = nullptr) {
        // The two functions are captured by value, because the peer runs this script long after
        // Start has returned.
        peer_ = std::make_unique<ShpTestPeer>([=](const ShpPeerFrame& frame) {
            if (frame.type == kTransactionHelloId) return hello ? hello(frame) : Reply(101, HelloReply());
            // A length divisible by 16 is taken as an enciphered request, any other as a plain
            // record. A test that knows which kind it sent passes the flag itself.
            const TestTransaction t = DecodeTestTransaction(frame.payload, frame.payload.size() % 16 == 0);
            if (request) return request(frame, t);
            return Reply(8, TestCipher(t.body));
        });
        ASSERT_TRUE(peer_->Start());
        client_.reset(
            CreateNetTransactionClient(CreateSHPSocket("127.0.0.1", peer_->Port()), &owner_, &codec_));
        client_->SetName("trelvo-test");
    }

    // Runs one transaction and copies the answer into `reply` as text, returning the reply id. An
    // answer is expected on failure too, because the error text comes back through the same Blob.
    uint32_t Transact(uint32_t id, const std::string& body, std::string* reply,
                      uint32_t timeoutMs = kLongWaitMs, uint8_t encrypt = 1) {
        BlobWrapper blob(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
        Blob* answer = nullptr;
        const uint32_t replyId = client_->Transact(id, &blob, &answer, timeoutMs, encrypt);
        EXPECT_NE(answer, nullptr);
        // Texts end at their terminator, deciphered bodies carry their zero padding.
        if (answer)
            *reply = std::string(reinterpret_cast<const char*>(answer->Data()), answer->Size()).c_str();
        return replyId;
    }

    // Frames count in order of arrival over the whole life of the peer, so 0 is the first hello.
    // An index past the end throws instead of reading stray memory.
    TestTransaction Decoded(size_t index) {
        const ShpPeerFrame frame = peer_->Frames().at(index);
        return DecodeTestTransaction(frame.payload, frame.payload.size() % 16 == 0);
    }

    // Members are destroyed in reverse order: the client goes first, then the peer, and last the
    // owner and the codec, which the client was given pointers to.
    TestTransactionCodec codec_;
    Owner owner_;
    std::unique_ptr<ShpTestPeer> peer_;
    std::unique_ptr<NetTransactionClient> client_;
};

TEST_F(NetTransactionTest, SaysHelloOnceThenCarriesRequestsWithTheSession) {
    Start();
    std::string reply;
    EXPECT_EQ(Transact(7, "abc", &reply), 8u) << reply;
    EXPECT_EQ(reply, "abc");
    // The final 0 asks for an unenciphered request, and the empty body covers the smallest one
    // possible.
    EXPECT_EQ(Transact(7, "", &reply, kLongWaitMs, 0), 8u) << reply;
    EXPECT_EQ(peer_->Types(), (std::vector<uint32_t>{101, 7, 7}));

    const TestTransaction hello = Decoded(0);
    ASSERT_TRUE(hello.ok) << hello.error;
    // No session has been granted yet when the hello is sent, so it carries 0.
    EXPECT_EQ(hello.session, 0u);
    // Three little-endian words: 101, 101 and 0. The third word is 4 in the hello reply, where
    // four more bytes follow it, and 0 here, where none do.
    EXPECT_EQ(hello.body, (Bytes{101, 0, 0, 0, 101, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(hello.name, "trelvo-test");
    const uint32_t recordHeader[3] = {3011, 101, 72};
    EXPECT_EQ(0, std::memcmp(hello.headerRecord.data(), recordHeader, 12));

    const TestTransaction first = Decoded(1);
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.session, kSession);
    // The hash of the three bytes "abc", so it is taken over the body as the caller gave it,
    // before any padding.
    EXPECT_EQ(first.bodyHash, 193485963u);
    EXPECT_EQ(first.body, Text("abc"));
    EXPECT_EQ(first.bodyType, kTransactionPartType);
    EXPECT_EQ(peer_->Frames()[1].payload.size() % 16, 0u);

    const ShpPeerFrame plain = peer_->Frames()[2];
    const TestTransaction second = DecodeTestTransaction(plain.payload, false);
    ASSERT_TRUE(second.ok) << "sent as the plain 3010 record: " << second.error;
    // 5381 is the start value of the hash, which an empty body leaves unchanged.
    EXPECT_EQ(second.bodyHash, 5381u);
    EXPECT_TRUE(second.body.empty());
}

TEST_F(NetTransactionTest, TheScrambledHeaderCarriesTheFirst52CharactersOfTheName) {
    Start();
    // Replaces the name given in Start. It takes effect because the hello and the request are not
    // sent until Transact runs.
    client_->SetName(std::string(60, 'n').c_str());
    std::string reply;
    ASSERT_EQ(Transact(7, "x", &reply), 8u) << reply;
    EXPECT_EQ(Decoded(1).name, std::string(52, 'n'));
}

TEST_F(NetTransactionTest, AFailedHelloIsTriedAgainByTheNextTransaction) {
    const struct {
        const char* what;
        Bytes answer;
        const char* text;
    } cases[] = {
        {"another reply id", ShpTestPeer::Frame(5, HelloReply()), "Unexpected Responce ID"},
        {"the server's refusal, unterminated", ShpTestPeer::Frame(1, Text("denied")), "denied"},
        {"a refusal holding a line break and an escape sequence",
         ShpTestPeer::Frame(1, Text("denied\r\nforged\x1b[2J")), "denied??forged?[2J"},
        {"a hello reply too short for its session", ShpTestPeer::Frame(101, Bytes(15, 0)),
         "The hello reply holds no session number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes answer = c.answer;
        // Starts at 0 for each case, so the first hello gets the case's bad answer and the second
        // a correct one.
        std::atomic<int> hellos{0};
        Start(nullptr, [&, answer](const ShpPeerFrame&) {
            if (hellos++ == 0) return ShpPeerAnswer{{{answer, -1}}, false};
            return Reply(101, HelloReply());
        });
        owner_.plainReplyId = 0;
        // Byte 4 of a frame is the low byte of its type, after the four bytes of the magic. A
        // value of 101 therefore picks out the short hello reply, the one case with that type.
        if (c.answer[4] == 101) owner_.plainReplyId = 101;  // deciphering would pad it to 16 bytes
        std::string reply;
        EXPECT_EQ(Transact(7, "abc", &reply), kTransactionFailed);
        EXPECT_EQ(reply, c.text);
        // Set back before the second attempt, whose correct hello reply is enciphered.
        owner_.plainReplyId = 0;
        EXPECT_EQ(Transact(7, "abc", &reply), 8u) << reply;
        // The failed hello kept request 7 from being sent at all, and the next transaction started
        // over with a hello of its own.
        EXPECT_EQ(peer_->Types(), (std::vector<uint32_t>{101, 101, 7}));
        // The script refers to this round's `hellos`, so the client and the peer must be gone
        // before the round ends.
        client_.reset();
        peer_.reset();
    }
}

TEST_F(NetTransactionTest, TheServersErrorReplyComesBackAsText) {
    Start([](const ShpPeerFrame&, const TestTransaction& t) {
        // Sent unenciphered, matching what Owner says about error replies.
        if (t.body == Text("bad")) return Reply(1, Text("no such thing"));
        return Reply(8, TestCipher(t.body));
    });
    std::string reply;
    EXPECT_EQ(Transact(7, "bad", &reply), kTransactionFailed);
    EXPECT_EQ(reply, "no such thing");
    EXPECT_EQ(Transact(7, "good", &reply), 8u);
    // Connection 0 is the first one: a refusal by the server is a complete answer, so there is no
    // need to connect again.
    EXPECT_EQ(peer_->Frames().back().connection, 0) << "an answered request keeps the connection";
}

TEST_F(NetTransactionTest, ALateReplyIsNeverTheAnswerToTheNextRequest) {
    std::atomic<int> lateConnection{-1};
    Start([&](const ShpPeerFrame& frame, const TestTransaction& t) {
        if (t.body == Text("slow")) {
            lateConnection = frame.connection;
            // An empty answer sends nothing, so the wait for "slow" runs out after its 300 ms.
            return ShpPeerAnswer{};
        }
        // The answer to "slow" comes only now, on the connection it was asked on, before this one's.
        ShpPeerAnswer answer = Reply(8, TestCipher(Text("slow")), lateConnection);
        // Both answers carry id 8, so the id alone cannot tell the late one from the right one. If
        // the late one were taken, the reply below would read "slow".
        answer.sends.push_back({ShpTestPeer::Frame(8, TestCipher(t.body)), -1});
        return answer;
    });
    std::string reply;
    EXPECT_EQ(Transact(7, "slow", &reply, 300), kTransactionFailed);
    EXPECT_EQ(reply, "TCP Receive Timeout");
    EXPECT_EQ(Transact(7, "next", &reply), 8u) << reply;
    EXPECT_EQ(reply, "next");
}

TEST_F(NetTransactionTest, AKeepAliveDuringTheWaitIsAnsweredAndNotTheReply) {
    Start([](const ShpPeerFrame& frame, const TestTransaction& t) {
        // The client's keep-alive reply reaches this script as well and must not be answered with
        // another frame 8.
        if (frame.type == kShpTypeKeepAliveReply) return ShpPeerAnswer{};
        ShpPeerAnswer answer = Reply(8, TestCipher(t.body));
        // Put at the front so that it arrives while the client is still waiting for its reply.
        answer.sends.insert(answer.sends.begin(), {ShpTestPeer::TextFrame(kShpTypeKeepAlive, "KA"), -1});
        return answer;
    });
    std::string reply;
    EXPECT_EQ(Transact(7, "abc", &reply), 8u) << reply;
    EXPECT_EQ(reply, "abc");
    // The peer records frames on its own time, so the count may lag behind the return of Transact.
    // The three are the hello, the request and the keep-alive reply.
    ASSERT_TRUE(EventuallyTrue([&] { return peer_->Types().size() == 3; }));
    EXPECT_EQ(peer_->Types()[2], kShpTypeKeepAliveReply);
}

// The peer follows each reply at once with a stray frame: the reply answers the request, and the
// stray frame neither takes its place nor spoils the reply the caller holds.
TEST_F(NetTransactionTest, AFrameRightAfterTheReplyNeitherAnswersNorSpoilsIt) {
    Start([](const ShpPeerFrame& frame, const TestTransaction& t) {
        if (frame.type == kShpTypeKeepAliveReply) return ShpPeerAnswer{};
        // Both frames in one write, so the stray one is read while the waiter is still waking.
        // A keep-alive closes the write: the client answers it only once it is done with the stray frame.
        Bytes both = ShpTestPeer::Frame(8, TestCipher(t.body));
        const Bytes stray = ShpTestPeer::Frame(55, Text("stray"));
        const Bytes keepAlive = ShpTestPeer::TextFrame(kShpTypeKeepAlive, "KA");
        both.insert(both.end(), stray.begin(), stray.end());
        both.insert(both.end(), keepAlive.begin(), keepAlive.end());
        return ShpPeerAnswer{{{both, -1}}, false};
    });
    // Has the stray frame treated as plain text, since its five bytes were never enciphered.
    owner_.plainReplyId = 55;
    const auto keepAliveReplies = [&] {
        const std::vector<uint32_t> types = peer_->Types();
        return std::count(types.begin(), types.end(), kShpTypeKeepAliveReply);
    };
    // The outcome depends on how the threads interleave, so one lucky round would prove little.
    for (int round = 1; round <= 20; ++round) {
        BlobWrapper body(reinterpret_cast<const uint8_t*>("first"), 5);
        // Calls the client directly, because the fixture's Transact would copy the text at once.
        // Here the Blob itself must still be intact after the stray frame has been handled.
        Blob* reply = nullptr;
        ASSERT_EQ(client_->Transact(7, &body, &reply, kLongWaitMs, 1), 8u) << "round " << round;
        // The stray frame of this round has been dealt with before the next request is armed.
        ASSERT_TRUE(EventuallyTrue([&] { return keepAliveReplies() == round; }));
        // One for the hello, then the reply and the stray frame of each round: 3 after the first
        // round and 41 after the twentieth. Keep-alives are not counted, since the owner is not
        // asked about them.
        EXPECT_EQ(owner_.frames.load(), 1 + 2 * round);
        // The 5 bytes of "first" come back padded with zeros to 16, and the padding ends the
        // string compared below.
        ASSERT_EQ(reply->Size(), 16);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->Data())), "first");
    }
}

TEST_F(NetTransactionTest, AClosedConnectionFailsTheWaitAndTheNextRequestConnectsAgain) {
    std::atomic<int> requests{0};
    Start([&](const ShpPeerFrame&, const TestTransaction& t) {
        // Closes the connection without answering the first request. Later ones are answered as
        // usual.
        if (requests++ == 0) return ShpPeerAnswer{{}, true};
        return Reply(8, TestCipher(t.body));
    });
    std::string reply;
    EXPECT_EQ(Transact(7, "abc", &reply), kTransactionFailed);
    EXPECT_EQ(reply, "Server Connection Closed");
    // A lower bound, because the test does not depend on how many times the closing is reported.
    EXPECT_GE(owner_.closes.load(), 1);
    EXPECT_EQ(Transact(7, "again", &reply), 8u) << reply;
    EXPECT_EQ(reply, "again");
}

TEST(NetTransaction, TheProductCodecScramblesHeadersAndEnciphersWithTheNetworkSecrets) {
    NetTransactionCodec* codec = DefaultNetTransactionCodec();
    const char* err = nullptr;
    const std::string header = "header record of a request";
    // The caller owns the Blobs that Scramble, Encrypt and Decrypt return, hence the unique_ptr
    // around each.
    std::unique_ptr<Blob> packet(codec->Scramble(reinterpret_cast<const uint8_t*>(header.data()),
                                                 static_cast<int32_t>(header.size()), &err));
    ASSERT_TRUE(packet) << (err ? err : "");
    // UnscramblePacket takes a pointer to bytes it may change, so it gets a copy instead of the
    // packet's own data.
    std::vector<uint8_t> bytes(packet->Data(), packet->Data() + packet->Size());
    uint8_t* payload = nullptr;
    uint32_t payloadLen = 0;
    ASSERT_TRUE(
        UnscramblePacket(bytes.data(), static_cast<uint32_t>(bytes.size()), &payload, &payloadLen, &err));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload), payloadLen), header);

    const std::string body = "a request body of 33 bytes, say..";
    BlobWrapper plain(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
    std::unique_ptr<Blob> sealed(codec->Encrypt(&plain, &err));
    ASSERT_TRUE(sealed);
    std::unique_ptr<Blob> direct(EncryptBlob(&plain));
    ASSERT_EQ(sealed->Size(), direct->Size());
    // Comparing the two results byte for byte works because the cipher gives the same output for
    // the same input and secrets.
    EXPECT_EQ(0, memcmp(sealed->Data(), direct->Data(), sealed->Size())) << "the codec uses the blob cipher";
    std::unique_ptr<Blob> opened(codec->Decrypt(sealed.get(), &err));
    ASSERT_TRUE(opened);
    // The comparison stops at the body's own length, which leaves room for padding after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(opened->Data()), body.size()), body);
}

// The hash starts at 5381 and takes each byte as hash * 33 + byte. For "abc" that gives 177670,
// then 5863208, then 193485963. The byte 0xFF must count as 255, giving 177828; read as a signed
// char it would give 177572. A null blob hashes like an empty one.
TEST(NetTransaction, Djb2Hash) {
    const struct {
        std::string bytes;
        uint32_t hash;
    } cases[] = {{"", 5381u}, {"abc", 193485963u}, {std::string(1, '\xff'), 5381u * 33 + 255}};
    for (const auto& c : cases) {
        BlobWrapper blob(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                         static_cast<int32_t>(c.bytes.size()));
        EXPECT_EQ(djb2Hash(&blob), c.hash) << c.bytes;
    }
    EXPECT_EQ(djb2Hash(nullptr), 5381u);
}

}  // namespace net_transaction_test
