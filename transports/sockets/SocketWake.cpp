/*
 * Wraps an eventfd counter that a waiter can poll next to its socket: a signal adds one, and the
 * descriptor stays readable until the counter is read.
 */
#include "transports/sockets/SocketWake.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

SocketWake::SocketWake() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SocketWake::~SocketWake() {
    if (fd_ >= 0) close(fd_);
}

void SocketWake::Signal() {
    const uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
        // Already signalled to the limit: still readable, which is all a waiter needs.
    }
}

void SocketWake::Drain() {
    // One read takes the whole count and resets it, so three signals need only one drain.
    uint64_t value = 0;
    if (fd_ >= 0 && read(fd_, &value, sizeof value) < 0) {
        // Nothing was signalled.
    }
}

int PollSocket(int fd, short events, const SocketWake* wake, int timeoutMs) {
    pollfd fds[2] = {{fd, events, 0}, {wake ? wake->Fd() : -1, POLLIN, 0}};
    for (;;) {
        const int n = poll(fds, wake ? 2 : 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return kPollFailed;
        if (n == 0) return kPollTimedOut;
        // A wake-up wins when the socket is ready at the same moment.
        if (wake && (fds[1].revents & POLLIN)) return kPollWoken;
        return kPollReady;
    }
}
