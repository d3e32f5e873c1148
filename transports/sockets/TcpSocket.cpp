#include "transports/sockets/TcpSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/tools_src/CThread.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/SocketWake.h"
#include "transports/sockets/TcpConnect.h"

namespace {

// Waits run in slices, so that a test clock moves the deadlines as well as real time.
constexpr int kReceiveSliceMs = 50;
// A peer that takes nothing for this long fails the send.
constexpr uint32_t kSendLimitMs = 5000;
constexpr uint32_t kReconnectMs = 2500;
// A connect-on-demand socket drops a connection that stays silent this long.
constexpr int kIdleLimitMs = 600000;

class TcpSocketImpl : public TcpSocket, public CThread, public ErrorHandler {
public:
    explicit TcpSocketImpl(int fd) : fd_(fd) {
        if (fd_ != kInvalidSocket) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~TcpSocketImpl() override {
        StopReceiving();
        FinishThread();
        if (fd_ != kInvalidSocket) shutdown(fd_, SHUT_WR);
        CloseSocket(&fd_);
    }

    bool Send(const void* data, uint32_t len, const char** err) override {
        std::lock_guard<std::recursive_mutex> lock(sendLock_);
        if (!PrepareSend(err)) return false;
        return SendAll(static_cast<const uint8_t*>(data), len, err);
    }

    void SetReceiver(RecieveBuffer* buffer, TcpReceiver* receiver) override {
        const bool changed = receiver != receiver_;
        if (changed) StopReceiving();
        buffer_ = buffer;
        if (buffer_) buffer_->Reset();
        if (!changed) return;
        receiver_ = receiver;
        StartReceiving();
    }

    void Stop() override {
        StopReceiving();
        receiver_ = nullptr;
    }

    uint32_t Receive(RecieveBuffer* buffer, uint32_t timeoutMs, const char** err) override {
        Stop();
        receiveError_[0] = 0;
        if (err) *err = receiveError_;
        if (!buffer) return Report(kTcpReceiveError, "no receive buffer");
        buffer->Reset();
        return ReceiveHere(buffer, timeoutMs);
    }

    bool PeerClosed() override {
        if (fd_ == kInvalidSocket) return true;
        pollfd look = {fd_, POLLRDHUP, 0};
        return poll(&look, 1, 0) > 0 && (look.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

protected:
    // Ready to send: the connect-on-demand socket connects here.
    virtual bool PrepareSend(const char** err) {
        if (fd_ != kInvalidSocket) return true;
        return FailSend(EPIPE, err);
    }
    // The connection is unusable: shut it down, so that a waiting receive ends too. Closing is left
    // to whoever owns the descriptor next, never done under the receive thread.
    virtual void MarkBroken() {
        if (fd_ != kInvalidSocket) shutdown(fd_, SHUT_RDWR);
    }
    virtual int IdleLimitMs() const { return -1; }

    void StartReceiving() {
        if (!receiver_ || !buffer_ || fd_ == kInvalidSocket) return;
        // A new connection is a new stream: nothing of a message cut short on the old one continues.
        buffer_->Reset();
        wake_.Drain();
        StartThread(nullptr, 0, 0, 0);
    }
    // False when the receive thread did not end (then it still uses the descriptor).
    bool StopReceiving() {
        if (!ThreadAlive()) return true;
        wake_.Signal();
        const bool ended = EndThread();
        wake_.Drain();
        return ended;
    }

    std::recursive_mutex sendLock_;
    int fd_;
    TcpReceiver* receiver_ = nullptr;

private:
    bool FailSend(int code, const char** err) {
        FormatText(sendError_, sizeof sendError_, "Send failed with error %d\n", code);
        if (err) *err = sendError_;
        MarkBroken();
        return false;
    }

    bool SendAll(const uint8_t* data, uint32_t len, const char** err) {
        const int failure = SendWhole(fd_, data, len, kSendLimitMs);
        if (failure != 0) return FailSend(failure, err);
        if (err) *err = "";
        return true;
    }

    uint32_t Report(uint32_t code, const char* text) {
        CopyText(receiveError_, text);
        if (code == kTcpClosed || code == kTcpReset || code == kTcpReceiveError) MarkBroken();
        return code;
    }

    uint32_t ReportErrno(int error) {
        char text[256];
        FormatText(text, sizeof text, "WSARecv Error(%d):%s", error, std::strerror(error));
        return Report(error == ECONNRESET ? kTcpReset : kTcpReceiveError, text);
    }

    uint32_t ReceiveHere(RecieveBuffer* buffer, uint32_t timeoutMs) {
        if (fd_ == kInvalidSocket) return Report(kTcpClosed, "Connection Closed");
        Clock& clock = ActiveClock();
        const uint64_t deadline = clock.SteadyMs() + timeoutMs;
        const PolledClockWait waiting(clock, deadline, timeoutMs);
        // The rest of a message usually follows its first bytes at once: read before waiting then.
        bool readFirst = false;
        // A wait of 0 looks once: it takes what has already arrived.
        bool looked = false;
        while (!buffer->IsComplete()) {
            const uint32_t need = buffer->BytesNeeded();
            if (need == 0) return Report(kTcpReceiveError, "Receive Data error(nothing more to read)");
            if (!readFirst) {
                const uint64_t now = clock.SteadyMs();
                if (now >= deadline && (timeoutMs > 0 || looked)) return Report(kTcpTimeout, "Time-out");
                looked = true;
                const int slice = now >= deadline
                                      ? 0
                                      : static_cast<int>(std::min<uint64_t>(deadline - now, kReceiveSliceMs));
                const int ready = PollSocket(fd_, POLLIN, nullptr, slice);
                if (ready < 0) return ReportErrno(errno);
                if (ready == 0) continue;
            }
            const ssize_t n = recv(fd_, buffer->WritePointer(), need, 0);
            readFirst = n > 0;
            if (n == 0) return Report(kTcpClosed, "Connection Closed");
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
                return ReportErrno(errno);
            }
            if (!buffer->Add(static_cast<uint32_t>(n))) {
                char text[256];
                FormatText(text, sizeof text, "Receive Data error(%s)", buffer->ErrorText());
                return Report(kTcpReceiveError, text);
            }
        }
        return kTcpComplete;
    }

    // One read of the receive thread.
    uint32_t Run() override {
        if (!receiver_->WaitForStart(&StopEvent()) || !IsRunning()) return 0;
        char text[256];
        const uint32_t need = buffer_->BytesNeeded();
        if (need == 0) return EndWith(kTcpReceiveError, "Receive Data error(nothing more to read)");
        const int ready = PollSocket(fd_, POLLIN, &wake_, IdleLimitMs());
        if (ready == kPollWoken) return EndWith(kTcpReset, "waitresult == WAIT_OBJECT_0", true);
        if (ready == kPollFailed) {
            FormatText(text, sizeof text, "WSAGetOverlappedResult Error(%d):%s", errno, std::strerror(errno));
            return EndWith(kTcpReceiveError, text);
        }
        if (ready == kPollTimedOut) {
            MarkBroken();
            return 0;
        }
        const ssize_t n = recv(fd_, buffer_->WritePointer(), need, 0);
        if (n == 0) {
            MarkBroken();
            receiver_->OnClosed();
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 1;
            const int error = errno;
            FormatText(text, sizeof text, "WSARecv Error(%d):%s", error, std::strerror(error));
            return EndWith(error == ECONNRESET ? kTcpReset : kTcpReceiveError, text);
        }
        if (!buffer_->Add(static_cast<uint32_t>(n))) {
            FormatText(text, sizeof text, "Receive Data error(%s)", buffer_->ErrorText());
            return EndWith(kTcpReceiveError, text);
        }
        if (buffer_->IsComplete()) receiver_->OnComplete();
        return 1;
    }

    // The connection is of no further use after a failed receive; a stop leaves it as it is.
    uint32_t EndWith(uint32_t code, const char* text, bool stopped = false) {
        if (!stopped) MarkBroken();
        receiver_->OnError(static_cast<int32_t>(code), text);
        receiver_->OnClosed();
        return 0;
    }

    RecieveBuffer* buffer_ = nullptr;
    SocketWake wake_;
    char sendError_[256] = {};
    char receiveError_[256] = {};
};

class TcpSocketImplV2 : public TcpSocketImpl {
public:
    explicit TcpSocketImplV2(const TCPAddress* server) : TcpSocketImpl(kInvalidSocket) {
        const char* error = "no address";
        if (server && server->IsValid(&error)) {
            server_.reset(CreateTCPAddressFromSockaddr(*server->SockAddr()));
        } else {
            CopyText(addressError_, error);
        }
        const char* ignored = nullptr;
        std::lock_guard<std::recursive_mutex> lock(sendLock_);
        EnsureConnected(&ignored);
    }

protected:
    bool PrepareSend(const char** err) override { return EnsureConnected(err); }
    void MarkBroken() override {
        connected_.store(false);
        TcpSocketImpl::MarkBroken();
    }
    int IdleLimitMs() const override { return kIdleLimitMs; }

private:
    bool EnsureConnected(const char** err) {
        if (connected_.load()) return true;
        if (!server_) {
            if (err) *err = addressError_;
            return false;
        }
        // The receive thread may still wait on the old connection; it goes before the descriptor.
        if (!StopReceiving()) {
            if (err) *err = "The receive thread of the old connection did not end";
            return false;
        }
        CloseSocket(&fd_);
        fd_ = TcpConnect(server_.get(), kReconnectMs, err);
        // The receive thread may mark the new connection broken at once: this send still goes out on
        // it and fails by itself if it must.
        const bool connected = fd_ != kInvalidSocket;
        connected_.store(connected);
        if (connected) StartReceiving();
        return connected;
    }

    std::unique_ptr<TCPAddress> server_;
    char addressError_[256] = {};
    std::atomic<bool> connected_{false};
};

}  // namespace

TcpSocket* CreateTcpSocket(int connectedSocket) {
    return new TcpSocketImpl(connectedSocket);
}

TcpSocket* CreateTcpSocketV2(const TCPAddress* server) {
    return new TcpSocketImplV2(server);
}
