// Making the connection (directly and through the relay), the version gates, the kinds of reply, and
// what a lost reply does to the connection and to the commands after it.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "network_controller/RemoteCommandIds.h"
#include "runtime/ControllerStatus.h"
#include "tests/network_controller/RemoteFixture.h"
#include "tests/support/records/RecordBuilder.h"
#include "tools/tools_src/Blob.h"
#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/FileTime.h"

namespace {

using testrec::RecordBuilder;
using Bytes = std::vector<uint8_t>;

// Used where the server is meant to stay silent, so the test waits this long in full. Exchanges
// that expect an answer get 3000 instead, which costs nothing when the answer arrives.
constexpr uint32_t kShortWaitMs = 300;

// Serves two purposes: sent under kRcReplyStatus it is the outcome of the command, sent under the
// command's own id it is plain reply data.
Bytes StatusRecord(uint32_t code, const char* text) {
    RecordBuilder b;
    b.Begin(10, 100).U32(code).String(text).End();
    return b.Bytes();
}

// Copies the number as it lies in memory, so the result is little-endian on a little-endian
// machine: 120 becomes 78 00 00 00 in hexadecimal.
Bytes Le32(uint32_t v) {
    Bytes b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}

// A ping request as a blob, for calling the transaction directly.
struct PingRequest {
    PingRequest() {
        // Three 32-bit words, command id, version 112 and 0, fill the twelve bytes exactly; a ping
        // has no body after them.
        const uint32_t header[3] = {kRcPing, 112, 0};
        std::memcpy(bytes, header, sizeof header);
    }
    uint8_t bytes[12];
    // Set up before the constructor body writes the header, so it has to refer to the array and
    // not hold an early copy. bytes must stay declared ahead of it and live as long.
    BlobWrapper blob{bytes, 12};
};

class RemoteConnectionTest : public RemoteFixture {};

// The server's identity is asked for before any TCP connection is opened, so silence there ends
// the attempt with one question and no connection.
TEST_F(RemoteConnectionTest, ASilentServerIsNeverConnectedOverTcp) {
    server.SetIdentitySilent(true);
    auto controller = Direct();
    // The state is 2 until the first attempt, 0 after a failed one and 1 once connected. Creating
    // the controller does not connect; the first command does.
    EXPECT_EQ(controller->GetConnState(), 2);
    const StatusText result = controller->Ping();
    EXPECT_EQ(result.code, kRTNoConnection);
    EXPECT_EQ(std::string(result.text),
              "(127.0.0.1:" + std::to_string(server.Port()) + ") NC Server Not Responding");
    EXPECT_EQ(controller->GetConnState(), 0);
    EXPECT_EQ(server.Identifies(), 1);
    EXPECT_EQ(server.Connections(), 0);
}

// The two cases sit on either side of the limit: 143 is the last version accepted and 144 the
// first refused.
TEST_F(RemoteConnectionTest, ServersFromVersion144OnAreRefused) {
    const struct {
        uint32_t version;
        uint32_t code;
        const char* text;
    } cases[] = {
        {143, kRTDone, ""},
        {144, kRTNoConnection, "New server version not support by this version of TrelvoTest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        server.SetVersion(c.version);
        auto controller = Direct();
        const StatusText result = controller->Ping();
        EXPECT_EQ(result.code, c.code);
        EXPECT_STREQ(result.text, c.text);
        // The version is kept even when the server is refused, so a caller can still tell which
        // one it met.
        EXPECT_EQ(controller->ServerVersion(), static_cast<int32_t>(c.version));
    }
    // Both cases share one server and its counters, so the single hello belongs to version 143.
    EXPECT_EQ(server.Hellos(), 1) << "the refused server gets no connection";
}

TEST_F(RemoteConnectionTest, StatusAndAcceptedRepliesGiveTheirResults) {
    server.SetHandler([](const RemoteRequest&) {
        return RemoteAnswer{kRcReplyStatus, StatusRecord(101012, "job runs")};
    });
    auto controller = Direct();
    StatusText result = controller->Ping();
    EXPECT_EQ(result.code, 101012u);
    EXPECT_STREQ(result.text, "job runs");
    // A status other than done is the command's own result; the connection is not given up for it.
    EXPECT_EQ(controller->GetConnState(), 1);

    server.SetHandler([](const RemoteRequest&) { return RemoteAnswer{}; });
    // Ping() returns just a status, so the transaction is called directly to see that an answer
    // without data leaves the reply pointer null.
    PingRequest ping;
    std::unique_ptr<RemoteReply> reply;
    result = controller->Transaction(kRcPing, &ping.blob, &reply, 3000, 0);
    EXPECT_EQ(result.code, kRTDone);
    EXPECT_STREQ(result.text, "");
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(server.Connections(), 1) << "the connection stays open between commands";
}

TEST_F(RemoteConnectionTest, ALostReplyFailsTheCommandAndTheNextOneReconnects) {
    std::atomic<int> calls{0};
    server.SetHandler([&](const RemoteRequest&) {
        RemoteAnswer a;
        // The old value of the counter is compared, so the first request sees 0 and gets no answer
        // while the second sees 1 and is answered.
        a.silent = calls++ == 0;
        return a;
    });
    auto controller = Direct();
    controller->extraMs = 0;
    PingRequest ping;
    std::unique_ptr<RemoteReply> reply;
    // The final 0 asks for no repeats: the loss is reported to the caller at once.
    StatusText result = controller->Transaction(kRcPing, &ping.blob, &reply, kShortWaitMs, 0);
    EXPECT_EQ(result.code, kRTRemoteFailed);
    EXPECT_STREQ(result.text, "TCP Receive Timeout");
    // The connection is dropped because an answer arriving late could otherwise be taken for the
    // reply to the next command.
    EXPECT_FALSE(controller->Connected());
    EXPECT_EQ(controller->GetConnState(), 1) << "a loss keeps the state until the next attempt";

    result = controller->Transaction(kRcPing, &ping.blob, &reply, 3000, 0);
    EXPECT_EQ(result.code, kRTDone) << result.text;
    // The reconnect goes through the whole sequence again, identity question and hello included.
    EXPECT_EQ(server.Identifies(), 2);
    EXPECT_EQ(server.Hellos(), 2);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(RemoteConnectionTest, ARetriedExchangeGoesOverANewConnectionEachTime) {
    const struct {
        bool answers;
        int exchanges;
        uint32_t code;
    } cases[] = {{false, 3, kRTRemoteFailed}, {true, 1, kRTDone}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        // A server of its own for each case starts the request and connection counts at zero. It
        // is declared before the controller, so the controller is destroyed first.
        RemoteControllerServer own;
        ASSERT_TRUE(own.Start());
        own.SetHandler([&](const RemoteRequest& r) {
            // The answer carries the id of the request and not kRcReplyStatus, so it counts as
            // data and the reply pointer is filled.
            RemoteAnswer a{r.id, StatusRecord(0, "")};
            a.silent = !c.answers;
            return a;
        });
        QuickDirect controller("127.0.0.1", own.Port(), "pw", TestSettings(&codec));
        controller.extraMs = 0;
        PingRequest ping;
        std::unique_ptr<RemoteReply> reply;
        const StatusText result = controller.Transaction(kRcPing, &ping.blob, &reply, kShortWaitMs, 2);
        EXPECT_EQ(result.code, c.code) << result.text;
        EXPECT_EQ(static_cast<int>(own.Requests().size()), c.exchanges);
        // As many connections as exchanges: no repeat reuses the connection on which a reply was
        // lost.
        EXPECT_EQ(own.Connections(), c.exchanges);
        EXPECT_EQ(reply != nullptr, c.answers);
    }
}

// The gate compares with the version learned while connecting. It therefore cannot stop the very
// first command, but it does stop the same command once 131 is known.
TEST_F(RemoteConnectionTest, VersionGatedCommandsAskNothingOfAnOlderServer) {
    server.SetVersion(131);
    server.SetHandler([](const RemoteRequest& r) {
        RecordBuilder b;
        b.Begin(r.id, 100).Begin(3022, 100).U32(0).End().End();
        return RemoteAnswer{r.id, b.Bytes()};
    });
    auto controller = Direct();
    std::vector<PointAddress> points;
    EXPECT_EQ(controller->GetRecList(&points, 0).code, kRTDone) << "before any connection the gate passes";
    StatusText result = controller->GetRecList(&points, 0);
    EXPECT_EQ(result.code, kRTNotFound);
    EXPECT_STREQ(result.text, "The Kirrel's version is out-of-date");
    // The null output does no harm here because the gate answers before anything is sent or read.
    EXPECT_EQ(controller->ForceHistSend(nullptr).code, kRTNotFound);
    // The one request is the first GetRecList; the two refused commands left no trace on the
    // server.
    EXPECT_EQ(server.Requests().size(), 1u);
    RecInfo info;
    EXPECT_EQ(controller->GetRecInfo(&info).code, kRTDone) << "131 is enough for the recording info";
}

TEST_F(RemoteConnectionTest, APasswordChangeHoldsForLaterConnections) {
    auto controller = Direct("old");
    ASSERT_EQ(controller->SetPassword("old", "new").code, kRTDone);
    ASSERT_EQ(controller->Ping().code, kRTDone);
    // Ends the connection, so the ping after it has to log in again and shows which password the
    // controller kept.
    ASSERT_EQ(controller->Reset().code, kRTDone);
    EXPECT_FALSE(controller->Connected());
    ASSERT_EQ(controller->Ping().code, kRTDone);
    std::vector<std::string> names;
    for (const RemoteRequest& r : server.Requests()) names.push_back(r.name);
    // In order these are the password change, still under the old password, the first ping, the
    // reset, and the ping over the second connection.
    EXPECT_EQ(names, (std::vector<std::string>{"old", "new", "new", "new"}));
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(RemoteConnectionTest, CloudHistoryNamesComeFromTheServerOrTheLocalSetting) {
    // The version here is that of the reply record, not of the server.
    const struct {
        uint32_t version;
        const char* server;
    } cases[] = {{100, kTestHistHost}, {101, "hist.server"}};
    for (const auto& c : cases) {
        server.SetHandler([&](const RemoteRequest& r) {
            RecordBuilder b;
            // Both replies carry all three texts. At version 100 the third is ignored and the
            // server name from the local settings stands; at 101 it is taken.
            b.Begin(r.id, c.version).String("name").String("account").String("hist.server").End();
            return RemoteAnswer{r.id, b.Bytes()};
        });
        auto controller = Direct();
        ASSERT_EQ(controller->GetCloudHistDataName().code, kRTDone);
        EXPECT_EQ(controller->CloudHistName(), "name");
        EXPECT_EQ(controller->CloudHistAccount(), "account");
        EXPECT_EQ(controller->CloudHistServer(), c.server);
    }
}

TEST_F(RemoteConnectionTest, CommandsOfSeveralThreadsEachGetTheirOwnReply) {
    // Each reply carries the value its request asked about, so a mixed-up reply shows.
    server.SetHandler([](const RemoteRequest& r) {
        uint32_t asked = 0;
        // The request ends with the asked number (4 bytes) and two 64-bit times (16 bytes), so the
        // number starts 20 bytes before the end. A field added after it in the request would move
        // this offset.
        std::memcpy(&asked, r.record.data() + r.record.size() - 20, 4);
        RecordBuilder b;
        b.Begin(r.id, 100).U32(asked * 10).End();
        return RemoteAnswer{r.id, b.Bytes()};
    });
    auto controller = Direct();
    PointAddress device;
    device.Init("Plant", "Line1", 7, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running.
        threads.emplace_back([&, t] {
            for (int k = 1; k <= 10; ++k) {
                // Unique across the threads: thread 2 in round 5 asks for 205 and has to get 2050,
                // which no other request would produce.
                const int32_t asked = t * 100 + k;
                // Starts at -1 so that a command which reports success without filling the output
                // counts as wrong.
                int32_t count = -1;
                const StatusText r = controller->DevGetNpoints(device, asked, 0, 0, &count);
                if (r.code != kRTDone || count != asked * 10) ++wrong;
            }
        });
    }
    // All threads must be finished before the counters are read and before the controller they
    // share is destroyed.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // 4 threads times 10 commands: nothing was lost, repeated or merged.
    EXPECT_EQ(server.Requests().size(), 40u);
}

TEST_F(RemoteConnectionTest, LocalAnswersSendNothing) {
    auto controller = Direct();
    PointAddress device;
    StatusText r = controller->ClearProg();
    EXPECT_EQ(r.code, kRTNotImplemented);
    EXPECT_STREQ(r.text, "Not Implemented Yet");
    r = controller->DirtyNV(device, nullptr, nullptr);
    EXPECT_EQ(r.code, kRTNotImplemented);
    EXPECT_STREQ(r.text, "Not Supported");
    EXPECT_EQ(controller->StopUploadPoll().code, kRTDone);
    EXPECT_EQ(controller->DevScanHold(device).code, kRTDone);
    // Not even the identity question went out, so these calls work without a reachable server.
    EXPECT_EQ(server.Identifies(), 0);
}

class RelayTest : public RemoteFixture {
protected:
    std::unique_ptr<ControllerRTRemoteViaCloud> ViaCloud() {
        RemoteControllerSettings s = TestSettings(&codec);
        // The fixture's server plays the relay as well, so its counters and request list serve
        // these tests too.
        s.relayPort = server.Port();
        return std::make_unique<ControllerRTRemoteViaCloud>("ctl-7", "pw", s);
    }
};

TEST_F(RelayTest, TheRelayIsToldTheControllerAndForwardsTheCommands) {
    // The relay reports the version of the controller's server as a four-byte number, and this
    // becomes ServerVersion().
    server.SetRelayAnswer(kRelayServerVersion, Le32(120));
    auto controller = ViaCloud();
    const StatusText result = controller->Ping();
    ASSERT_EQ(result.code, kRTDone) << result.text;
    EXPECT_EQ(controller->ServerVersion(), 120);
    // The length 6 takes in the terminating zero after the five characters: the name is sent with
    // its terminator.
    EXPECT_EQ(server.ControllerNames(), (std::vector<std::string>{std::string("ctl-7", 6)}));
    EXPECT_EQ(server.Requests().at(0).name, "pw");
}

TEST_F(RelayTest, TheRelaysRefusalsBecomeConnectionErrors) {
    // Apart from the refusals, an answer fails through an unexpected type (7, even with a
    // well-formed version), through a version of two bytes instead of four, or through version
    // 144, which meets the same limit as on a direct connection.
    const struct {
        uint32_t type;
        Bytes payload;
        const char* text;
    } cases[] = {
        // Unterminated: the text ends with the frame.
        {kRelayRefused, Bytes{'n', 'o', ' ', 's', 'u', 'c', 'h'}, "Server Error:no such"},
        // Data, not a line of the log or a command to the terminal.
        {kRelayRefused, Bytes{'n', 'o', '\r', '\n', 0x1B, '[', '2', 'J', 0x7F}, "Server Error:no???[2J?"},
        {7, Le32(120), "Unknown Error Connecting to Cloud"},
        {kRelayServerVersion, Bytes{1, 2}, "Unknown Error Connecting to Cloud"},
        {kRelayServerVersion, Le32(144), "New server version not support by this version of TrelvoTest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        server.SetRelayAnswer(c.type, c.payload);
        auto controller = ViaCloud();
        const StatusText result = controller->Ping();
        EXPECT_EQ(result.code, kRTNoConnection);
        // In the second case carriage return, line feed and escape become three question marks,
        // the printable "[2J" stays, and the delete character becomes the last one.
        EXPECT_STREQ(result.text, c.text);
        EXPECT_EQ(controller->GetConnState(), 0);
    }
    // A refused connection carries no command, so none of the pings reached the request list.
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(RelayTest, ASilentRelayIsNotAvailable) {
    server.SetIdentitySilent(true);
    // The controller is a temporary and gone after this statement, so the text in the result has
    // to outlive it.
    const StatusText result = ViaCloud()->Ping();
    EXPECT_EQ(result.code, kRTNoConnection);
    EXPECT_EQ(std::string(result.text),
              "(127.0.0.1:" + std::to_string(server.Port()) + ") Cloud Server Not Available");
}

}  // namespace

// The remote run-time answers history through the common history request: a recent range is the
// server's own history, and the cloud-history names are asked once, again after they may have changed.
TEST_F(RemoteConnectionTest, RecentHistoryComesFromTheServerAndTheNamesAreAskedOnce) {
    std::atomic<int> nameAsks{0}, historyAsks{0};
    server.SetHandler([&](const RemoteRequest& r) {
        RecordBuilder b;
        if (r.id == kRcGetCloudHistDataName) {
            nameAsks++;
            // The name consists of a blank, a comma and a blank, which counts as no name at all.
            // The answer must still be remembered, or each history request would ask again.
            b.Begin(r.id, 101).String(" , ").String("account").String("hist.server").End();
        } else if (r.id == kRcDevGetHistData) {
            historyAsks++;
            b.Begin(r.id, 100).U32(3).U8(7).U8(8).U8(9).End();
        } else {
            // Covers SetCloudHistName, which needs nothing more than an empty record to succeed.
            b.Begin(r.id, 100).End();
        }
        return RemoteAnswer{r.id, b.Bytes()};
    });
    auto controller = Direct();
    PointAddress device;
    device.Init("Plant", "Line1", 3, nullptr);
    auto ask = [&] {
        Blob* blob = nullptr;
        const uint64_t now = NowFileTimeUtc();
        // The range is the last ten minutes, 600 seconds in file-time units, recent enough to be
        // answered by the server itself.
        const StatusText result =
            controller->GetHistData(device, now - 600 * kFileTimeUnitsPerSecond, now, 60, nullptr, &blob);
        // Takes ownership before the checks, since a failing assertion leaves the lambda early and
        // the blob would leak.
        std::unique_ptr<Blob> owned(blob);
        EXPECT_EQ(result.code, kRTDone);
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(blob->Data(), blob->Data() + blob->Size()),
                  (std::vector<uint8_t>{7, 8, 9}));
    };
    ask();
    ask();
    EXPECT_EQ(nameAsks.load(), 1) << "a blank name is not asked again";
    // A successful change of the names discards the remembered answer, so the third request asks
    // for them again.
    ASSERT_EQ(controller->SetCloudHistName("account", "site", 1, 2).code, kRTDone);
    ask();
    EXPECT_EQ(nameAsks.load(), 2) << "new names: asked again";
    // Remembering applies to the names alone; the history data is fetched anew by all three
    // requests.
    EXPECT_EQ(historyAsks.load(), 3);
}
