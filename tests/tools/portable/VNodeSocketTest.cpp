// Virtual nodes between real sockets on loopback: two managers and the test name server register,
// pair, relay, switch to the direct path and expire; datagrams from anyone else change nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/udp/RawUdpPeer.h"
#include "tests/support/udp/ScopedEthernet.h"
#include "tests/support/vnode/TestNameServer.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/virtual_nodes/VNodeHandler.h"
#include "transports/virtual_nodes/VNodeMgr.h"

namespace {

using udptest::RawUdpPeer;
using vnodetest::TestNameServer;

class PortInbox : public qdUdpReceiver {
public:
    struct Datagram {
        std::string text;
        std::string node;
        uint16_t port;
    };
    // The text and the node name are copied into the entry under the lock, so the test can read
    // them after the callback has returned.
    void Receive(const uint8_t* data, int32_t length, const char* node, uint16_t port) override {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(
            {std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), node, port});
        arrived_.notify_all();
    }
    void OnError(const char*) override {}
    void OnClosed() override {}

    // The next datagram within the (real) time.
    std::optional<Datagram> Next(uint32_t ms = 5000) {
        // The limit runs in real time even in a test that installs a manual clock. A timeout gives
        // an empty result, which the tests also use to show that nothing arrived.
        std::unique_lock<std::mutex> guard(lock_);
        if (!arrived_.wait_for(guard, std::chrono::milliseconds(ms),
                               [&] { return taken_ < received_.size(); })) {
            return std::nullopt;
        }
        // Entries are not erased; the index moves on by one, so each datagram is handed out once
        // and in order of arrival.
        return received_[taken_++];
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Datagram> received_;
    size_t taken_ = 0;
};

// One virtual node: a manager for the test name server inside its client, and a port with an inbox.
struct Node {
    // The manager pointer goes to the client, and Node itself never deletes it. Failure is
    // reported with EXPECT because ASSERT returns from the function, which a constructor does not
    // allow. Port number 0 leaves the choice of port to the manager.
    Node(const TestNameServer& server, const char* name, uint32_t portNumber = 0, uint8_t relayed = 0)
        : manager(new UDPVNodeMgrImpl("127.0.0.1", name, server.Port())), client(manager) {
        const char* error = nullptr;
        port.reset(client.CreateVPort(portNumber, relayed, &error));
        EXPECT_NE(port, nullptr) << error;
        if (port) port->SetReceiver(&inbox);
    }
    // The port must have been created; a failed constructor leaves it null, and this call does not
    // check.
    bool Send(const std::string& text, const char* node, uint16_t toPort, const char** error = nullptr) {
        return port->Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                          node, toPort, error);
    }
    // Whether the other node is paired and heard from.
    bool HearsFrom(const char* node) {
        // A node that is not in the list counts as not heard. The age is measured against the
        // active clock, so under a manual clock it changes only as the test advances it.
        std::vector<VNodeListEntry> entries;
        manager->ListNodes(&entries);
        for (const VNodeListEntry& e : entries) {
            if (node == std::string(e.node)) return AgeOf(e.info, ActiveClock().NowFileTime()) == kVnAlive;
        }
        return false;
    }
    VNodeAge AgeOfNode(const char* node) {
        std::vector<VNodeListEntry> entries;
        manager->ListNodes(&entries);
        for (const VNodeListEntry& e : entries) {
            if (node == std::string(e.node)) return AgeOf(e.info, ActiveClock().NowFileTime());
        }
        // An unknown node is reported as dead, so a wait for kVnDead also ends if the entry has
        // been removed.
        return kVnDead;
    }

    // The order of these members matters. The client is initialised from the manager pointer, and
    // the port, declared last, is destroyed first, before the inbox it reports to and the client
    // that created it.
    UDPVNodeMgrImpl* manager;
    UDPVNodeCliImpl client;
    PortInbox inbox;
    std::unique_ptr<qdUdp> port;
};

std::string AddressOf(UDPVNodeCli& client, bool* ok = nullptr) {
    char text[32];
    // The text and the online flag are separate results, so the text is returned even when the
    // client is offline, and a caller who needs the state passes `ok`.
    const bool online = client.GetAddressText(text, sizeof text);
    if (ok) *ok = online;
    return text;
}

TEST(VNodes, RegisterPairRelayThenTalkStraightAndAnswerRelayedPortsThroughTheServer) {
    rttest::Watchdog watchdog(60, "VNodes pair");
    udptest::ScopedEthernet net;
    TestNameServer server;
    Node a(server, "UplA"), b(server, "UplB");
    // The nodes asked for port 0, and the first port handed out that way is 5000.
    EXPECT_EQ(a.port->Port(), 5000);
    // Registration goes on in the background, so it is polled for instead of being expected right
    // after construction.
    ASSERT_TRUE(EventuallyTrue([&] { return server.IsRegistered("UplA") && server.IsRegistered("UplB"); }));
    bool online = false;
    ASSERT_TRUE(EventuallyTrue([&] { return AddressOf(a.client, &online) == "127.0.0.1" && online; }));

    // Unknown node: through the server, followed by one pair request.
    const char* error = nullptr;
    ASSERT_TRUE(a.Send("hello", "UplB", 5000, &error)) << error;
    auto got = b.inbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "hello");
    EXPECT_EQ(got->node, "UplA");
    EXPECT_EQ(got->port, 5000);
    EXPECT_EQ(server.Relayed(), 1u);
    EXPECT_TRUE(EventuallyTrue([&] { return server.PairRequests() == 1u; }));

    // Paired: each side's keep-alive makes the other alive, and traffic goes straight. The first
    // keep-alive of the side paired first can reach the other before that one knows it; then the
    // next keep-alive, one period later, does.
    ASSERT_TRUE(
        EventuallyTrue([&] { return a.HearsFrom("UplB") && b.HearsFrom("UplA"); }, kVnKeepAliveMs + 5000));
    // IsRelayHost takes a node name here and answers true once that node is in the manager's list.
    EXPECT_TRUE(a.client.Manager()->IsRelayHost("UplB"));
    ASSERT_TRUE(a.Send("direct", "UplB", 5000, &error)) << error;
    ASSERT_TRUE(b.Send("back", "UplA", 5000, &error)) << error;
    got = b.inbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "direct");
    got = a.inbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "back");
    // The count is still that of the first "hello", so neither "direct" nor "back" passed through
    // the server.
    EXPECT_EQ(server.Relayed(), 1u) << "a paired, live node is reached straight";

    // A relayed port marks its datagrams; the answer to such a port goes through the server too.
    std::unique_ptr<qdUdp> relayedPort(a.client.CreateVPort(6000, 1, &error));
    ASSERT_NE(relayedPort, nullptr) << error;
    PortInbox relayedInbox;
    relayedPort->SetReceiver(&relayedInbox);
    ASSERT_TRUE(relayedPort->Send(reinterpret_cast<const uint8_t*>("via"), 3, "UplB", 5000, &error)) << error;
    got = b.inbox.Next();
    ASSERT_TRUE(got);
    // The mark is the top bit of the port number: 6000 + 32768 = 38768. The receiver sees it in
    // the sender's port.
    EXPECT_EQ(got->port, 6000 | 0x8000);
    // The marked port is passed back unchanged, and the mark is what sends this answer through the
    // server although both nodes are paired and alive.
    ASSERT_TRUE(b.Send("reply", "UplA", got->port, &error)) << error;
    got = relayedInbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "reply");
    // The answer carries the mark as well, 5000 + 32768 = 37768, although port 5000 was not
    // created as a relayed port.
    EXPECT_EQ(got->port, 5000 | 0x8000);
    // The three are "hello", "via" and "reply".
    EXPECT_EQ(server.Relayed(), 3u);

    // A port that is taken stays with its first owner.
    EXPECT_EQ(a.client.CreateVPort(5000, 0, &error), nullptr);
    EXPECT_STREQ(error, "Err(Vport already assigned) Creating VUDP Port(5000)");
    // The failed creation must not have disturbed the existing port, so a datagram to 5000 still
    // has to reach the first inbox.
    ASSERT_TRUE(b.Send("still yours", "UplA", 5000, &error)) << error;
    got = a.inbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, "still yours");
}

TEST(VNodes, DatagramsFromAnyoneButTheServerChangeNothing) {
    rttest::Watchdog watchdog(60, "VNodes spoof");
    udptest::ScopedEthernet net;
    TestNameServer server;
    Node a(server, "UplA");
    ASSERT_TRUE(EventuallyTrue([&] { return AddressOf(a.client) == "127.0.0.1"; }));
    RawUdpPeer stranger;
    uint8_t packet[kVnLargePacket];
    const uint16_t target = a.manager->SocketPort();

    // The length argument is the call that fills the buffer, so the packet is complete before
    // SendTo is entered. The same buffer can then be reused for the next message.
    stranger.SendTo(target, packet, WriteAckRegistration("6.6.6.6", packet, sizeof packet));
    VNodePair pair{};
    CopyText(pair.node, "Evil");
    CopyText(pair.address, "127.0.0.1");
    // The pair names the stranger's own port, so if it were accepted, the keep-alive that follows
    // a pairing would reach the stranger and show up in the last Receive of this test.
    pair.port = stranger.Port();
    stranger.SendTo(target, packet, WritePair(pair, packet, sizeof packet));
    stranger.SendTo(target, packet,
                    WriteRelay("UplB", 5000, "UplA", 5000, reinterpret_cast<const uint8_t*>("spoof"), 5,
                               packet, sizeof packet));
    // A list request consists of its command byte alone.
    packet[0] = kVnListRequest;
    stranger.SendTo(target, packet, 1);

    // The same relay from the server arrives: everything the stranger sent before has been handled.
    server.Inject(target, packet,
                  WriteRelay("UplB", 5000, "UplA", 5000, reinterpret_cast<const uint8_t*>("real"), 4, packet,
                             sizeof packet));
    auto got = a.inbox.Next();
    ASSERT_TRUE(got);
    // Both relay packets name the same nodes and ports and differ only in payload and sender. Had
    // the stranger's been accepted, "spoof" would be the first entry here.
    EXPECT_EQ(got->text, "real");
    EXPECT_FALSE(a.inbox.Next(200));
    EXPECT_EQ(AddressOf(a.client), "127.0.0.1");
    EXPECT_FALSE(a.client.Manager()->IsRelayHost("Evil"));
    EXPECT_FALSE(stranger.Receive(200)) << "the node list is not told to strangers";
}

TEST(VNodes, PartnersAreToldAtMostTwentyNamesAndOneNodesInformation) {
    rttest::Watchdog watchdog(60, "VNodes list");
    udptest::ScopedEthernet net;
    TestNameServer server;
    Node a(server, "UplA");
    ASSERT_TRUE(EventuallyTrue([&] { return AddressOf(a.client) == "127.0.0.1"; }));
    RawUdpPeer partner;
    uint8_t packet[kVnLargePacket];
    const uint16_t target = a.manager->SocketPort();
    // The other partners sit at privileged ports, which the system never gives a neighbouring test: the
    // keep-alives their pairing sends reach nobody.
    constexpr uint16_t kFirstSilentPort = 1000;
    for (int i = 0; i < 25; ++i) {
        VNodePair pair{};
        FormatText(pair.node, sizeof pair.node, "N%02d", i);
        CopyText(pair.address, "127.0.0.1");
        // Only N00 gets a port with a listener, because the partner will ask under that name. The
        // others count up from the constant, so N07 sits at 1007.
        pair.port = i == 0 ? partner.Port() : kFirstSilentPort + i;
        CopyText(pair.secondAddress, "10.0.0.9");
        server.Inject(target, packet, WritePair(pair, packet, sizeof packet));
    }
    // N24 is injected last, so once it is known, the pairs sent before it have been handled too.
    ASSERT_TRUE(EventuallyTrue([&] { return a.client.Manager()->IsRelayHost("N24"); }));

    packet[0] = kVnListRequest;
    partner.SendTo(target, packet, 1);
    std::optional<udptest::Datagram> reply;
    // The partner first gets the keep-alive its pairing sent.
    for (int i = 0; i < 3 && (!reply || reply->bytes[0] != kVnListReply); ++i) reply = partner.Receive();
    ASSERT_TRUE(reply);
    std::vector<std::string> names;
    ASSERT_TRUE(
        ReadListReply(reply->bytes.data(), static_cast<int32_t>(reply->bytes.size()), &names, nullptr));
    // 25 nodes are known and the reply stops at 20, which leaves out N20 to N24.
    ASSERT_EQ(names.size(), 20u);
    EXPECT_EQ(names.front(), "N00");
    EXPECT_EQ(names.back(), "N19");

    // The first name is the asker and the second the node asked about, so the answer must show
    // port 1007 and the second address given at pairing.
    partner.SendTo(target, packet, WriteInfoRequest("N00", "N07", packet, sizeof packet));
    reply = partner.Receive();
    ASSERT_TRUE(reply);
    VNodeInfo info{};
    ASSERT_TRUE(
        ReadInfoReply(reply->bytes.data(), static_cast<int32_t>(reply->bytes.size()), &info, nullptr));
    EXPECT_STREQ(info.address, "127.0.0.1");
    EXPECT_EQ(info.port, kFirstSilentPort + 7u);
    EXPECT_STREQ(info.secondAddress, "10.0.0.9");
    EXPECT_NE(info.created, 0u);
}

TEST(VNodes, SilentPartnersAndASilentServerExpireAfterSixtySeconds) {
    rttest::Watchdog watchdog(80, "VNodes expiry");
    ManualClock clock;
    ScopedActiveClock active(clock);
    udptest::ScopedEthernet net;
    TestNameServer server;
    Node a(server, "UplA");
    // Node B is held by pointer so that the test can destroy it halfway, while A and the server go
    // on.
    auto b = std::make_unique<Node>(server, "UplB");
    const char* error = nullptr;
    ASSERT_TRUE(EventuallyTrue([&] { return server.IsRegistered("UplA") && server.IsRegistered("UplB"); }));
    ASSERT_TRUE(a.client.PairWith("UplB", &error)) << error;
    ASSERT_TRUE(EventuallyTrue([&] { return a.HearsFrom("UplB"); }));

    b.reset();  // B goes away without a word
    // Slowly enough for the server's keep-alive answers to keep up on a slow (sanitized) build: A's
    // path to the server must stay alive while B's dies.
    ASSERT_TRUE(AdvanceUntil(
        clock, [&] { return a.AgeOfNode("UplB") == kVnDead; }, 1000, 200, 20));
    // The count so far is kept because only the increase matters. With B gone there is no inbox to
    // look at, so the server's counter is the evidence that the datagram took the relayed path.
    const uint32_t relayedBefore = server.Relayed();
    ASSERT_TRUE(a.Send("anyone?", "UplB", 5000, &error)) << error;
    ASSERT_TRUE(EventuallyTrue([&] { return server.Relayed() == relayedBefore + 1; }))
        << "a dead node is reached through the server";

    // The server answers every keep-alive, so it stays alive until it falls silent.
    bool online = false;
    // The call is made for the flag alone; the returned text is dropped.
    AddressOf(a.client, &online);
    EXPECT_TRUE(online);
    server.SetSilent(true);
    ASSERT_TRUE(AdvanceUntil(
        clock,
        [&] {
            AddressOf(a.client, &online);
            return !online;
        },
        1000, 200));
    // With the partner dead and the server silent neither path is left, so the send itself fails
    // instead of losing the datagram unnoticed.
    EXPECT_FALSE(a.Send("anyone?", "UplB", 5000, &error));
    EXPECT_STREQ(error, "Destination not on-line");
}

TEST(VNodes, ARelayPacketThatWouldNotHoldItsWholePayloadIsRefused) {
    rttest::Watchdog watchdog(60, "VNodes too large");
    udptest::ScopedEthernet net;
    TestNameServer server;
    // Names this long leave the relay record no room for 1350 bytes of payload.
    const std::string longName = "Upl" + std::string(60, 'n'), otherName = "UplB" + std::string(27, 'b');
    Node a(server, longName.c_str()), b(server, otherName.c_str());
    ASSERT_TRUE(
        EventuallyTrue([&] { return server.IsRegistered(otherName) && AddressOf(a.client) == "127.0.0.1"; }));
    const char* error = nullptr;
    EXPECT_FALSE(a.Send(std::string(1350, 'x'), otherName.c_str(), 5000, &error));
    EXPECT_STREQ(error, "Send buffer too large");
    // The names are short enough here, so this refusal shows the separate limit on the payload:
    // 1351 is one byte over, and 1350 goes through below.
    EXPECT_FALSE(b.Send(std::string(1351, 'x'), otherName.c_str(), 5000, &error));
    EXPECT_STREQ(error, "Send buffer too large");
    ASSERT_TRUE(b.Send(std::string(1350, 'y'), otherName.c_str(), 5000, &error)) << error;
    auto got = b.inbox.Next();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->text, std::string(1350, 'y'));
    // Both refused sends were addressed to this inbox, so a shortened version of either would have
    // appeared in it.
    EXPECT_FALSE(b.inbox.Next(200)) << "nothing cut short went out";
}

// The threads of this process.
size_t ThreadCount() {
    // Linux keeps one directory entry per thread of the process under this path, so counting the
    // entries counts the threads.
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(VNodes, AnUnresolvableServerFailsEveryOpenAndKeepsNoSocket) {
    rttest::Watchdog watchdog(60, "VNodes resolve");
    udptest::ScopedEthernet net;
    RecordingMsgMgr records;
    UDPVNodeCliImpl client(new UDPVNodeMgrImpl("no-such-host.invalid", "UplA"));
    const char* error = nullptr;
    // The count is taken once the client exists but before the first open, so any difference
    // afterwards comes from the open itself.
    const size_t threadsBefore = ThreadCount();
    EXPECT_EQ(client.CreateVPort(0, 0, &error), nullptr);
    EXPECT_EQ(ThreadCount(), threadsBefore) << "the socket's receive thread went with the failed open";
    EXPECT_STREQ(error, "Err(can't resolve nameserver hostname) Creating VUDP Port(0)");
    EXPECT_FALSE(client.PairWith("UplB", &error));
    EXPECT_STREQ(error, "can't resolve nameserver hostname");
    int resolveLines = 0;
    for (const MsgRecord& r : records.Records()) {
        // Only lines that begin with this text count, not those that contain it further on.
        if (std::string(r.text).find("ResolveIPAddress Error(can't resolve nameserver hostname)") == 0)
            ++resolveLines;
    }
    // One line comes from CreateVPort and one from PairWith, so a failed lookup is not remembered
    // and the next open tries again.
    EXPECT_EQ(resolveLines, 2);
    // Port 0 means that the manager holds no socket. The cast is needed because SocketPort is
    // called on the concrete manager type.
    EXPECT_EQ(static_cast<UDPVNodeMgrImpl*>(client.Manager())->SocketPort(), 0);

    // The dummy client has no manager behind it: opening a port fails with its own message, and
    // the address text is still filled in, with zeros.
    UDPVNodeCliDmy dummy;
    EXPECT_EQ(dummy.CreateVPort(0, 0, &error), nullptr);
    EXPECT_STREQ(error, "UDPVNodeMgr Not Init");
    EXPECT_EQ(AddressOf(dummy), "0.0.0.0");
}

}  // namespace
