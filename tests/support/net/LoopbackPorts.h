#pragma once
// Loopback ports for tests of a connect: one that refuses (bound, nothing listens), and one that
// accepts only when told. The latter listens with a queue of one place and keeps that place taken by
// a connection of its own: the kernel then drops every SYN that comes, and a client's connect waits
// as it does for a service slow to accept or for an address that drops SYNs, until its time-out.
// With them, the few lines that serve an HTTP request by hand on a connection the test accepted.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

// A socket bound to a loopback port of the system's choice; listening with `backlog` when given.
struct BoundSocket {
    explicit BoundSocket(int backlog = -1) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (backlog >= 0) listen(fd, backlog);
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~BoundSocket() { close(fd); }
    BoundSocket(const BoundSocket&) = delete;
    BoundSocket& operator=(const BoundSocket&) = delete;
    int fd;
    uint16_t port;
};

class HeldListener {
public:
    HeldListener() : listener_(0) {}
    ~HeldListener() {
        for (int fd : own_) close(fd);
    }
    HeldListener(const HeldListener&) = delete;
    HeldListener& operator=(const HeldListener&) = delete;

    uint16_t Port() const { return listener_.port; }
    // Takes the one place of the queue with a connection of the test's own: from now on every
    // connect to the port waits unanswered. Call it with the queue empty (before any client came, or
    // after Accept took the client's connection).
    void Hold() {
        // Not blocking: on a queue already full it would wait as the clients do.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(Port());
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        own_.push_back(fd);
    }
    // The connection that waited longest in the queue (the test's own first), or -1 when none came
    // within `waitMs`. The caller closes it.
    int Accept(int waitMs) {
        pollfd ready = {listener_.fd, POLLIN, 0};
        if (poll(&ready, 1, waitMs) != 1) return -1;
        return accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // Takes every connection in the queue now, the test's own included, and closes it: how many.
    int TakeWaiting() {
        int count = 0;
        for (int fd; (fd = Accept(0)) >= 0; ++count) close(fd);
        return count;
    }

private:
    BoundSocket listener_;
    std::vector<int> own_;
};

// Reads one HTTP request's head from `fd` (at most `waitMs` for each piece): its request line, or
// empty when the peer closed or sent nothing in time.
inline std::string ReadHttpRequestLine(int fd, int waitMs) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, waitMs) != 1) return "";
        char buffer[2048];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return "";
        head.append(buffer, static_cast<size_t>(n));
    }
    return head.substr(0, head.find("\r\n"));
}

// Sends an HTTP/1.1 answer with `status` and `body` and closes `fd`.
inline void AnswerHttp(int fd, const std::string& body, const char* status = "200 OK") {
    const std::string reply = std::string("HTTP/1.1 ") + status +
                              "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(fd);
}
