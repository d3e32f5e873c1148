// Stray frames on a server gateway's connection: the answer to a request sent without a wait, a late,
// repeated or other-device reply. Every request gets its own device's answer or a clear failure,
// never another request's answer.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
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
    ShpTestPeer peer([&](const ShpPeerFrame& frame) {
        if (auto login = AcceptLogin(frame)) return *login;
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

// A reply that came twice names the same device and function as the next request's answer: only
// dropping what arrived before the next request went out keeps it from being read as that answer.
// The device answers a read with the register it names and a write with its echo, so every answer
// shows which request it belongs to.
Bytes RegisterAnswer(const ShpPeerFrame& request) {
    if (request.payload.at(5) == 0x06) return OwnAnswer(request);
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
        const Bytes expected = pdu[0] == 0x06 ? pdu : Bytes{0x03, 0x02, 0x00, pdu[2]};
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), expected)
            << "request " << i << " was handed another request's answer";
    }
    // A repeat cut short leaves the stream out of step: the next request goes on a new connection.
    EXPECT_EQ(net->DroppedFrames(), c.repeatCut > 0 ? 0u : 1u);
    EXPECT_EQ(peer.Frames().back().connection, c.repeatCut > 0 ? 1 : 0);
}

const std::vector<Bytes> kRegisterReads = {
    {0x03, 0x00, 0x07, 0x00, 0x01}, {0x03, 0x00, 0x08, 0x00, 0x01}, {0x03, 0x00, 0x09, 0x00, 0x01}};
const std::vector<Bytes> kPageWrites = {{0x06, 0x00, 0x00, 0x00, 0x10},
                                        {0x06, 0x00, 0x01, 0x00, 0x11},
                                        {0x06, 0x00, 0x02, 0x00, 0x12},
                                        {0x06, 0x00, 0x03, 0x00, 0x13}};

INSTANTIATE_TEST_SUITE_P(
    ServerGatewayNet, ServerGatewayRepeatedReply,
    ::testing::Values(RepeatCase{"ReadOfRegister7", kRegisterReads, false, 0},
                      RepeatCase{"ReadOfRegister7InPieces", kRegisterReads, false, 14},
                      RepeatCase{"FirstPageOfAnUploadWhoseLastPageIsRefused", kPageWrites, true, 0}),
    [](const ::testing::TestParamInfo<RepeatCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A gateway written apart from the project's own test peers, on a plain socket: it logs everyone in,
// answers each read with the register it names, and sends its answer to the first request twice, in
// two writes. Only after both writes does it tell the test, which sends the next request then.
class RepeatingGateway {
public:
    RepeatingGateway() {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~RepeatingGateway() {
        shutdown(listener_, SHUT_RDWR);
        if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        if (connection_ >= 0) close(connection_);
    }
    int Port() const { return port_; }
    // Waits until both copies of the first answer are written.
    bool RepeatWritten() {
        return repeated_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }

private:
    static Bytes Frame(uint32_t type, const Bytes& payload) {
        Bytes frame(12);
        const uint32_t header[3] = {0x62A0B300, type, static_cast<uint32_t>(payload.size())};
        for (int i = 0; i < 12; ++i) frame[i] = static_cast<uint8_t>(header[i / 4] >> (8 * (i % 4)));
        frame.insert(frame.end(), payload.begin(), payload.end());
        return frame;
    }
    bool ReadAll(uint8_t* into, size_t size) {
        for (size_t got = 0; got < size;) {
            const ssize_t n = read(connection_, into + got, size - got);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        return true;
    }
    bool WriteAll(const Bytes& bytes) {
        return write(connection_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    void Serve() {
        connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection_ < 0) return;
        // Each write leaves at once: the repeat is in the client's socket when the test is told.
        const int noDelay = 1;
        setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        for (int requests = 0;;) {
            uint8_t header[12];
            if (!ReadAll(header, sizeof header)) return;
            const uint32_t type = header[4] | header[5] << 8 | header[6] << 16 | uint32_t{header[7]} << 24;
            Bytes payload(header[8] | header[9] << 8);
            if (!ReadAll(payload.data(), payload.size())) return;
            if (type == kSgwSaltRequest) {
                WriteAll(Frame(kSgwSalt, {'0', '1', '2', '3', 'a', 'b', 'c', 'd', 0}));
            } else if (type == kSgwLogin) {
                WriteAll(Frame(kSgwLoginAccepted, {}));
            } else if (payload.size() >= 9) {
                // {u32 network, u8 address, 03, u16 register, u16 count}: the register's low byte is its
                // value.
                const Bytes answer = Frame(kSgwReply, {payload[4], 0x03, 0x02, 0x00, payload[7]});
                WriteAll(answer);
                if (requests++ == 0) {
                    WriteAll(answer);
                    repeated_.set_value();
                }
            }
        }
    }

    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
    std::promise<void> repeated_;
    std::thread thread_;
};

// The repeat is in the connection before the next request is written: it is dropped, down to what the
// socket holds, and every read gets its own register.
TEST(ServerGatewayRepeatInASecondWrite, IsDroppedBeforeTheNextRequest) {
    RepeatingGateway gateway;
    std::unique_ptr<ServerGatewayNet> net(CreateServerGatewayNet());
    net->Configure("127.0.0.1", gateway.Port(), "admin", "secret", 1);
    for (uint8_t reg : {7, 8, 9, 10}) {
        const uint8_t read[] = {0x03, 0x00, reg, 0x00, 0x01};
        std::unique_ptr<MBResult> result(net->Transact(1, read, sizeof read, 1, 0));
        ASSERT_EQ(result->Status(), kMBComplete) << result->ErrorText();
        EXPECT_EQ(Bytes(result->Pdu(), result->Pdu() + result->PduLength()), (Bytes{0x03, 0x02, 0x00, reg}))
            << "register " << int(reg) << " read another request's answer";
        if (reg == 7) {
            ASSERT_TRUE(gateway.RepeatWritten());
        }
    }
    EXPECT_EQ(net->DroppedFrames(), 1u);
}

}  // namespace
