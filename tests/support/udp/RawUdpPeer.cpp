/*
 * Wraps one IPv4 UDP socket, which the object closes when it goes. The two constructors differ in
 * where they bind; sending and receiving work the same after either. The sends don't look at the
 * result of sendto, so a datagram that failed to leave shows up as a missing one at the receiver.
 * Receive waits with poll before it reads, and Drain is built on it.
 */
#include "tests/support/udp/RawUdpPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace udptest {

namespace {
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}
}  // namespace

// Port 0 asks the system for a free port; getsockname then overwrites address with the real one,
// which port_ keeps.
RawUdpPeer::RawUdpPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test's UDP peer could not bind on 127.0.0.1");
    }
    const int bufferBytes = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    port_ = ntohs(address.sin_port);
}

RawUdpPeer::RawUdpPeer(uint16_t sharedPort) : port_(sharedPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(sharedPort);
    // SO_REUSEADDR has to be set before bind, since bind is where the system checks the port for
    // conflicts.
    if (fd_ < 0 || setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("the test's UDP peer could not bind on 0.0.0.0:" +
                                 std::to_string(sharedPort) + " (" + std::strerror(errno) +
                                 "): a socket bound there without SO_REUSEADDR holds the port; end the "
                                 "program that owns it (ss -uap names it)");
    }
}

RawUdpPeer::~RawUdpPeer() {
    if (fd_ >= 0) close(fd_);
}

void RawUdpPeer::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    SendTo(port, bytes.data(), bytes.size());
}

void RawUdpPeer::SendTo(uint16_t port, const void* data, size_t length) const {
    const sockaddr_in to = Loopback(port);
    sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void RawUdpPeer::SendTo(const std::string& host, uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in to = Loopback(port);
    // Takes dotted addresses alone: a name such as localhost throws, as nothing is looked up here.
    if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
        throw std::runtime_error("not an IPv4 address: " + host);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// None stands for a timeout, a wait cut short by a signal or a failed read; an empty datagram
// still comes back, with no bytes.
std::optional<Datagram> RawUdpPeer::Receive(uint32_t timeoutMs) const {
    pollfd waitFor{fd_, POLLIN, 0};
    if (poll(&waitFor, 1, static_cast<int>(timeoutMs)) != 1) return std::nullopt;
    Datagram datagram;
    // Larger than any UDP payload over IPv4, so nothing is cut off; the vector shrinks to the n
    // bytes read afterwards.
    datagram.bytes.resize(65536);
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = recvfrom(fd_, datagram.bytes.data(), datagram.bytes.size(), 0,
                               reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) return std::nullopt;
    datagram.bytes.resize(static_cast<size_t>(n));
    datagram.fromPort = ntohs(from.sin_port);
    char host[INET_ADDRSTRLEN] = {};
    datagram.fromHost = inet_ntop(AF_INET, &from.sin_addr, host, sizeof host) ? host : "";
    return datagram;
}

void RawUdpPeer::Drain() const {
    // A zero timeout makes Receive return at once when the queue is empty, which ends the loop.
    while (Receive(0)) {
    }
}

}  // namespace udptest
