/*
 * Serves all clients from one thread: it polls the wake pipe, the listener and the clients,
 * appends what arrives to the client's buffer and lets the front end's Consume cut frames from it.
 * Replies go back through Send on the same thread, so the client list and its buffers need no
 * lock. A connection ends by setting its descriptor to -1, and the loop removes it once the round
 * is over.
 */
#include "fieldsim/TcpSimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace fieldsim {
namespace {

constexpr size_t kMaxClients = 16;
// How long a reply waits for room on a connection whose client does not read before the
// connection is dropped.
constexpr int kSendStallMs = 1000;

}  // namespace

TcpSimServer::~TcpSimServer() {
    // The thread must have ended before the descriptors it polls are closed.
    Stop();
    for (Client& client : clients_) {
        if (client.fd >= 0) close(client.fd);
    }
    if (listener_ >= 0) close(listener_);
}

bool TcpSimServer::Start(uint16_t port, std::string* error) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || !wake_.Ok()) {
        *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    int on = 1;
    // Lets the simulator take a fixed port again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 8) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the listener and the port are set. It cannot start in the constructor,
    // because Run calls Consume, which the derived class supplies.
    thread_ = std::thread([this] { Run(); });
    return true;
}

void TcpSimServer::Run() {
    while (!wake_.Stopping()) {
        // Entries 0 and 1 are fixed and the clients follow from 2. The list is built anew each
        // round, so a client just accepted is polled from the next round on.
        std::vector<pollfd> fds = {{wake_.ReadFd(), POLLIN, 0}, {listener_, POLLIN, 0}};
        for (Client& client : clients_) fds.push_back({client.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) wake_.Drain();
        if (fds[1].revents & POLLIN) Accept();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            // Found by descriptor, not by position or pointer, because Accept may have grown the
            // vector and moved its elements. Accept runs before the reads, so a descriptor closed
            // in this round cannot already belong to a new client.
            auto it = std::find_if(clients_.begin(), clients_.end(),
                                   [fd = fds[i].fd](const Client& c) { return c.fd == fd; });
            if (it != clients_.end()) ReadClient(*it);
        }
        std::erase_if(clients_, [](const Client& client) { return client.fd < 0; });
    }
}

void TcpSimServer::Accept() {
    // Send relies on the client socket being non-blocking: a full socket must give EAGAIN, not
    // hold the thread.
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (clients_.size() >= kMaxClients) {
        close(fd);
        return;
    }
    Client client;
    client.fd = fd;
    clients_.push_back(std::move(client));
}

void TcpSimServer::ReadClient(Client& client) {
    uint8_t buffer[1024];
    ssize_t n = recv(client.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero bytes mean that the peer has closed. That, a receive error and a refusal by Consume all
    // end in the same close below.
    if (n > 0) {
        client.buffer.insert(client.buffer.end(), buffer, buffer + n);
        if (Consume(client)) return;
    }
    close(client.fd);
    client.fd = -1;
}

bool TcpSimServer::Send(int fd, const std::vector<uint8_t>& bytes, const std::string& note) {
    // One deadline covers the whole reply, however many pieces it goes out in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSendStallMs);
    const int64_t startMicros = core_.Micros();  // as the bytes start out, as on the serial line
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL a peer that has gone would raise SIGPIPE, which ends the process by
        // default; this way it is an ordinary error.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if ((n < 0 && errno != EAGAIN) || left <= 0 || wake_.Stopping()) {
            core_.Record(TranscriptEntry::kNote, nullptr, 0,
                         "the client does not take the reply: connection closed");
            return false;
        }
        // The wake pipe is watched too, so that a stop does not have to wait for the deadline.
        // Draining it loses nothing, since the stop flag stays set.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wake_.ReadFd(), POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) > 0 && (fds[1].revents & POLLIN)) wake_.Drain();
    }
    // Recorded only when every byte has gone out, but with the time at which sending began.
    core_.Record(TranscriptEntry::kSent, bytes.data(), bytes.size(), note, startMicros);
    return true;
}

bool TcpSimServer::SendHeld(Client& client) {
    if (client.held.empty()) return true;
    // Moved out before the send, so that a failed send does not leave the reply to go out again.
    const std::vector<uint8_t> late = std::move(client.held);
    client.held.clear();
    return Send(client.fd, late, "fault: the late reply of the request before");
}

bool TcpSimServer::SendReply(Client& client, FaultKind fault, const std::vector<uint8_t>& reply,
                             const std::vector<uint8_t>& first, const std::string& note) {
    switch (fault) {
        case FaultKind::kLate:
            // This replaces a reply already held, so a front end must call SendHeld before it
            // handles the next request.
            client.held = reply;
            core_.Record(TranscriptEntry::kNote, nullptr, 0,
                         "fault: late, the reply waits for the next request");
            return true;
        case FaultKind::kDuplicate:
            return Send(client.fd, reply, "fault: twice, first") &&
                   Send(client.fd, reply, "fault: twice, again");
        case FaultKind::kExceptionThenLate:
            client.held = reply;
            return Send(client.fd, first,
                        "fault: the gateway answers for the device, whose reply comes late");
        default:
            return Send(client.fd, reply, note);
    }
}

}  // namespace fieldsim
