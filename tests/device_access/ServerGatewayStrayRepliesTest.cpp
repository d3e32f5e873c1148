// Stray frames on a server gateway's connection: the answer to a request sent without a wait, a late,
// repeated or other-device reply. Every request gets its own device's answer or a clear failure,
// never another request's answer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "device_access/ServerGatewayNet.h"
#include "tests/device_access/StrayReplies.h"
#include "tests/support/shp/ShpTestPeer.h"

namespace {

using stray_replies::Bytes;
using stray_replies::Concat;
using stray_replies::kRead;
using stray_replies::kWrite;
using StrayCase = stray_replies::StrayCase<ShpPeerFrame>;

// The request frame's payload: u32 network, u8 address, PDU. A device answers a read with its own
// address and a write with the request's echo, so an answer names its device and its request.
Bytes OwnAnswer(const ShpPeerFrame& request) {
    const uint8_t address = request.payload.at(4);
    if (request.payload.at(5) == 0x06) {
        Bytes echo(request.payload.begin() + 4, request.payload.end());
        return ShpTestPeer::Frame(kSgwReply, echo);
    }
    return ShpTestPeer::Frame(kSgwReply, {address, 0x03, 0x02, 0x00, address});
}

class ServerGatewayStrayReplies : public ::testing::TestWithParam<StrayCase> {};

TEST_P(ServerGatewayStrayReplies, EveryRequestGetsItsOwnDevicesAnswer) {
    const StrayCase& c = GetParam();
    std::atomic<int> index{0};
    Bytes held;
    ShpTestPeer peer([&](const ShpPeerFrame& frame) {
        if (frame.type == kSgwSaltRequest)
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
        if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
        const int i = index.fetch_add(1);
        if (i == 0) return ShpPeerAnswer{{{c.disturb(frame, &held)}}};
        return ShpPeerAnswer{{{i == 1 ? Concat(held, OwnAnswer(frame)) : OwnAnswer(frame)}}};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
    stray_replies::ExpectEveryRequestGetsItsOwnAnswer(*net, c);
}

INSTANTIATE_TEST_SUITE_P(
    ServerGatewayNet, ServerGatewayStrayReplies,
    ::testing::Values(
        StrayCase{"UnansweredWriteBeforeReadOfTheSameDevice",
                  {3, kWrite, 0},
                  [](const ShpPeerFrame& r, Bytes*) { return OwnAnswer(r); },
                  Bytes{},
                  kMBComplete},
        StrayCase{"UnansweredWriteToASilentDevice",
                  {5, kWrite, 0},
                  [](const ShpPeerFrame&, Bytes*) {
                      return ShpTestPeer::TextFrame(kSgwDeviceTimeout, "Device 5 did not answer");
                  },
                  Bytes{},
                  kMBComplete},
        StrayCase{"UnansweredWriteAnsweredLate",
                  {3, kWrite, 0},
                  [](const ShpPeerFrame& r, Bytes* held) {
                      *held = OwnAnswer(r);
                      return Bytes{};
                  },
                  Bytes{},
                  kMBComplete},
        StrayCase{
            "OtherDeviceFirst",
            {1, kRead, 1},
            [](const ShpPeerFrame& r, Bytes*) {
                return Concat(ShpTestPeer::Frame(kSgwReply, {0x02, 0x03, 0x02, 0x00, 0x02}), OwnAnswer(r));
            },
            Bytes{0x03, 0x02, 0x00, 0x01},
            kMBComplete},
        StrayCase{"DuplicatedReply",
                  {1, kRead, 1},
                  [](const ShpPeerFrame& r, Bytes*) { return Concat(OwnAnswer(r), OwnAnswer(r)); },
                  Bytes{0x03, 0x02, 0x00, 0x01},
                  kMBComplete},
        StrayCase{"DuplicatedWriteReplyBeforeAReadOfTheSameDevice",
                  {3, kWrite, 1},
                  [](const ShpPeerFrame& r, Bytes*) { return Concat(OwnAnswer(r), OwnAnswer(r)); },
                  kWrite,
                  kMBComplete},
        StrayCase{"LateReplyAfterTheTimeOut",
                  {1, kRead, 1},
                  [](const ShpPeerFrame& r, Bytes* held) {
                      *held = OwnAnswer(r);
                      return Bytes{};
                  },
                  std::nullopt,
                  kMBError}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

TEST(ServerGatewayNet, ASaltTooShortToProtectThePasswordIsRefused) {
    for (const char* salt : {"", "1234567"}) {
        ShpTestPeer peer([salt](const ShpPeerFrame& frame) {
            if (frame.type == kSgwSaltRequest)
                return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, salt)}}};
            return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
        });
        ASSERT_TRUE(peer.Start());
        std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
        net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
        std::unique_ptr<MBResult> refused(net->Transact(1, kRead.data(), 5, 1, 0));
        EXPECT_EQ(refused->Status(), kMBNotSent);
        EXPECT_NE(std::string(refused->ErrorText())
                      .find("salt has " + std::to_string(strlen(salt)) + " characters"),
                  std::string::npos)
            << refused->ErrorText();
        EXPECT_EQ(peer.Types(), (std::vector<uint32_t>{kSgwSaltRequest})) << "no digest went out";
    }
}

}  // namespace
