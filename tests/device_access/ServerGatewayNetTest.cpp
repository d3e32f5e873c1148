// The server-gateway transport against the simulator's server-gateway side (its login check uses
// libcrypto's MD5) and against a scripted SHP peer for the exact bytes, error replies and waits.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "device_access/ServerGatewayNet.h"
#include "fieldsim/FieldSim.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "transports/shp/ShpFrame.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The serial number is 700000 plus the address, so device 3 has 700003. The identification test
// works out the same sum, which ties each identity it reads to the address it asked.
fieldsim::DeviceSetup Device(uint8_t address, const char* program) {
    fieldsim::DeviceSetup setup;
    setup.address = address;
    setup.serialNumber = 700000 + address;
    setup.programName = program;
    return setup;
}

// Reads one register at 0x000C and hands the result to the caller to own, as Transact returns a
// plain pointer. The length passed is the size of the whole PDU, five bytes. The test with the
// simulator's faults and the one with the wrong password both use it, so a failure there comes
// from the gateway's side and not from a different request.
std::unique_ptr<MBResult> Read(ServerGatewayNet* net, int32_t address) {
    const uint8_t pdu[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
    return std::unique_ptr<MBResult>(net->Transact(address, pdu, sizeof pdu, 1, 0));
}

// The SHP message types the simulator saw, in order.
std::vector<std::string> ShpTypesSeen(fieldsim::FieldSim* sim) {
    std::vector<std::string> types;
    for (const fieldsim::TranscriptEntry& entry : sim->Transcript()) {
        // rfind with position 0 can match at the very start, so this is a prefix test, and
        // substr(4) then cuts "SHP " off, leaving for example "101". Sent entries are skipped: the
        // lists the tests compare hold what the transport sent and not the simulator's replies.
        if (entry.direction == fieldsim::TranscriptEntry::kReceived && entry.note.rfind("SHP ", 0) == 0)
            types.push_back(entry.note.substr(4));
    }
    return types;
}

class ServerGatewayFieldsimTest : public ::testing::Test {
protected:
    // Starts the simulator and points a new transport at the port it reports. The transport always
    // begins with network 9, so a test that wants that network served passes 9 here, and one that
    // keeps the default configures its own network before it reads.
    void Start(int64_t networkId = -1) {
        fieldsim::SimOptions options;
        options.devices = {Device(1, "BOILER"), Device(3, "VALVES")};
        options.gatewayLogin.user = "tech";
        options.gatewayLogin.password = "pa55-word";
        options.gatewayLogin.networkId = networkId;
        std::string error;
        sim_ = fieldsim::StartServerGatewayFieldSim(options, 0, &error);
        ASSERT_TRUE(sim_) << error;
        net_.reset(CreateServerGatewayNet());
        net_->Configure("127.0.0.1", sim_->Port(), "tech", "pa55-word", 9);
    }

    // Members are destroyed in reverse order, so the transport goes first, while the simulator it
    // is connected to still exists. Keep this order.
    std::unique_ptr<fieldsim::FieldSim> sim_;
    std::unique_ptr<ServerGatewayNet> net_;
};

TEST_F(ServerGatewayFieldsimTest, LogsInOnceThenIdentifiesEveryDevice) {
    Start(9);
    for (int32_t address : {1, 3}) {
        DevIdent ident;
        const StatusText status = IdentScan(net_.get(), address, &ident);
        ASSERT_EQ(status.code, 101001u) << address << ": " << status.text;
        EXPECT_EQ(ident.serialNumber, 700000u + static_cast<uint32_t>(address));
    }
    // One salt request and one login (101, 102) are followed by one request (1001) for each of the
    // two addresses. A second 101 in the list would mean that the transport had logged in again
    // for device 3.
    EXPECT_EQ(ShpTypesSeen(sim_.get()), (std::vector<std::string>{"101", "102", "1001", "1001"}));
    EXPECT_STREQ(net_->Describe(), ("(127.0.0.1:" + std::to_string(sim_->Port()) + ")").c_str());
}

TEST_F(ServerGatewayFieldsimTest, GatewayErrorsFailTheRequestAndTheNextOneLogsInAgain) {
    Start(9);
    // This read gets the login out of the way. Each case below starts on a logged-in connection,
    // so its cleared transcript begins with the failing request's 1001; without the read the first
    // case would begin with 101 and 102.
    ASSERT_EQ(Read(net_.get(), 1)->Status(), kMBComplete);
    sim_->SetFault(3, fieldsim::Fault{fieldsim::FaultKind::kBadCrc, 0, 1});
    // After the gateway's "did not answer" the device's answer may still come: the next read goes
    // out as a read of one register more, which that answer would not fit, and is asked once.
    const struct {
        // Device 3 exists and has the fault set above, while device 5 is not among the simulator's
        // devices, so its read ends in the gateway's time-out. In both lists the first 1001 is the
        // failed read, and the login pair before the second 1001 shows that the next read needed a
        // new connection.
        int32_t address;
        const char* text;
        std::vector<std::string> types;
    } cases[] = {
        {3, "CRC Error:The reply of device 3 failed its CRC", {"1001", "101", "102", "1001"}},
        {5, "Timeout:Device 5 did not answer", {"1001", "101", "102", "1001"}},
    };
    for (const auto& c : cases) {
        sim_->ClearTranscript();
        std::unique_ptr<MBResult> failed = Read(net_.get(), c.address);
        EXPECT_EQ(failed->Status(), kMBError);
        EXPECT_NE(std::string(failed->ErrorText()).find(c.text), std::string::npos) << failed->ErrorText();
        std::unique_ptr<MBResult> next = Read(net_.get(), 1);
        EXPECT_EQ(next->Status(), kMBComplete) << next->ErrorText();
        EXPECT_EQ(ShpTypesSeen(sim_.get()), c.types) << "the error dropped the connection";
    }

    // The simulator serves network 9. The network travels in the request and not in the login, so
    // the login still succeeds and the read fails as kMBError, an answer from the gateway, rather
    // than as kMBNotSent.
    net_->Configure("127.0.0.1", sim_->Port(), "tech", "pa55-word", 4);
    net_->Close();
    std::unique_ptr<MBResult> otherNetwork = Read(net_.get(), 1);
    EXPECT_EQ(otherNetwork->Status(), kMBError);
    EXPECT_NE(std::string(otherNetwork->ErrorText()).find("Error:Unknown network 4"), std::string::npos)
        << otherNetwork->ErrorText();
}

TEST_F(ServerGatewayFieldsimTest, AWrongPasswordIsRefusedWithoutShowingIt) {
    Start();
    net_->Configure("127.0.0.1", sim_->Port(), "tech", "not-the-word", 0);
    std::unique_ptr<MBResult> refused = Read(net_.get(), 1);
    // The login fails before the read goes out, hence kMBNotSent. The error text must carry the
    // gateway's reason but not the password that was tried.
    EXPECT_EQ(refused->Status(), kMBNotSent);
    EXPECT_NE(std::string(refused->ErrorText()).find("Authorization Error:Unknown user or wrong password"),
              std::string::npos)
        << refused->ErrorText();
    EXPECT_EQ(std::string(refused->ErrorText()).find("not-the-word"), std::string::npos);

    net_->Configure("127.0.0.1", sim_->Port(), "tech", "pa55-word", 0);
    EXPECT_EQ(Read(net_.get(), 1)->Status(), kMBComplete);
    // The transcript covers both attempts: the refused login has no 1001 after it, and the right
    // password starts again from a salt request instead of going on with the earlier salt.
    EXPECT_EQ(ShpTypesSeen(sim_.get()), (std::vector<std::string>{"101", "102", "101", "102", "1001"}));
}

Bytes Md5(const std::string& text) {
    // The buffer has room for the longest digest that libcrypto makes and is then cut to the size
    // it reports, 16 bytes for MD5. Without the cut the comparisons with a login payload would
    // include the unused tail.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_md5(), nullptr);
    digest.resize(size);
    return digest;
}

// A gateway that admits everyone with the salt "s4lt-salt" and answers requests as the test says.
class ScriptedGatewayTest : public ::testing::Test {
protected:
    using RequestScript = std::function<ShpPeerAnswer(const ShpPeerFrame&)>;

    // Salt requests and logins are answered here, and whatever else the transport sends goes to
    // the test's script, keep-alive replies included, so a script must not take each frame for a
    // request. The script is copied into the handler because the peer goes on using it after Start
    // returns. The text "go away" is sent with an accepted login too, where it does no harm.
    void Start(RequestScript onRequest, uint32_t loginAnswer = kSgwLoginAccepted) {
        peer_ = std::make_unique<ShpTestPeer>([onRequest, loginAnswer](const ShpPeerFrame& frame) {
            if (frame.type == kSgwSaltRequest) return Answer(ShpTestPeer::TextFrame(kSgwSalt, "s4lt-salt"));
            if (frame.type == kSgwLogin) return Answer(ShpTestPeer::TextFrame(loginAnswer, "go away"));
            return onRequest(frame);
        });
        ASSERT_TRUE(peer_->Start());
        net_.reset(CreateServerGatewayNet());
        net_->Configure("127.0.0.1", peer_->Port(), "admin", "secret", 1);
    }

    static ShpPeerAnswer Answer(const Bytes& frame) { return ShpPeerAnswer{{{frame, -1}}, false}; }

    // Sends a PDU that expects an answer and gives the result to the caller to own. A broadcast
    // needs 0 as the fourth argument, so its test calls the transport directly.
    std::unique_ptr<MBResult> Transact(int32_t address, const Bytes& pdu) {
        return std::unique_ptr<MBResult>(
            net_->Transact(address, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
    }

    // The transport is declared last and so destroyed first, while the peer it talks to is still
    // there.
    std::unique_ptr<ShpTestPeer> peer_;
    std::unique_ptr<ServerGatewayNet> net_;
};

TEST_F(ScriptedGatewayTest, LoginAndRequestPayloadsAreByteExact) {
    // The reply's last byte is the register the request named.
    Start([](const ShpPeerFrame& frame) {
        // In a request's payload the network fills bytes 0 to 3, the unit is byte 4 and the PDU
        // starts at byte 5. Byte 7 is therefore the low byte of the register, 0x0C in the first
        // request and 0x0D in the second.
        return Answer(ShpTestPeer::Frame(kSgwReply, {0x07, 0x03, 0x02, 0x00, frame.payload.at(7)}));
    });
    std::unique_ptr<MBResult> result = Transact(7, {0x03, 0x00, 0x0C, 0x00, 0x01, 0x99});
    ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(result->UnitId(), 7);
    // The unit byte 0x07 at the head of the reply is taken off and shows up as UnitId, which
    // leaves four bytes of PDU.
    EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), (Bytes{0x03, 0x02, 0x00, 0x0C}));

    const std::vector<ShpPeerFrame> frames = peer_->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].payload.empty());
    Bytes login = Md5("s4lt-saltsecret");
    login.insert(login.end(), {'a', 'd', 'm', 'i', 'n', 0});
    EXPECT_EQ(frames[1].payload, login) << "22 bytes: digest, user name, terminator";
    // Network 1 goes out as four bytes with the lowest first, then unit 7, then the PDU as it was
    // given. The 0x99 is more than a read needs and shows that the transport neither trims nor
    // rewrites the caller's bytes.
    EXPECT_EQ(frames[2].payload, (Bytes{0x01, 0x00, 0x00, 0x00, 0x07, 0x03, 0x00, 0x0C, 0x00, 0x01, 0x99}));
    int32_t length = 0;
    net_->LastTx(&length);
    // The length counts the SHP payload and not its frame header: 4 bytes of network, 1 of unit
    // and 6 of PDU make 11.
    EXPECT_EQ(length, 11);

    // The first result stays whole after the next transaction reuses the receive record.
    std::unique_ptr<MBResult> second = Transact(7, {0x03, 0x00, 0x0D, 0x00, 0x01});
    EXPECT_EQ(second->Status(), kMBComplete);
    EXPECT_EQ(peer_->Frames().size(), 4u) << "a logged-in connection sends only the request";
    EXPECT_EQ(second->Pdu()[3], 0x0D);
    EXPECT_EQ(result->PduLength(), 4);
    EXPECT_EQ(result->Pdu()[3], 0x0C);
}

TEST_F(ScriptedGatewayTest, OtherLoginSettingsLogInAnewTheSameOnesKeepTheConnection) {
    Start([](const ShpPeerFrame&) {
        return Answer(ShpTestPeer::Frame(kSgwReply, {0x01, 0x06, 0x00, 0x01, 0x00, 0x02}));
    });
    const Bytes write = {0x06, 0x00, 0x01, 0x00, 0x02};
    // The network is part of each request, so going from 1 to 2 stays on connection 0. The
    // password and the user name belong to the login, so a change of either moves on to the next
    // connection, first 1 and then 2.
    const struct {
        const char* user;
        const char* password;
        uint32_t network;
        int connection;
    } steps[] = {{"admin", "secret", 1, 0},
                 {"admin", "secret", 2, 0},
                 {"admin", "other", 2, 1},
                 {"ops", "other", 2, 2}};
    for (const auto& step : steps) {
        net_->Configure("127.0.0.1", peer_->Port(), step.user, step.password, step.network);
        ASSERT_EQ(Transact(1, write)->Status(), kMBComplete) << step.user;
        // The request is the last frame the transport sends in a transaction, with or without a
        // login before it, so back() finds it in each step. Byte 0 of its payload is the low byte
        // of the network.
        const ShpPeerFrame request = peer_->Frames().back();
        EXPECT_EQ(request.connection, step.connection) << step.user << "/" << step.password;
        EXPECT_EQ(request.payload[0], step.network);
    }
}

TEST_F(ScriptedGatewayTest, AKeepAliveDuringTheWaitIsAnsweredAndTheReplyStillTaken) {
    Start([](const ShpPeerFrame& frame) {
        // The transport's reply to the keep-alive arrives here as a frame of its own. It must get
        // no answer: treated as a request, it would set off another keep-alive and another
        // register reply, and so on without end.
        if (frame.type == kShpTypeKeepAliveReply) return ShpPeerAnswer{};
        ShpPeerAnswer answer = Answer(ShpTestPeer::TextFrame(kShpTypeKeepAlive, "KA"));
        answer.sends.push_back({ShpTestPeer::Frame(kSgwReply, {0x04, 0x06, 0x00, 0x01, 0x00, 0x02}), -1});
        return answer;
    });
    std::unique_ptr<MBResult> result = Transact(4, {0x06, 0x00, 0x01, 0x00, 0x02});
    EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
    EXPECT_EQ(result->UnitId(), 4);
}

// A gateway that restarts between two requests without closing its connections answers the next
// request on the old one with a reset: that request never reached it. A read goes out again on a new
// connection (and login); a write is not sent twice, as a reset after a gateway took it looks the same.
TEST_F(ScriptedGatewayTest, AReadItsDeadConnectionNeverDeliveredGoesOutAgainAWriteIsNotSentTwice) {
    // Set by the test before a request and cleared by the script's exchange as that request
    // arrives, so a single request is reset. The repeated read then finds the flag down and is
    // answered.
    std::atomic<bool> restartBeforeNext{false};
    std::atomic<int> taken{0};  // requests the gateway took and answered
    Start([&](const ShpPeerFrame& frame) {
        if (frame.type != kSgwRequest) return ShpPeerAnswer{};
        // This comes before the count, so a request that is reset does not show in `taken`.
        if (restartBeforeNext.exchange(false)) return ShpPeerAnswer{{}, false, true};
        ++taken;
        const Bytes pdu(frame.payload.begin() + 5, frame.payload.end());
        Bytes reply{frame.payload.at(4)};
        if (pdu.at(0) == 0x06) {
            reply.insert(reply.end(), pdu.begin(), pdu.end());
        } else {
            // The reply is built from the register count on the wire and not from the two
            // registers the test asks for, because the transport may ask for one more after a
            // request whose answer could still come. For a count of 2 the PDU is 03 04 00 07 00
            // 07.
            reply.insert(reply.end(), {0x03, static_cast<uint8_t>(2 * pdu.at(4))});
            for (uint8_t i = 0; i < pdu.at(4); ++i) reply.insert(reply.end(), {0x00, 0x07});
        }
        return Answer(ShpTestPeer::Frame(kSgwReply, reply));
    });
    const Bytes read{0x03, 0x00, 0x0C, 0x00, 0x02};
    ASSERT_EQ(Transact(1, read)->Status(), kMBComplete);

    restartBeforeNext = true;
    std::unique_ptr<MBResult> again = Transact(1, read);
    ASSERT_EQ(again->Status(), kMBComplete) << again->ErrorText();
    EXPECT_EQ(Bytes(again->Pdu(), again->Pdu() + again->PduLength()),
              (Bytes{0x03, 0x04, 0x00, 0x07, 0x00, 0x07}));
    // The first read and the repeated one were answered, which makes 2; the one that met the reset
    // does not count. An answer from connection 0 here would mean that the gateway had not been
    // restarted at all.
    EXPECT_EQ(taken.load(), 2);
    EXPECT_EQ(peer_->Frames().back().connection, 1) << "the read did not go out on a new connection";

    restartBeforeNext = true;
    std::unique_ptr<MBResult> written = Transact(1, {0x06, 0x00, 0x05, 0x00, 0x09});
    EXPECT_NE(written->Status(), kMBComplete);
    int writesSent = 0;
    // The type is tested first because a salt request has an empty payload, on which at(5) would
    // throw. Byte 5 is the function code, and each match adds 1 to the count.
    for (const ShpPeerFrame& frame : peer_->Frames())
        writesSent += frame.type == kSgwRequest && frame.payload.at(5) == 0x06;
    EXPECT_EQ(writesSent, 1) << "the write went out again";
    ASSERT_EQ(Transact(1, read)->Status(), kMBComplete);
    // Two reads before the write and one after it were answered. The write was reset before it was
    // counted, so a 4 would mean that it had been sent again and taken.
    EXPECT_EQ(taken.load(), 3);
}

// A new salt on the same connection would hand a peer that poses as a gateway one more digest: after
// any failed login (refused, an error response, a frame of another type) the next login, for the
// next address, starts on a new connection.
class FailedLoginTest : public ScriptedGatewayTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(FailedLoginTest, EndsTheConnection) {
    Start(
        [](const ShpPeerFrame&) {
            // No request gets this far, as each login fails first; the four frames counted below
            // confirm it.
            return Answer(ShpTestPeer::Frame(kSgwReply, {0x01, 0x06}));
        },
        GetParam());
    for (int32_t address : {1, 2}) {
        std::unique_ptr<MBResult> refused = Transact(address, {0x06, 0x00, 0x01, 0x00, 0x02});
        EXPECT_EQ(refused->Status(), kMBNotSent);
        if (GetParam() == kSgwLoginRefused) {
            EXPECT_NE(std::string(refused->ErrorText()).find("Authorization Error:go away"),
                      std::string::npos)
                << refused->ErrorText();
        }
    }
    const std::vector<ShpPeerFrame> frames = peer_->Frames();
    // Two addresses with a salt request and a login each make four frames. Frames 0 and 1 belong
    // to connection 0, and frames 2 and 3 to connection 1, which is i / 2. A login tried again on
    // the old connection would show 0 for frame 2.
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].type, i % 2 == 0 ? kSgwSaltRequest : kSgwLogin);
        EXPECT_EQ(frames[i].connection, static_cast<int>(i / 2)) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(ScriptedGatewayTest, FailedLoginTest,
                         ::testing::Values(kSgwLoginRefused, kSgwErrorResponse, uint32_t{77}));

// The digest covers 255 characters of salt and password: a longer salt would leave the password's
// end out of it, and a gateway that shortens its salt by one at each login would learn the password
// a character at a time. So the salt's share is fixed (64) and whether a salt is refused never
// depends on the password; a password longer than the rest (191) is refused before anything is sent.
// A salt below 8 characters protects nothing either.
TEST(ServerGatewayLogin, SaltsThatWouldGiveThePasswordAwayAreRefusedBeforeAnyDigestGoesOut) {
    const std::string longestPassword(191, 'p');
    // The outcomes differ in how far the transport gets: through the login to the answer, to the
    // salt request but no login, or not even to the salt request.
    enum Outcome { kLoggedIn, kSaltRefused, kNothingSent };
    // The cases sit on the limits. 64 + 191 fills the 255 characters exactly and logs in. A salt
    // of 249 with "secret" also adds up to 255 but is refused, as is one of 65 with an empty
    // password, because the salt's limit of 64 does not give way when the password leaves room.
    // With 192 characters the password is over its own limit, whatever the salt.
    const struct {
        size_t salt;
        std::string password;
        Outcome outcome;
    } cases[] = {
        {0, "secret", kSaltRefused},
        {7, "secret", kSaltRefused},
        {8, "secret", kLoggedIn},
        {64, "secret", kLoggedIn},
        {65, "secret", kSaltRefused},
        {65, "", kSaltRefused},
        {249, "secret", kSaltRefused},
        {254, "secret", kSaltRefused},
        {8, longestPassword, kLoggedIn},
        {64, longestPassword, kLoggedIn},
        {65, longestPassword, kSaltRefused},
        {8, longestPassword + "p", kNothingSent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("salt of " + std::to_string(c.salt) + ", password of " +
                     std::to_string(c.password.size()));
        std::string salt;
        for (size_t i = 0; i < c.salt; ++i) salt += static_cast<char>('A' + i % 26);
        ShpTestPeer peer([&salt](const ShpPeerFrame& frame) {
            if (frame.type == kSgwSaltRequest)
                return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, salt)}}};
            if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
            return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwReply, {0x01, 0x06, 0x00, 0x01, 0x00, 0x02})}}};
        });
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", peer.Port(), "admin", c.password.c_str(), 1);
        const uint8_t write[] = {0x06, 0x00, 0x01, 0x00, 0x02};
        std::unique_ptr<MBResult> result(net->Transact(1, write, sizeof write, 1, 0));
        const std::vector<ShpPeerFrame> frames = peer.Frames();
        if (c.outcome == kNothingSent) {
            EXPECT_EQ(result->Status(), kMBNotSent);
            EXPECT_NE(std::string(result->ErrorText()).find("the password has 192 characters, at most 191"),
                      std::string::npos)
                << result->ErrorText();
            // The password's length is known before the gateway is asked for anything, so this
            // refusal must come ahead of the salt request too.
            EXPECT_TRUE(frames.empty()) << "nothing goes to the gateway";
            continue;
        }
        if (c.outcome == kSaltRefused) {
            EXPECT_EQ(result->Status(), kMBNotSent);
            EXPECT_NE(
                std::string(result->ErrorText()).find("salt has " + std::to_string(c.salt) + " characters"),
                std::string::npos)
                << result->ErrorText();
            EXPECT_EQ(peer.Types(), (std::vector<uint32_t>{kSgwSaltRequest})) << "no digest went out";
            continue;
        }
        EXPECT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        // Stops the test here if there is no login frame, since frames[1] is read next.
        ASSERT_GE(frames.size(), 2u);
        Bytes login = Md5(salt + c.password);
        login.insert(login.end(), {'a', 'd', 'm', 'i', 'n', 0});
        EXPECT_EQ(frames[1].payload, login) << "the digest covers the whole salt and the whole password";
    }
}

// The gateway's reply is judged as the serial line's and the TCP gateway's are: one of the request's
// function that does not fit what was asked fails the request instead of passing for its answer.
TEST_F(ScriptedGatewayTest, AReplyThatDoesNotFitTheRequestIsNoAnswer) {
    const Bytes readOne = {0x03, 0x00, 0x07, 0x00, 0x01};
    const Bytes write = {0x06, 0x00, 0x0B, 0x00, 0x02};
    const Bytes ident = {0x46, 0x03};
    Bytes identity = {0x46, 'C'};
    // The function code, the 'C' and 49 further bytes make the 51 bytes that pass as an identity.
    // The case below that drops the last byte shows that 50 do not.
    identity.resize(2 + 49, 0x11);
    // `answers` says whether the reply settles the request, not whether the device did what was
    // asked: the two-byte exception 83 02 counts as an answer and reaches the caller as a
    // completed result. The same exception with one byte more does not.
    const struct {
        const char* what;
        Bytes request;
        Bytes reply;  // the PDU after the unit byte
        bool answers;
    } cases[] = {
        {"read answered", readOne, {0x03, 0x02, 0x00, 0x07}, true},
        {"read refused", readOne, {0x83, 0x02}, true},
        {"no PDU at all", readOne, {}, false},
        {"a function code alone", readOne, {0x03}, false},
        {"byte count of two registers", readOne, {0x03, 0x04, 0x00, 0x07, 0x00, 0x08}, false},
        {"byte count beyond the bytes", readOne, {0x03, 0x02, 0x00}, false},
        {"exception with more bytes", readOne, {0x83, 0x02, 0x00}, false},
        {"write echoed", write, write, true},
        {"write echoed with another value", write, {0x06, 0x00, 0x0B, 0x00, 0x03}, false},
        {"identity", ident, identity, true},
        {"identity cut short", ident, Bytes(identity.begin(), identity.end() - 1), false},
        {"scan reply for the identity", ident, {0x46, 'D', 0x00, 0x01}, false},
    };
    const Bytes* reply = nullptr;
    // The script captures the pointer itself by reference, so setting it to the next case's reply
    // changes what the gateway says without a new peer. It must be set before the request goes
    // out.
    Start([&reply](const ShpPeerFrame& frame) {
        // The unit is copied from the request, so it is right in each case and the PDU alone
        // decides the outcome. With an empty PDU the payload is just this one byte.
        Bytes payload = {frame.payload.at(4)};
        payload.insert(payload.end(), reply->begin(), reply->end());
        return Answer(ShpTestPeer::Frame(kSgwReply, payload));
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reply = &c.reply;
        std::unique_ptr<MBResult> result = Transact(2, c.request);
        if (c.answers) {
            ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
            EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), c.reply);
        } else {
            EXPECT_EQ(result->Status(), kMBBadFrame);
            EXPECT_NE(std::string(result->ErrorText()).find("does not answer the request"), std::string::npos)
                << result->ErrorText();
        }
    }
}

TEST_F(ScriptedGatewayTest, AnErrorResponseOrAnUnknownReplyDropsTheConnection) {
    std::atomic<int> requests{0};
    Start([&](const ShpPeerFrame&) {
        // Salt requests and logins are answered in Start and do not reach this script, so the
        // counter moves once for each request: the first gets the error response, the second the
        // unknown type, and later ones a fitting reply.
        switch (requests++) {
            case 0:
                return Answer(ShpTestPeer::TextFrame(kSgwErrorResponse, "busy"));
            case 1:
                return Answer(ShpTestPeer::TextFrame(77, "what"));
            default:
                return Answer(ShpTestPeer::Frame(kSgwReply, {0x02, 0x06, 0x00, 0x01, 0x00, 0x02}));
        }
    });
    const Bytes write = {0x06, 0x00, 0x01, 0x00, 0x02};
    std::unique_ptr<MBResult> first = Transact(2, write);
    EXPECT_EQ(first->Status(), kMBError);
    EXPECT_NE(std::string(first->ErrorText()).find("Error Response:busy"), std::string::npos)
        << first->ErrorText();
    std::unique_ptr<MBResult> second = Transact(2, write);
    EXPECT_EQ(second->Status(), kMBError);
    EXPECT_NE(std::string(second->ErrorText()).find("Unexpected RSP ID:77"), std::string::npos)
        << second->ErrorText();
    EXPECT_EQ(Transact(2, write)->Status(), kMBComplete);
    const std::vector<ShpPeerFrame> frames = peer_->Frames();
    // Each of the three transactions takes a salt request, a login and a request. Frames 3 and 6
    // are thus the salt requests that follow the two failures, each on a new connection, and frame
    // 8 is the request that was answered.
    ASSERT_EQ(frames.size(), 9u);
    EXPECT_EQ(frames[3].connection, 1);
    EXPECT_EQ(frames[6].connection, 2);
    EXPECT_EQ(frames[8].connection, 2);
}

TEST_F(ScriptedGatewayTest, AddressesOutsideTheLineAreNotSentAndABroadcastWaitsForNothing) {
    Start([](const ShpPeerFrame&) { return ShpPeerAnswer{}; });
    // Address 0 is refused here because the helper asks for an answer, which a broadcast does not
    // get. The same address goes through below, where the fourth argument is 0.
    for (int32_t address : {248, -1, 0}) {
        std::unique_ptr<MBResult> refused = Transact(address, {0x03, 0x00, 0x00, 0x00, 0x01});
        EXPECT_EQ(refused->Status(), kMBNotSent) << address;
    }
    // The address is checked before the login, so a refused one does not even cause a salt
    // request.
    EXPECT_TRUE(peer_->Frames().empty());
    const Bytes pdu = {0x06, 0x00, 0x01, 0x00, 0x02};
    // The script sends nothing back for this write, so a transport that waited for a reply would
    // end in a time-out instead of kMBComplete. The completed result holds an empty frame.
    std::unique_ptr<MBResult> broadcast(net_->Transact(0, pdu.data(), 5, 0, 0));
    EXPECT_EQ(broadcast->Status(), kMBComplete);
    EXPECT_EQ(broadcast->FrameLength(), 0);
}

// A gateway's texts reach the log pane, the daily log file and a terminal: a line break in them
// would forge a line of its own, an escape sequence would retitle or clear the terminal.
TEST(ServerGatewayTexts, ControlBytesInAGatewaysTextNeverReachTheErrorText) {
    const std::string hostile =
        "bad\r\nDevice(7) Prog:Sample.bin upload complete, verified OK\x1b]2;owned\x07\x1b[2J\x7f";
    // Each control byte becomes one question mark, so CR and LF give two and the bell followed by
    // an escape gives two more. The printable rest of an escape sequence, such as "[2J", stays, as
    // it does nothing without its escape byte.
    const std::string shown = "bad??Device(7) Prog:Sample.bin upload complete, verified OK?]2;owned??[2J?";
    const struct {
        uint32_t type;  // sent in place of the login's or the request's answer
        const char* before;
    } cases[] = {{kSgwLoginRefused, "Authorization Error:"},
                 {kSgwErrorResponse, "Error Response:"},
                 {kSgwDeviceTimeout, "Timeout:"},
                 {kSgwDeviceCrcError, "CRC Error:"},
                 {kSgwDeviceError, "Error:"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ShpTestPeer peer([&](const ShpPeerFrame& frame) {
            if (frame.type == kSgwSaltRequest)
                return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "s4lt-salt")}}};
            const bool login = frame.type == kSgwLogin;
            // For a refused login the hostile text is the answer to the login itself. For the
            // other types the login has to succeed first, so that the text arrives as the answer
            // to the request.
            if (login && c.type != kSgwLoginRefused)
                return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(c.type, hostile)}}};
        });
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
        const uint8_t read[] = {0x03, 0x00, 0x0C, 0x00, 0x01};
        std::unique_ptr<MBResult> failed(net->Transact(1, read, sizeof read, 1, 0));
        ASSERT_NE(failed->Status(), kMBComplete);
        const std::string text = failed->ErrorText();
        EXPECT_NE(text.find(std::string(c.before) + shown), std::string::npos) << text;
        // The loop variable is unsigned so that bytes from 0x80 up compare as 128 to 255; with a
        // signed char they would be negative and fail the test against 0x20.
        for (unsigned char byte : text) EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << int(byte);
    }
}

// Runs `work` while a manual clock moves on in steps, each while the work waits on it, until it is done.
template <typename Work>
void WhileTimePasses(ManualClock& clock, Work work) {
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done) {
            if (clock.Waited()) clock.Advance(250);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    work();
    done = true;
    mover.join();
}

TEST_F(ScriptedGatewayTest, ALoginAnswerThatComesTooLateIsNeverTakenForTheNextOne) {
    std::atomic<int> salts{0};
    peer_ = std::make_unique<ShpTestPeer>([&](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest) {
            // The first salt request gets no answer, so the first transaction has to end by its
            // time-out.
            if (salts++ == 0) return ShpPeerAnswer{};
            // The first salt comes only now, on the connection it was asked on, before the fresh one.
            ShpPeerAnswer answer{{{ShpTestPeer::TextFrame(kSgwSalt, "old-salt"), 0}}, false};
            // A transport that had kept connection 0 would read "old-salt" first, build its digest
            // from it and be refused. One that closed the connection sees just the fresh salt on
            // its new one.
            answer.sends.push_back({ShpTestPeer::TextFrame(kSgwSalt, "s4lt-salt"), -1});
            return answer;
        }
        if (frame.type == kSgwLogin) {
            Bytes expected = Md5("s4lt-saltsecret");
            // The size is checked first because std::equal reads 16 bytes of the payload without
            // looking at its end. More than 16 also means that something follows the digest, where
            // the user name belongs.
            const bool fresh = frame.payload.size() > 16 &&
                               std::equal(expected.begin(), expected.end(), frame.payload.begin());
            return Answer(fresh ? ShpTestPeer::Frame(kSgwLoginAccepted, {})
                                : ShpTestPeer::TextFrame(kSgwLoginRefused, "stale salt"));
        }
        return Answer(ShpTestPeer::Frame(kSgwReply, {0x01, 0x06, 0x00, 0x01, 0x00, 0x02}));
    });
    ASSERT_TRUE(peer_->Start());
    net_.reset(CreateServerGatewayNet());
    net_->Configure("127.0.0.1", peer_->Port(), "admin", "secret", 1);

    std::unique_ptr<MBResult> first;
    {
        // The manual clock is active in this block alone, so the first request's time-out passes
        // without a real wait and the second request runs on the usual clock again. The clock is
        // declared before the object that activates it and so outlives it.
        ManualClock clock;
        ScopedActiveClock active(clock);
        WhileTimePasses(clock, [&] { first = Transact(1, {0x06, 0x00, 0x01, 0x00, 0x02}); });
    }
    // The login never got past the salt, so the write did not go out, and the status must say so:
    // a caller may then send it again without the risk of writing twice.
    EXPECT_EQ(first->Status(), kMBNotSent);
    EXPECT_NE(std::string(first->ErrorText()).find("Response Error:"), std::string::npos)
        << first->ErrorText();

    std::unique_ptr<MBResult> second = Transact(1, {0x06, 0x00, 0x01, 0x00, 0x02});
    EXPECT_EQ(second->Status(), kMBComplete) << second->ErrorText();
}

}  // namespace
