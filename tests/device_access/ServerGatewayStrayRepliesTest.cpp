// Stray frames on a server gateway's connection: the answer to a request sent without a wait, a late,
// repeated or other-device reply. Every request gets its own device's answer or a clear failure,
// never another request's answer.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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

// The gateway's side of a login it accepts: its salt, then the acceptance; nothing for other frames.
std::optional<ShpPeerAnswer> AcceptLogin(const ShpPeerFrame& frame) {
    if (frame.type == kSgwSaltRequest) return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwSalt, "0123abcd")}}};
    if (frame.type == kSgwLogin) return ShpPeerAnswer{{{ShpTestPeer::Frame(kSgwLoginAccepted, {})}}};
    return std::nullopt;
}

class ServerGatewayStrayReplies : public ::testing::TestWithParam<StrayCase> {};

TEST_P(ServerGatewayStrayReplies, EveryRequestGetsItsOwnDevicesAnswer) {
    const StrayCase& c = GetParam();
    std::atomic<int> index{0};
    Bytes held;
    int firstConnection = -1;
    ShpTestPeer peer([&](const ShpPeerFrame& frame) {
        if (auto login = AcceptLogin(frame)) return *login;
        const int i = index.fetch_add(1);
        if (i == 0) {
            firstConnection = frame.connection;
            return ShpPeerAnswer{{{c.disturb(frame, &held)}}};
        }
        // What is held belongs to the first request's connection: a late reply never moves to another.
        const bool late = i == 1 && frame.connection == firstConnection;
        return ShpPeerAnswer{{{late ? Concat(held, OwnAnswer(frame)) : OwnAnswer(frame)}}};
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
            std::nullopt,
            kMBBadFrame},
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

// A reply that came twice names the same device and function as the next request's answer: only
// dropping what arrived before the next request went out keeps it from being read as that answer.
// The device answers a read with the register it names and a write with its echo, so every answer
// shows which request it belongs to.
Bytes RegisterAnswer(const ShpPeerFrame& request) {
    if (request.payload.at(5) == 0x06) return OwnAnswer(request);
    if (request.payload.at(5) == 0x46)
        return ShpTestPeer::Frame(kSgwReply, {request.payload.at(4), 0x46, 'A'});
    return ShpTestPeer::Frame(kSgwReply, {request.payload.at(4), 0x03, 0x02, 0x00, request.payload.at(7)});
}

struct RepeatCase {
    const char* name;
    std::vector<Bytes> requests;
    bool lastRefused;  // the device refuses the last request (an upload's last page)
    size_t repeatCut;  // the repeat's first bytes (0: all) come at once, the rest with the next answer
};
void PrintTo(const RepeatCase& c, std::ostream* out) {
    *out << c.name;
}

class ServerGatewayRepeatedReply : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(ServerGatewayRepeatedReply, IsNeverTakenForTheNextRequestsAnswer) {
    const RepeatCase& c = GetParam();
    std::atomic<size_t> index{0};
    Bytes rest;
    ShpTestPeer peer([&](const ShpPeerFrame& frame) {
        if (auto login = AcceptLogin(frame)) return *login;
        const size_t i = index.fetch_add(1);
        if (i == 0) {
            Bytes repeat = RegisterAnswer(frame);
            if (c.repeatCut > 0) {
                rest.assign(repeat.begin() + static_cast<std::ptrdiff_t>(c.repeatCut), repeat.end());
                repeat.resize(c.repeatCut);
            }
            return ShpPeerAnswer{{{Concat(RegisterAnswer(frame), repeat)}}};
        }
        if (i == 1 && !rest.empty()) return ShpPeerAnswer{{{rest, 0}, {RegisterAnswer(frame), -1}}};
        if (c.lastRefused && i + 1 == c.requests.size())
            return ShpPeerAnswer{{{ShpTestPeer::TextFrame(kSgwDeviceError, "page refused")}}};
        return ShpPeerAnswer{{{RegisterAnswer(frame)}}};
    });
    ASSERT_TRUE(peer.Start());
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", peer.Port(), "admin", "secret", 1);
    for (size_t i = 0; i < c.requests.size(); ++i) {
        const Bytes& pdu = c.requests[i];
        std::unique_ptr<MBResult> result(
            net->Transact(1, pdu.data(), static_cast<int32_t>(pdu.size()), 1, 0));
        if (c.lastRefused && i + 1 == c.requests.size()) {
            EXPECT_EQ(result->Status(), kMBError) << "the refused last request was reported done";
            continue;
        }
        ASSERT_EQ(result->Status(), kMBComplete) << i << ": " << result->ErrorText();
        const Bytes expected = pdu[0] == 0x46   ? Bytes{0x46, 'A'}
                               : pdu[0] == 0x06 ? pdu
                                                : Bytes{0x03, 0x02, 0x00, pdu[2]};
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), expected)
            << "request " << i << " was handed another request's answer";
    }
    // The repeat, whole or cut short, puts the next request on a new connection; the last page of a
    // program goes on one of its own.
    EXPECT_EQ(net->DroppedFrames(), c.repeatCut > 0 ? 0u : 1u);
    EXPECT_EQ(peer.Frames().back().connection, c.lastRefused ? 2 : 1);
}

const std::vector<Bytes> kRegisterReads = {
    {0x03, 0x00, 0x07, 0x00, 0x01}, {0x03, 0x00, 0x08, 0x00, 0x01}, {0x03, 0x00, 0x09, 0x00, 0x01}};
// Pages 0 to 3 of a four-page program, one byte each.
const std::vector<Bytes> kPageWrites = {
    {0x46, 6, 0, 4, 1, 0x10}, {0x46, 6, 1, 4, 1, 0x11}, {0x46, 6, 2, 4, 1, 0x12}, {0x46, 6, 3, 4, 1, 0x13}};

INSTANTIATE_TEST_SUITE_P(
    ServerGatewayNet, ServerGatewayRepeatedReply,
    ::testing::Values(RepeatCase{"ReadOfRegister7", kRegisterReads, false, 0},
                      RepeatCase{"ReadOfRegister7InPieces", kRegisterReads, false, 14},
                      RepeatCase{"FirstPageOfAnUploadWhoseLastPageIsRefused", kPageWrites, true, 0}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

}  // namespace
