// The interface's TCP connection and TCP listener over BSD sockets, each with a receive thread that
// waits in poll together with its wake-up descriptor.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "tools/tools_src/CThread.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/SocketWake.h"
#include "transports/sockets/TcpConnect.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

constexpr uint32_t kWholeSendLimitMs = 5000;
// The most one pass reads. TCP keeps no message borders, so 2500 waiting bytes reach the receiver
// in at least three calls, such as 1024, 1024 and 452.
constexpr size_t kReceiveChunk = 1024;
constexpr int kBacklog = 5;

// Run handles one event per pass: returning 1 asks for the next pass and 0 ends the thread. It
// uses receiver_ without a lock or a null check, so receiver_ may change only while no thread
// runs.
class qdTcpWinImpl : public qdTcp, public CThread, public ErrorHandler {
public:
    explicit qdTcpWinImpl(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }
    ~qdTcpWinImpl() override {
        // The thread must be gone before the descriptor is closed; otherwise it could poll a
        // number the system has already given to another socket.
        StopReceive();
        FinishThread();
        shutdown(fd_, SHUT_WR);
        CloseSocket(&fd_);
    }

    // The lock keeps two messages from mixing in the byte stream. After a failure part of a
    // message may have gone out, so later calls fail with EPIPE without touching the socket. The
    // error text lives in this object until another failed send overwrites it.
    bool Send(const uint8_t* data, uint32_t length, const char** error) override {
        std::lock_guard<std::mutex> lock(sendLock_);
        const int failure = broken_ ? EPIPE : SendWhole(fd_, data, length, kWholeSendLimitMs);
        if (failure == 0) {
            if (error) *error = "";
            return true;
        }
        FormatText(sendError_, sizeof sendError_, "Send failed with error %d\n", failure);
        if (error) *error = sendError_;
        // The connection is unusable: a waiting receive ends with it, and the owner connects anew.
        broken_ = true;
        shutdown(fd_, SHUT_RDWR);
        return false;
    }

    void SetReceiver(qdTcpReceiver* receiver) override {
        if (receiver == receiver_) return;
        StopReceive();
        receiver_ = receiver;
        if (!receiver_) return;
        // A wake-up left over from an earlier stop would end the new thread in its first poll.
        wake_.Drain();
        StartThread(nullptr, 0, 0, 0);
    }

    void StopReceive() override {
        if (ThreadAlive()) {
            wake_.Signal();
            EndThread();
            wake_.Drain();
        }
        // Cleared only after the thread has been ended, since Run may be inside a call to the
        // receiver until then.
        receiver_ = nullptr;
    }

    void NotifyClosed() override {
        if (receiver_) receiver_->OnClosed();
    }

private:
    uint32_t Run() override {
        char text[256];
        const int ready = PollSocket(fd_, POLLIN, &wake_, -1);
        // A requested stop ends the thread without a call to the receiver.
        if (ready == kPollWoken) return 0;
        if (ready < 0) {
            FormatText(text, sizeof text, "WSAGetOverlappedResult Error(%d):%s", errno, std::strerror(errno));
            return EndWith(text);
        }
        const ssize_t n = recv(fd_, buffer_, sizeof buffer_, 0);
        if (n > 0) {
            receiver_->Receive(buffer_, static_cast<uint32_t>(n));
            return 1;
        }
        if (n == 0) {
            receiver_->OnClosed();
            return 0;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 1;
        FormatText(text, sizeof text, "WSARecv Error(%d):%s", errno, std::strerror(errno));
        return EndWith(text);
    }

    uint32_t EndWith(const char* text) {
        receiver_->OnError(text);
        receiver_->OnClosed();
        return 0;
    }

    int fd_;
    qdTcpReceiver* receiver_ = nullptr;
    std::mutex sendLock_;
    bool broken_ = false;  // under sendLock_
    char sendError_[256] = {};
    SocketWake wake_;
    uint8_t buffer_[kReceiveChunk];
};

// Unlike the connection, the listener runs its thread from Start on, with or without a receiver,
// so receiver_ is atomic and can be set while the thread waits.
class qdTcpListnerImpl : public qdTcpListener, public ErrorHandler, public CThread {
public:
    qdTcpListnerImpl(int fd, uint16_t port) : fd_(fd), port_(port) {}
    ~qdTcpListnerImpl() override {
        wake_.Signal();
        FinishThread();
        CloseSocket(&fd_);
    }

    // Without a working wake-up descriptor the destructor could not end a poll that has no
    // time-out, so the thread is not started.
    bool Start() { return wake_.Ok() && StartThread(nullptr, 0, 0, 0); }
    bool SetReceiver(qdTcpListenerReceiver* receiver, uint32_t) override {
        receiver_.store(receiver);
        return true;
    }
    uint16_t Port() const override { return port_; }

private:
    uint32_t Run() override {
        qdTcpListenerReceiver* receiver = receiver_.load();
        const int ready = PollSocket(fd_, POLLIN, &wake_, -1);
        if (ready < 0) {
            if (ready == kPollFailed) Fail(receiver, errno);
            if (receiver) receiver->OnClosed();
            return 0;
        }
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // The listening socket is non-blocking, so this gives EAGAIN instead of hanging if the
        // connection has vanished since the poll.
        const int accepted = accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) return 1;
            Fail(receiver, errno);
            if (receiver) receiver->OnClosed();
            return 0;
        }
        // Read again because the poll may have waited long: a receiver set meanwhile gets this
        // connection.
        receiver = receiver_.load();
        if (!receiver) {
            // Nobody takes the connection over.
            close(accepted);
            return 1;
        }
        char host[INET_ADDRSTRLEN] = "0.0.0.0";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        receiver->OnAccept(accepted, 0, host);
        return 1;
    }

    void Fail(qdTcpListenerReceiver* receiver, int error) {
        char text[256];
        FormatText(text, sizeof text, "accept failed with error %d\n", error);
        if (receiver) receiver->OnError(text);
    }

    int fd_;
    uint16_t port_;
    std::atomic<qdTcpListenerReceiver*> receiver_{nullptr};
    SocketWake wake_;
};

}  // namespace

qdTcp* CreateqdTcp(int socket) {
    return new qdTcpWinImpl(socket);
}

qdTcpListener* qdEthernetInterfaceImpl::TcpListen(uint16_t port, const char** error) {
    // Set up front so that the failure paths below can just return; success replaces it with an
    // empty text.
    if (error) *error = "CreateqdTcpListner init error";
    const char* ignored = nullptr;
    if (!InitWinsock(&ignored)) return nullptr;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = listenAddress_;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // getsockname reads the port back, since port 0 makes bind choose one that Port() must report.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, kBacklog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseSocket(&fd);
        return nullptr;
    }
    // The listener owns fd from here, so the failure path deletes the listener and does not close
    // fd itself.
    auto* listener = new qdTcpListnerImpl(fd, ntohs(address.sin_port));
    if (!listener->Start()) {
        delete listener;
        return nullptr;
    }
    if (error) *error = "";
    return listener;
}
