// The controller and cloud history transactions differ from the foundation's in one thing: the
// request body travels as record 3012. Everything else is the shared client, tested with it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/clients/OVTransactionClient.h"
#include "tests/support/shp/ShpTestPeer.h"
#include "tests/support/shp/TestTransactionCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Declares every reply enciphered, so the script below has to encipher the hello reply as well as
// the answer.
class Parent : public OVTransactionClientParent {
public:
    void OnError(const char*) override {}
    void OnClosed() override {}
    bool IsEncrypted(uint32_t) override { return true; }
};

TEST(OVTransactionClient, CarriesTheBodyAsRecord3012AfterTheHello) {
    ShpTestPeer peer([](const ShpPeerFrame& frame) {
        // The flag is fixed at true because this test sends its one request with encryption on,
        // and the hello is enciphered too.
        const TestTransaction t = DecodeTestTransaction(frame.payload, true);
        if (frame.type == 101) {
            // The last word is the session, 77, which the request must carry.
            const uint32_t record[4] = {101, 101, 4, 77};
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            return ShpPeerAnswer{{{ShpTestPeer::Frame(101, TestCipher(Bytes(bytes, bytes + 16))), -1}},
                                 false};
        }
        // Sends the request's body back under id 8, so the reply shows what the peer understood.
        return ShpPeerAnswer{{{ShpTestPeer::Frame(8, TestCipher(t.body)), -1}}, false};
    });
    ASSERT_TRUE(peer.Start());
    TestTransactionCodec codec;
    Parent parent;
    std::unique_ptr<OVTransactionClient> client(
        CreateOVTransactionClient(CreateSHPSocket("127.0.0.1", peer.Port()), &parent, &codec));
    // Longer than the header's 52 characters, so the cut is checked here for this client as well.
    client->SetName(std::string(70, 'c').c_str());
    const std::string body = "payload";
    BlobWrapper blob(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int32_t>(body.size()));
    Blob* reply = nullptr;
    ASSERT_EQ(client->Transact(9, &blob, &reply, 10000, 1), 8u);
    // Reading up to the first zero byte drops the padding left after deciphering.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->Data())), body);

    const std::vector<ShpPeerFrame> frames = peer.Frames();
    ASSERT_EQ(frames.size(), 2u);
    // Covers the hello as well as the request: the hello's body also travels under this client's
    // own record type.
    for (const ShpPeerFrame& frame : frames) {
        const TestTransaction t = DecodeTestTransaction(frame.payload, true);
        ASSERT_TRUE(t.ok) << t.error;
        EXPECT_EQ(t.bodyType, kOVTransactionBodyType);
        EXPECT_EQ(t.name, std::string(52, 'c'));
    }
    EXPECT_EQ(DecodeTestTransaction(frames[1].payload, true).session, 77u);
    EXPECT_EQ(DecodeTestTransaction(frames[1].payload, true).body, Bytes(body.begin(), body.end()));
}

}  // namespace
