#pragma once
// A wake-up descriptor for a receive thread that waits in poll: Signal makes it readable until Drain.

#include <poll.h>

class SocketWake {
public:
    SocketWake();
    ~SocketWake();
    SocketWake(const SocketWake&) = delete;
    SocketWake& operator=(const SocketWake&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    void Signal();
    void Drain();

private:
    int fd_;
};

// Waits until `fd` is ready for `events` or `wake` is signalled, at most `timeoutMs` (-1: no limit).
// kPollReady, kPollTimedOut, kPollWoken or kPollFailed (errno tells why).
enum PollResult : int { kPollReady = 1, kPollTimedOut = 0, kPollFailed = -1, kPollWoken = -2 };
int PollSocket(int fd, short events, const SocketWake* wake, int timeoutMs);
