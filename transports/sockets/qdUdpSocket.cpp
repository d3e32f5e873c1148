// The interface's UDP socket over BSD sockets, with a receive thread that waits in poll together with
// its wake-up descriptor.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/tools_src/CThread.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/SocketWake.h"
#include "transports/sockets/TcpConnect.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

// A datagram of at most this size is delivered whole.
constexpr size_t kDatagramMax = 2048;

// Run holds receiverLock_ while it calls the receiver, and SetReceiver takes the same lock, which
// is how removing a receiver waits for a delivery in progress. The mutex is not recursive, so a
// receiver must not call SetReceiver on this socket from inside a callback.
class qdUdpWinImpl : public qdUdp, public CThread, public ErrorHandler {
public:
    qdUdpWinImpl(int fd, uint16_t port) : port_(port), fd_(fd) {}
    ~qdUdpWinImpl() override {
        // The receiver goes first, so nothing is delivered during the teardown; the wake-up then
        // ends the poll, and the descriptor is closed only once the thread has finished.
        SetReceiver(nullptr);
        wake_.Signal();
        FinishThread();
        CloseSocket(&fd_);
    }

    bool Start() { return wake_.Ok() && StartThread(nullptr, 0, 0, 0); }

    // The address is built anew for each datagram. Success leaves *error as it was, so callers go
    // by the return value.
    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override {
        std::unique_ptr<TCPAddress> address(CreateTCPAddress(host, port, 1));
        const char* failure = nullptr;
        if (!address->IsValid(&failure)) {
            std::lock_guard<std::mutex> lock(sendLock_);
            CopyText(sendError_, failure);
            if (error) *error = sendError_;
            return false;
        }
        const ssize_t n =
            length < 0 ? -1
                       : sendto(fd_, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(address->SockAddr()), sizeof(sockaddr_in));
        if (n == length) return true;
        // sendto runs outside this lock, which guards only the error text. A short send sets no
        // errno, so EMSGSIZE is reported for it.
        std::lock_guard<std::mutex> lock(sendLock_);
        FormatText(sendError_, sizeof sendError_, "sendto() error:%d", n < 0 ? errno : EMSGSIZE);
        if (error) *error = sendError_;
        return false;
    }

    void SetReceiver(qdUdpReceiver* receiver) override {
        std::lock_guard<std::mutex> lock(receiverLock_);
        receiver_ = receiver;
    }
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return port_; }
    bool DeliveryPending() override {
        // The socket first: a datagram read from it since was marked as being delivered before the read.
        pollfd waiting{fd_, POLLIN, 0};
        // Asked the other way round, the flag could read false, the thread could then take the
        // datagram, and the poll would find the socket empty: a pending datagram would be missed.
        if (poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN)) return true;
        return delivering_.load();
    }

private:
    // Only the wake-up ends this thread; after an error or an empty pass it returns 1 to wait for
    // the next datagram.
    uint32_t Run() override {
        const int ready = PollSocket(fd_, POLLIN, &wake_, -1);
        if (ready == kPollWoken) return 0;
        // From before the read until the receiver has it: the datagram is neither in the socket nor
        // handed on.
        delivering_ = true;
        // Clears the flag on every way out of the pass. It is declared before the lock guard and
        // so destroyed after it, when the receiver's call has returned.
        struct Delivered {
            std::atomic<bool>& flag;
            ~Delivered() { flag = false; }
        } delivered{delivering_};
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ready < 0 ? -1
                                    : recvfrom(fd_, buffer_, sizeof buffer_, 0,
                                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        // Linux can report a datagram and then drop it for a bad checksum; the non-blocking read
        // then gives EAGAIN instead of hanging.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        std::lock_guard<std::mutex> lock(receiverLock_);
        if (n < 0) {
            const int error = errno;
            char text[256];
            FormatText(text, sizeof text, "Recv Error:%d,%s ", error, std::strerror(error));
            if (receiver_) receiver_->OnError(text);
            return 1;
        }
        // Without a receiver the datagram has been read and is dropped, not kept. An empty
        // datagram is delivered with length 0 and, unlike on TCP, does not mean that the peer
        // closed.
        if (receiver_) {
            char host[INET_ADDRSTRLEN] = "0.0.0.0";
            inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            receiver_->Receive(buffer_, static_cast<int32_t>(n), host, ntohs(from.sin_port));
        }
        return 1;
    }

    uint16_t port_;
    int fd_;
    std::mutex receiverLock_;
    qdUdpReceiver* receiver_ = nullptr;
    std::mutex sendLock_;
    char sendError_[256] = {};
    SocketWake wake_;
    std::atomic<bool> delivering_{false};
    uint8_t buffer_[kDatagramMax];
};

}  // namespace

qdUdp* CreateqdUdp(uint16_t port, const char** error) {
    return CreateqdUdpOn(htonl(INADDR_ANY), port, error);
}

qdUdp* CreateqdUdpOn(in_addr_t bindAddress, uint16_t port, const char** error) {
    // Each thread has its own text, valid until its next call here; on success *error points to an
    // empty one.
    thread_local char text[256];
    text[0] = 0;
    if (error) *error = text;
    const char* failure = nullptr;
    if (!InitWinsock(&failure)) {
        FormatText(text, sizeof text, "Error:(%s) Initializing Winsock.", failure);
        return nullptr;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_UDP);
    if (fd < 0) {
        FormatText(text, sizeof text, "create socket failed with error %d", errno);
        return nullptr;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = bindAddress;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        FormatText(text, sizeof text, "Error:%d binding to port:%d", errno, port);
        CloseSocket(&fd);
        return nullptr;
    }
    // Replaces port 0 with the port the system chose, so that Port() reports the real one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int on = 1;
    // Without this option the system refuses to send to a broadcast address.
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    auto* udp = new qdUdpWinImpl(fd, ntohs(address.sin_port));
    if (!udp->Start()) {
        delete udp;
        CopyText(text, "the receive thread of the UDP socket did not start");
        return nullptr;
    }
    return udp;
}
