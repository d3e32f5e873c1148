/*
 * Runs a forwarding loop on one thread that polls a wake-up pipe, the listening socket and one
 * upstream socket per client. Run keeps the address maps and the waiting datagrams as locals, so
 * they need no lock; the fault counters are atomic because other threads may read them. A client's
 * datagram passes the drop, duplicate, delay and swap checks in that order, while an answer skips
 * them. The destructor stops the loop through the pipe.
 */
#include "tests/support/udp/LossyUdpProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace udptest {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The zero port in the address lets the system choose a free one, and getsockname reads back
// which. The caller owns the returned descriptor.
int BindLoopback(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test's UDP proxy could not bind on 127.0.0.1");
    }
    const int bufferBytes = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    if (port) *port = ntohs(address.sin_port);
    return fd;
}

// A datagram with its route: fd decides which source address the receiver sees. The due time
// matters just for entries in the delayed list.
struct Pending {
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
    SteadyTime due;
};

void SendPending(const Pending& p) {
    sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&p.to), sizeof p.to);
}

// Zero switches a fault off and also keeps the modulo from dividing by zero. With every = 3,
// counts 3, 6 and 9 match.
bool Every(uint32_t every, uint32_t count) {
    return every != 0 && count % every == 0;
}

}  // namespace

LossyUdpProxy::LossyUdpProxy(uint16_t targetPort, ProxyFaults faults)
    : targetPort_(targetPort), faults_(faults) {
    listenFd_ = BindLoopback(&port_);
    if (pipe2(wakeFd_, O_CLOEXEC) != 0) throw std::runtime_error("the test's UDP proxy has no wake-up pipe");
    thread_ = std::thread([this] { Run(); });
}

LossyUdpProxy::~LossyUdpProxy() {
    // The byte wakes poll at once; the descriptors are closed after the join because Run uses them
    // until it returns.
    const char stop = 1;
    (void)!write(wakeFd_[1], &stop, 1);
    thread_.join();
    close(listenFd_);
    close(wakeFd_[0]);
    close(wakeFd_[1]);
}

void LossyUdpProxy::Run() {
    std::map<std::pair<uint32_t, uint16_t>, int> upstreamOf;  // client address -> own socket
    std::map<int, sockaddr_in> clientOf;
    std::vector<Pending> delayed;
    std::optional<Pending> heldForSwap;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(targetPort_);
    uint32_t count = 0;
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        std::vector<pollfd> fds{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto& [fd, client] : clientOf) fds.push_back({fd, POLLIN, 0});
        int timeoutMs = heldForSwap ? 5 : 50;
        // Delayed datagrams need a round every 2 ms or so to leave near their due time; a held
        // swap alone waits 5 ms for a partner.
        const int ready = poll(fds.data(), fds.size(), delayed.empty() ? timeoutMs : 2);
        const SteadyTime now = std::chrono::steady_clock::now();
        for (auto it = delayed.begin(); it != delayed.end();) {
            if (it->due <= now) {
                SendPending(*it);
                it = delayed.erase(it);
            } else {
                ++it;
            }
        }
        // A quiet round means no partner came, so the held datagram goes out alone instead of
        // staying stuck.
        if (ready == 0 && heldForSwap) {
            SendPending(*heldForSwap);
            heldForSwap.reset();
        }
        if (ready <= 0) continue;
        if (fds[0].revents) {
            for (const auto& [fd, client] : clientOf) close(fd);
            return;
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 0) continue;
            Pending p{-1, target, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), now};
            if (fds[i].fd != listenFd_) {
                // An answer from the target goes back unspoiled to the client behind this socket.
                p.fd = listenFd_;
                p.to = clientOf[fds[i].fd];
                SendPending(p);
                continue;
            }
            const auto key = std::make_pair(from.sin_addr.s_addr, from.sin_port);
            auto found = upstreamOf.find(key);
            if (found == upstreamOf.end()) {
                const int fd = BindLoopback(nullptr);
                found = upstreamOf.emplace(key, fd).first;
                clientOf[fd] = from;
            }
            p.fd = found->second;
            ++count;
            if (Every(faults_.dropEvery, count)) {
                ++dropped_;
                continue;
            }
            // The copy leaves now and the original runs on through the checks: with duplicateEvery
            // = 2 and delayEvery = 4, the fourth datagram goes out once immediately and once after
            // delayMs.
            if (Every(faults_.duplicateEvery, count)) {
                ++duplicated_;
                SendPending(p);
            }
            if (Every(faults_.delayEvery, count)) {
                ++delayed_;
                p.due = now + std::chrono::milliseconds(faults_.delayMs);
                delayed.push_back(std::move(p));
                continue;
            }
            // There is one slot for a held datagram, so with swapEvery = 1 datagrams 1 to 4 leave
            // as 2, 1, 4, 3.
            if (!heldForSwap && Every(faults_.swapEvery, count)) {
                ++swapped_;
                heldForSwap = std::move(p);
                continue;
            }
            SendPending(p);
            if (heldForSwap) {
                SendPending(*heldForSwap);
                heldForSwap.reset();
            }
        }
    }
}

}  // namespace udptest
