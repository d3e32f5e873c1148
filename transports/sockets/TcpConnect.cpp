/*
 * Opens a non-blocking TCP connection and sends on such sockets, turning the waits into short
 * polls against a deadline on the active clock. The connect checks the address and the stop event
 * before it creates a socket, waits for the result, and then turns the error code into a text.
 * Every failure after the socket exists passes through one place that closes it, so a caller
 * receives either a connected descriptor or kInvalidSocket.
 */
#include "transports/sockets/TcpConnect.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/TextBasics.h"
#include "tools/tools_src/WaitableEvent.h"
#include "transports/sockets/SocketWake.h"

namespace {

// Waits in slices, so that a test clock moves the deadline as well as real time, and a stop is seen
// within one slice.
constexpr int kSliceMs = 50;

// 0 connected, ETIMEDOUT, ECANCELED once `stop` (may be null) is set, or the connect's error.
int AwaitConnect(int fd, uint32_t timeoutMs, const WaitableEvent* stop) {
    Clock& clock = ActiveClock();
    const uint64_t deadline = clock.SteadyMs() + timeoutMs;
    const PolledClockWait waiting(clock, deadline, timeoutMs);
    for (;;) {
        const uint64_t now = clock.SteadyMs();
        // Looked at before the poll, so a time-out of 0 ends here without waiting for a pending
        // connect.
        if (now >= deadline) return ETIMEDOUT;
        if (stop && stop->IsSet()) return ECANCELED;
        // The last slice is cut to what remains: on a steadily running clock, 120 ms is waited as
        // about 50, 50 and 20.
        const int slice = static_cast<int>(std::min<uint64_t>(deadline - now, kSliceMs));
        const int ready = PollSocket(fd, POLLOUT, nullptr, slice);
        if (ready < 0) return errno;
        if (ready == 0) continue;
        int error = 0;
        socklen_t length = sizeof error;
        // Writable means only that the connect has finished; SO_ERROR tells whether it succeeded,
        // with 0 for a connection.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        return error;
    }
}

}  // namespace

int SendWhole(int fd, const uint8_t* data, uint32_t length, uint32_t limitMs) {
    const uint64_t deadline = ActiveClock().SteadyMs() + limitMs;
    uint32_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only part of the data; of 1000 bytes with 600 taken, the next
            // call offers the remaining 400.
            sent += static_cast<uint32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The deadline counts from the start of the whole send, and progress does not extend
            // it. It is checked only when the socket takes nothing, so data that keeps flowing is
            // not cut off.
            if (ActiveClock().SteadyMs() >= deadline) return ETIMEDOUT;
            const PolledClockWait waiting(ActiveClock(), deadline, limitMs);
            // A slice that runs out is no error: the loop tries the send again, and a broken
            // connection shows up there.
            if (PollSocket(fd, POLLOUT, nullptr, kSliceMs) == kPollFailed) return errno;
        } else {
            // A send that returns 0 sets no errno, so EPIPE stands in and the loop cannot spin.
            return n < 0 ? errno : EPIPE;
        }
    }
    return 0;
}

void CloseSocket(int* fd) {
    if (*fd != kInvalidSocket) close(*fd);
    *fd = kInvalidSocket;
}

int TcpConnect(const TCPAddress* to, uint32_t timeoutMs, const char** err, const WaitableEvent* stop) {
    thread_local char text[256];
    text[0] = 0;
    if (err) *err = text;
    const char* failure = nullptr;
    if (!InitWinsock(&failure)) {
        CopyText(text, failure);
        return kInvalidSocket;
    }
    if (!to) {
        CopyText(text, "no address");
        return kInvalidSocket;
    }
    if (!to->IsValid(&failure)) {
        CopyText(text, failure);
        return kInvalidSocket;
    }
    if (stop && stop->IsSet()) {
        CopyText(text, kTcpConnectStoppedText);
        return kInvalidSocket;
    }
    // Non-blocking from the start, so that connect returns with EINPROGRESS and the wait can be
    // timed and stopped. The socket stays that way for the caller.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        FormatText(text, sizeof text, "socket failed with error %d ", errno);
        return kInvalidSocket;
    }
    int error = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(to->SockAddr()),
                static_cast<socklen_t>(to->SockAddrSize())) != 0) {
        // Any errno but EINPROGRESS is final and skips the wait; a connect that succeeds at once
        // leaves error at 0.
        error = errno == EINPROGRESS ? AwaitConnect(fd, timeoutMs, stop) : errno;
    }
    // A connection made while the stop came is not handed on: nothing is to go out on it.
    if (error == 0 && stop && stop->IsSet()) error = ECANCELED;
    if (error == ECANCELED) {
        CopyText(text, kTcpConnectStoppedText);
    } else if (error == ETIMEDOUT) {
        CopyText(text, "TCP connect timeout");
    } else if (error == ECONNREFUSED) {
        CopyText(text, "TCP connect error, server not running");
    } else if (error != 0) {
        FormatText(text, sizeof text, "TCP connect error: %s", std::strerror(error));
    }
    if (error != 0) {
        CloseSocket(&fd);
        return kInvalidSocket;
    }
    const int on = 1;
    // The result is not checked, since the connection works without this option, only with
    // possible delays for small packets.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}
