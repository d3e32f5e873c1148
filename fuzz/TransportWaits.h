#pragma once
// For a fuzz target that plays a transport's peer on a thread of its own: the peer sends its next frame
// unprompted only when the transport has read everything sent to it and waits for more (it dropped what
// came and waits on), never because a pause passed: a transport slowed down by a busy machine is not
// a transport that waits. Installed as the active clock, it is told of every timed socket wait; time
// itself is the system's.

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/tcp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "tools/tools_src/Clock.h"

namespace fuzzing {

class TransportWaits : public Clock {
public:
    TransportWaits() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ < 0) __builtin_trap();
    }
    ~TransportWaits() override { close(wake_); }
    TransportWaits(const TransportWaits&) = delete;
    TransportWaits& operator=(const TransportWaits&) = delete;

    // The transport's end of the connection now in use (-1: none).
    void Watch(int transportFd) {
        std::lock_guard<std::mutex> lock(lock_);
        transportFd_ = transportFd;
        transportName_ = NameOf(transportFd);
        sentBytes_ = 0;
        idleWait_ = false;
    }

    // Readable when a wait of the transport began with nothing left to read.
    int WakeFd() const { return wake_; }

    // Sends all `size` bytes on `fd`, the peer's end: false when the connection took fewer. A wait of
    // the transport begins before the send or after it, never in the middle, so it sees the bytes
    // counted when they are on their way.
    bool Send(int fd, const uint8_t* data, size_t size) {
        std::lock_guard<std::mutex> lock(lock_);
        ++sends_;
        while (size > 0) {
            const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sentBytes_ += static_cast<uint64_t>(n);
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    // True when the transport still waits in a wait that began after it had read all the peer sent, the
    // peer has sent nothing since, and nothing the transport sent waits unread at `peerFd`, the peer's
    // end (a request sent before the wait began is answered first). Clears the wake-up.
    bool TakeIdleWait(int peerFd) {
        uint64_t count = 0;
        while (read(wake_, &count, sizeof count) > 0) {
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (!idleWait_ || sendsAtWait_ != sends_) return false;
        }
        pollfd p{peerFd, POLLIN, 0};
        return poll(&p, 1, 0) == 0;
    }

    uint64_t NowFileTime() override { return SystemClock().NowFileTime(); }
    uint64_t SteadyMs() override { return SystemClock().SteadyMs(); }
    void SleepMs(uint32_t ms) override { SystemClock().SleepMs(ms); }
    bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
                 const std::function<bool()>& ready) override {
        return SystemClock().WaitFor(lock, cv, timeoutMs, ready);
    }

    void PolledWaitBegins(uint64_t, uint32_t timeoutMs) override {
        // A wait of 0 only looks at what has come.
        if (timeoutMs == 0) return;
        std::lock_guard<std::mutex> lock(lock_);
        if (transportFd_ < 0) return;
        sendsAtWait_ = sends_;
        idleWait_ = AllRead(sentBytes_);
        if (!idleWait_) return;
        const uint64_t one = 1;
        if (write(wake_, &one, sizeof one) != sizeof one) __builtin_trap();
    }
    void PolledWaitEnds(uint64_t, uint32_t timeoutMs) override {
        if (timeoutMs == 0) return;
        std::lock_guard<std::mutex> lock(lock_);
        idleWait_ = false;
    }

private:
    // Whether the transport has read all `sent` bytes. A local stream socket has them in the transport's
    // queue once the send returned; on TCP they may still be on their way: the transport's count of
    // bytes in must be theirs as well.
    bool AllRead(uint64_t sent) const {
        // The transport may have closed the watched connection and opened another under its number.
        if (NameOf(transportFd_) != transportName_) return false;
        int unread = 0;
        if (ioctl(transportFd_, FIONREAD, &unread) != 0 || unread != 0) return false;
        if (transportName_ == 0) return true;
        tcp_info info{};
        socklen_t size = sizeof info;
        return getsockopt(transportFd_, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
               size >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received &&
               info.tcpi_bytes_received == sent;
    }

    // The local port of a TCP socket, 0 for another kind of socket, -1 for no socket.
    static int NameOf(int fd) {
        sockaddr_in6 name{};
        socklen_t size = sizeof name;
        if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&name), &size) != 0) return -1;
        // The ports of both families stand at the same offset.
        return name.sin6_family == AF_INET || name.sin6_family == AF_INET6 ? name.sin6_port : 0;
    }

    const int wake_;
    std::mutex lock_;
    int transportFd_ = -1;      // guarded by lock_
    int transportName_ = -1;    // guarded by lock_: NameOf(transportFd_) when it was watched
    uint64_t sends_ = 0;        // guarded by lock_
    uint64_t sentBytes_ = 0;    // guarded by lock_: on the connection now watched
    uint64_t sendsAtWait_ = 0;  // guarded by lock_
    bool idleWait_ = false;     // guarded by lock_
};

// This process's other end of the loopback TCP connection `peerFd`, or -1.
inline int LocalEndOf(int peerFd) {
    sockaddr_in6 far{};
    socklen_t farSize = sizeof far;
    if (getpeername(peerFd, reinterpret_cast<sockaddr*>(&far), &farSize) != 0) return -1;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return -1;
    int found = -1;
    while (const dirent* entry = readdir(folder)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == peerFd || fd == dirfd(folder)) continue;
        sockaddr_in6 near{};
        socklen_t nearSize = sizeof near;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&near), &nearSize) != 0 || nearSize != farSize)
            continue;
        // The ports of both families stand at the same offset.
        if (near.sin6_family == far.sin6_family && near.sin6_port == far.sin6_port) {
            found = fd;
            break;
        }
    }
    closedir(folder);
    return found;
}

}  // namespace fuzzing
