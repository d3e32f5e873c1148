// Stray frames on a Modbus TCP gateway's connection: late, repeated, foreign-id and other-unit replies,
// and the answer to a request sent without a wait. Every request gets its own device's answer or a
// clear failure, never another request's answer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "device_access/GatewayNet.h"
#include "tests/device_access/StrayReplies.h"
#include "tests/support/modbustcp/ScriptedTcpPeer.h"

namespace {

using stray_replies::Bytes;
using stray_replies::Concat;
using stray_replies::kRead;
using stray_replies::kWrite;
using StrayCase = stray_replies::StrayCase<Bytes>;

// Each device answers a register read with its own address, so an answer names its device.
Bytes OwnAnswer(const Bytes& request) {
    if (request[7] == 0x06)
        return ScriptedTcpPeer::ReplyTo(request, Bytes(request.begin() + 7, request.end()));
    return ScriptedTcpPeer::ReplyTo(request, {0x03, 0x02, 0x00, request[6]});
}

class GatewayStrayReplies : public ::testing::TestWithParam<StrayCase> {};

TEST_P(GatewayStrayReplies, EveryRequestGetsItsOwnDevicesAnswer) {
    const StrayCase& c = GetParam();
    std::atomic<int> index{0};
    Bytes held;
    ScriptedTcpPeer peer([&](const Bytes& request) {
        const int i = index.fetch_add(1);
        if (i == 0) return ScriptedAnswer{c.disturb(request, &held)};
        Bytes answer = i == 1 ? Concat(held, OwnAnswer(request)) : OwnAnswer(request);
        return ScriptedAnswer{answer};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", peer.Port());
    stray_replies::ExpectEveryRequestGetsItsOwnAnswer(*net, c);
}

Bytes WithId(Bytes frame, uint16_t id) {
    frame[0] = static_cast<uint8_t>(id >> 8);
    frame[1] = static_cast<uint8_t>(id);
    return frame;
}

// The register value a read's answer carries (its last byte).
Bytes WithValue(Bytes frame, uint8_t value) {
    frame[frame.size() - 1] = value;
    return frame;
}

Bytes WithUnit(Bytes frame, uint8_t unit) {
    frame[6] = unit;
    frame[frame.size() - 1] = unit;
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    GatewayNet, GatewayStrayReplies,
    ::testing::Values(
        StrayCase{"Duplicated",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) { return Concat(OwnAnswer(r), OwnAnswer(r)); },
                  Bytes{0x03, 0x02, 0x00, 0x01},
                  kMBComplete},
        // The same unit with another transaction's id and value: only the id tells it.
        StrayCase{"WrongTransactionIdFirst",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) {
                      return Concat(WithValue(WithId(OwnAnswer(r), 0x4242), 0x42), OwnAnswer(r));
                  },
                  Bytes{0x03, 0x02, 0x00, 0x01},
                  kMBComplete},
        // A reply with the request's own id that does not answer it fails at once as a bad frame.
        StrayCase{"WrongUnitFirst",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) { return Concat(WithUnit(OwnAnswer(r), 2), OwnAnswer(r)); },
                  std::nullopt,
                  kMBBadFrame},
        // A gateway that put another reply under the request's id may have more out of step behind
        // it: here a frame with the next request's id and the next device, but a value nobody read.
        // The next request goes on a new connection, where it cannot meet that frame.
        StrayCase{"WrongUnitThenAFrameForTheNextRequest",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) {
                      const uint16_t nextId = static_cast<uint16_t>((r[0] << 8 | r[1]) + 1);
                      return Concat(WithUnit(OwnAnswer(r), 2),
                                    WithValue(WithId(WithUnit(OwnAnswer(r), 3), nextId), 0x42));
                  },
                  std::nullopt,
                  kMBBadFrame},
        StrayCase{"WrongFunctionFirst",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) {
                      return Concat(ScriptedTcpPeer::ReplyTo(r, {0x04, 0x02, 0x00, 0x09}), OwnAnswer(r));
                  },
                  std::nullopt,
                  kMBBadFrame},
        StrayCase{"WrongByteCountFirst",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes*) {
                      return Concat(ScriptedTcpPeer::ReplyTo(r, {0x03, 0x04, 0x00, 0x09, 0x00, 0x09}),
                                    OwnAnswer(r));
                  },
                  std::nullopt,
                  kMBBadFrame},
        StrayCase{"UnansweredWriteBeforeRead",
                  {3, kWrite, 0},
                  [](const Bytes& r, Bytes*) { return OwnAnswer(r); },
                  std::nullopt,
                  kMBComplete},
        StrayCase{"UnansweredWriteAnsweredLate",
                  {1, kWrite, 0},
                  [](const Bytes& r, Bytes* held) {
                      *held = OwnAnswer(r);
                      return Bytes{};
                  },
                  std::nullopt,
                  kMBComplete},
        StrayCase{"GatewayExceptionThenLateReply",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes* held) {
                      *held = WithUnit(OwnAnswer(r), 1);
                      return ScriptedTcpPeer::ReplyTo(r, {0x83, 0x0B});
                  },
                  Bytes{0x83, 0x0B},
                  kMBComplete},
        StrayCase{"LateReplyAfterTheTimeOut",
                  {1, kRead, 1},
                  [](const Bytes& r, Bytes* held) {
                      *held = OwnAnswer(r);
                      return Bytes{};
                  },
                  std::nullopt,
                  kMBTimeout}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return std::string(info.param.name); });

TEST(GatewayNet, CountsTheFramesItDrops) {
    ScriptedTcpPeer peer([](const Bytes& r) { return ScriptedAnswer{Concat(OwnAnswer(r), OwnAnswer(r))}; });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<GatewayNet> net(CreateGatewayNet());
    net->Configure("127.0.0.1", peer.Port());
    for (uint8_t address : {1, 2, 3}) {
        std::unique_ptr<MBResult> reply(net->Transact(address, kRead.data(), 5, 1, 100));
        ASSERT_EQ(reply->Status(), kMBComplete) << reply->ErrorText();
        EXPECT_EQ(reply->Pdu()[3], address);
    }
    EXPECT_EQ(net->DroppedFrames(), 2u) << "the repeats of the first two replies; the third is still unread";
}

}  // namespace
