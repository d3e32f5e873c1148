// The identity query against a raw UDP peer on loopback that answers with the bytes a test gives.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/udp/RawUdpPeer.h"
#include "tests/support/udp/ScopedEthernet.h"
#include "tools/portable/UdpIdClient.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The request id fills the first four bytes, the name with its terminator starts at offset 4, and
// the version is written relative to the end. At 264 bytes the version sits at offset 260, at 263
// bytes at 259. The size must leave room for all three, since nothing here checks it.
Bytes IdentityReply(size_t size, const char* app, uint32_t version) {
    Bytes reply(size, 0);
    const uint32_t id = kIdentifyRequest;
    std::memcpy(reply.data(), &id, 4);
    std::memcpy(reply.data() + 4, app, std::strlen(app) + 1);
    std::memcpy(reply.data() + size - 4, &version, 4);
    return reply;
}

struct Outcome {
    bool ok;
    uint32_t version;
    std::string err;
    Bytes asked;
};

// One query; the peer answers its first datagram with `reply` (nothing when empty).
Outcome Query(const Bytes& reply, const char* expectedApp) {
    // The interface has to be in place before CreateUdpSocket runs below, which returns null
    // without one.
    udptest::ScopedEthernet ethernet;
    udptest::RawUdpPeer peer;
    Bytes asked;
    std::thread answer([&] {
        const auto request = peer.Receive(5000);
        // With no request, `asked` stays empty, and the caller's comparison with the four request
        // bytes fails.
        if (!request) return;
        asked = request->bytes;
        if (!reply.empty()) peer.SendTo(request->fromPort, reply);
    });
    uint32_t version = 0;
    const char* err = "";
    const bool ok = QueryIdServer("127.0.0.1", peer.Port(), &version, &err, expectedApp, CreateUdpSocket(0));
    // The thread writes `asked` by reference, so it must have ended before the outcome is built
    // from that vector.
    answer.join();
    return {ok, version, ok ? "" : err, asked};
}

TEST(UdpIdClient, AnswersAreCheckedForSizeAndApplication) {
    const struct {
        const char* what;
        Bytes reply;
        const char* expectedApp;
        bool ok;
        const char* err;
    } cases[] = {
        {"a whole answer", IdentityReply(264, "CloudHist", 103), nullptr, true, ""},
        {"the expected application", IdentityReply(264, "CloudHist", 103), "CloudHist", true, ""},
        {"another application", IdentityReply(264, "Weather", 103), "CloudHist", false, "wrong appname"},
        {"one byte short", IdentityReply(263, "CloudHist", 103), nullptr, false, "Server error"},
        {"one byte over", IdentityReply(265, "CloudHist", 103), nullptr, false, "Server error"},
        {"no answer", Bytes{}, nullptr, false, "Server not responding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = Query(c.reply, c.expectedApp);
        // 1001 is 0x3E9, which is E9 03 00 00 with the low byte first.
        EXPECT_EQ(outcome.asked, (Bytes{0xE9, 0x03, 0, 0})) << "the request is u32 1001";
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(outcome.err, c.err);
        if (c.ok) {
            EXPECT_EQ(outcome.version, 103u);
        }
    }
}

}  // namespace
