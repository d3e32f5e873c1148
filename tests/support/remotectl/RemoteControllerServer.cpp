/*
 * Plays a network controller on the loopback address. The SHP peer hands each frame to Answer,
 * which deals with name and hello frames itself and passes the rest, decoded, to the test's
 * handler. A second thread runs ServeIdentity on the UDP socket until the destructor wakes it
 * through a pipe. The handler, the relay answer and the recorded requests and names are shared
 * under lock_, while switches and counters are atomics. Start has to succeed before Port or
 * Connections is of use.
 */
#include "tests/support/remotectl/RemoteControllerServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "cloud/clients/CloudIdClient.h"
#include "tests/support/shp/ProductTransaction.h"
#include "tests/support/shp/TestTransactionCodec.h"

namespace {

constexpr uint32_t kSession = 0x4242;
constexpr uint32_t kHelloId = 101;
constexpr uint32_t kNameFrame = 14102;
constexpr uint32_t kHistoryReply = 11149;

ShpPeerAnswer Send(uint32_t type, const std::vector<uint8_t>& payload) {
    return ShpPeerAnswer{{{ShpTestPeer::Frame(type, payload), -1}}, false};
}

// Returns -1 when the port cannot be bound, which Start takes as the sign to try another.
int BindUdp(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

RemoteControllerServer::RemoteControllerServer(Handler handler) : handler_(std::move(handler)) {}

RemoteControllerServer::~RemoteControllerServer() {
    // The identity thread polls without a time limit, so this byte is what ends it. The
    // descriptors are closed only after the join, since the thread reads them, and the peer goes
    // before the members its callback uses.
    if (wake_[1] >= 0) {
        const char byte = 1;
        (void)!write(wake_[1], &byte, 1);
    }
    if (identityThread_.joinable()) identityThread_.join();
    peer_.reset();
    for (int fd : {udp_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

bool RemoteControllerServer::Start() {
    if (pipe2(wake_, O_CLOEXEC) != 0) return false;
    // The identification answers on UDP at the SHP port's number; try again when that one is taken.
    for (int attempt = 0; attempt < 20 && udp_ < 0; ++attempt) {
        // A failed bind leaves udp_ at -1, so the next round makes a new peer and tries that one's
        // port.
        peer_ = std::make_unique<ShpTestPeer>([this](const ShpPeerFrame& frame) { return Answer(frame); });
        if (!peer_->Start()) return false;
        udp_ = BindUdp(peer_->Port());
    }
    if (udp_ < 0) return false;
    port_ = peer_->Port();
    identityThread_ = std::thread([this] { ServeIdentity(); });
    return true;
}

void RemoteControllerServer::SetHandler(Handler handler) {
    // A request already being answered keeps the handler it copied; the new one serves those that
    // follow.
    std::lock_guard<std::mutex> guard(lock_);
    handler_ = std::move(handler);
}

void RemoteControllerServer::SetRelayAnswer(uint32_t type, const std::vector<uint8_t>& payload) {
    std::lock_guard<std::mutex> guard(lock_);
    relay_ = true;
    relayType_ = type;
    relayPayload_ = payload;
}

std::vector<RemoteRequest> RemoteControllerServer::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    // Hands out a copy, so a test can look through it while more requests arrive.
    return requests_;
}

std::vector<std::string> RemoteControllerServer::ControllerNames() {
    std::lock_guard<std::mutex> guard(lock_);
    return names_;
}

int RemoteControllerServer::Connections() {
    std::set<int> seen;
    // Counts distinct connection numbers among the peer's frames: frames from 1, 1 and 2 give 2.
    for (const ShpPeerFrame& f : peer_->Frames()) seen.insert(f.connection);
    return static_cast<int>(seen.size());
}

ShpPeerAnswer RemoteControllerServer::Answer(const ShpPeerFrame& frame) {
    // The name is taken from the payload as it came, before any deciphering, and the frame does
    // not appear in Requests.
    if (frame.type == kNameFrame) {
        std::lock_guard<std::mutex> guard(lock_);
        names_.emplace_back(frame.payload.begin(), frame.payload.end());
        return Send(relayType_, relayPayload_);
    }
    if (frame.type == kHelloId) {
        ++hellos_;
        // A 16-byte record: type, version, a length of 4, and the session number as its content.
        const uint32_t record[4] = {kHelloId, kHelloId, 4, kSession};
        const auto* bytes = reinterpret_cast<const uint8_t*>(record);
        return Send(kHelloId, Cipher(std::vector<uint8_t>(bytes, bytes + sizeof record)));
    }
    RemoteRequest request;
    request.connection = frame.connection;
    request.id = frame.type;
    if (productCodec_) {
        ProductTransaction t;
        // Tries the payload as it came first, then deciphered. If neither decodes, the request is
        // still recorded and handed on, with an empty name and record.
        if (DecodeProductTransaction(frame.payload, &t) ||
            DecodeProductTransaction(ProductCipher(frame.payload, false), &t)) {
            request.name = t.name;
            request.record = t.record;
        }
    } else {
        const TestTransaction t = DecodeTestTransaction(frame.payload, true);
        request.name = t.name;
        request.record = t.body;
    }
    // The record ends where its header says; the cipher's zero padding is not part of it.
    if (request.record.size() >= 12) {
        uint32_t length = 0;
        std::memcpy(&length, request.record.data() + 8, 4);
        if (length + 12 <= request.record.size()) request.record.resize(length + 12);
    }
    // The handler is copied under the lock but called outside it, so it may block or call Requests
    // or SetHandler without a deadlock. The request is recorded first, so a test sees it even
    // while its answer is held back.
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(request);
        handler = handler_;
    }
    // Without a handler the default answer goes out: id 22101 with an empty payload.
    const RemoteAnswer answer = handler ? handler(request) : RemoteAnswer{};
    if (answer.silent) return ShpPeerAnswer{};
    const bool clear = answer.replyId == 1 || answer.replyId == kHistoryReply;
    return Send(answer.replyId, clear ? answer.payload : Cipher(answer.payload));
}

std::vector<uint8_t> RemoteControllerServer::Cipher(const std::vector<uint8_t>& payload) const {
    return productCodec_ ? ProductCipher(payload, true) : TestCipher(payload);
}

void RemoteControllerServer::ServeIdentity() {
    for (;;) {
        pollfd fds[2] = {{udp_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Anything on the pipe ends the thread, even when a datagram is waiting as well.
        if (poll(fds, 2, -1) < 0 || fds[1].revents) return;
        uint8_t request[512];
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            recvfrom(udp_, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        uint32_t id = 0;
        // Drops datagrams too short for an id, and also a failed receive, where n is -1.
        if (n < 4) continue;
        std::memcpy(&id, request, 4);
        if (id != kIdentifyRequest) continue;
        // Counted before the silent check, so Identifies also includes queries left unanswered.
        ++identifies_;
        if (identitySilent_) continue;
        // The id comes first, the name follows at offset 4 and the version fills the last 4 bytes;
        // what lies between stays zero.
        uint8_t reply[kIdentifyReplySize] = {};
        std::memcpy(reply, &id, 4);
        std::strcpy(reinterpret_cast<char*>(reply + 4), "RemoteNC");
        const uint32_t version = version_.load();
        std::memcpy(reply + kIdentifyReplySize - 4, &version, 4);
        sendto(udp_, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}
