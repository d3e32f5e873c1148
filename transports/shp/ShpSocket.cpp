#include "transports/shp/ShpSocket.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "tools/tools_src/Clock.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/shp/ShpFrame.h"

SHPTransResultComplete::SHPTransResultComplete(uint32_t type, const uint8_t* payload, uint32_t size)
    : type_(type), size_(size), payload_(new uint8_t[size > 0 ? size : 1]) {
    if (size > 0) std::memcpy(payload_.get(), payload, size);
}

SHPTransResultError::SHPTransResultError(uint32_t status, const char* text) : status_(status) {
    SetError("%s", text ? text : "");
}

namespace {

const char kKeepAlive[] = "KA";
const char kKeepAliveReply[] = "KAR";

class SHPSocketImpl : public SHPSocket, public TcpReceiver {
public:
    SHPSocketImpl(TcpSocket* connected, std::unique_ptr<TCPAddress> server)
        : tcp_(connected), server_(std::move(server)), keepAliveReply_(false, false) {}
    ~SHPSocketImpl() override {
        // The receive thread calls into this object: end it and free its socket before anything else goes.
        Disconnect();
    }

    bool SendFrame(uint32_t type, uint32_t size, const void* data, uint32_t len, const char** err) override {
        const std::vector<uint8_t> frame = BuildShpFrame(type, size, data, len);
        return SendRaw(frame.data(), static_cast<uint32_t>(frame.size()), err);
    }

    bool SendRaw(const void* data, uint32_t len, const char** err) override {
        RefHolder<TcpSocket> tcp = Connection();
        if (!tcp) {
            if (err) *err = "Connection Closed";
            return false;
        }
        return tcp->Send(data, len, err);
    }

    void SetReceiver(SHPReceiver* receiver) override {
        RefHolder<TcpSocket> tcp;
        {
            std::lock_guard<std::mutex> lock(lock_);
            receiver_ = receiver;
            // A running receive thread keeps going: the new receiver is asked for at each frame.
            if (tcp_ && registered_ != tcp_.Get()) {
                registered_ = tcp_.Get();
                tcp = tcp_;
            }
        }
        // Outside the lock: a restart waits for the receive thread, which takes it.
        if (tcp) tcp->SetReceiver(&buffer_, this);
    }

    void Stop() override {
        RefHolder<TcpSocket> tcp;
        {
            std::lock_guard<std::mutex> lock(lock_);
            tcp = tcp_;
            registered_ = nullptr;
        }
        if (tcp) tcp->Stop();
    }

    SHPResult* Receive(uint32_t timeoutMs) override {
        resetBeforeAnyByte_ = false;
        RefHolder<TcpSocket> tcp = Connection();
        if (!tcp) return new SHPTransResultError(kSHPError, "Connection Closed");
        {
            // The wait ends the receive thread; a later SetReceiver starts it again.
            std::lock_guard<std::mutex> lock(lock_);
            registered_ = nullptr;
        }
        Clock& clock = ActiveClock();
        const uint64_t deadline = clock.SteadyMs() + timeoutMs;
        bool keepAliveSeen = false;
        for (;;) {
            const uint64_t now = clock.SteadyMs();
            const uint32_t left = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
            const char* err = "";
            const uint32_t code = tcp->Receive(&buffer_, left, &err);
            if (code == kTcpTimeout && buffer_.State() != shpRecieveBuffer::kEmpty)
                return new SHPTransResultError(kSHPError, "Time-Out within a frame");
            if (code == kTcpTimeout) return new SHPTransResultError(kSHPTimeout, "Time-Out");
            if (code == kTcpReset && !keepAliveSeen && buffer_.State() == shpRecieveBuffer::kEmpty)
                resetBeforeAnyByte_ = true;
            if (code == kTcpClosed || code == kTcpReceiveError || code == kTcpReset)
                return new SHPTransResultError(kSHPError, err);
            if (code != kTcpComplete) return new SHPTransResultError(kSHPError, "Undefined Receive Status");
            // A keep-alive during the wait is not the frame the caller waits for.
            if (HandleKeepAlive()) {
                keepAliveSeen = true;
                continue;
            }
            return new SHPTransResultComplete(buffer_.Type(), buffer_.Payload(), buffer_.PayloadSize());
        }
    }

    bool ResetBeforeAnyByte() const override { return resetBeforeAnyByte_; }

    bool SendKeepAlive(const char** err) override {
        keepAliveReply_.Reset();
        if (!SendFrame(kShpTypeKeepAlive, sizeof kKeepAlive, kKeepAlive, sizeof kKeepAlive, err)) {
            TellClosed();
            return false;
        }
        if (WaitForEvent(&keepAliveReply_, kShpKeepAliveWaitMs) == 0) return true;
        if (err) *err = "SendKeepAlive Timeout \n";
        TellClosed();
        return false;
    }

    void Disconnect() override {
        RefHolder<TcpSocket> old;
        {
            std::lock_guard<std::mutex> lock(lock_);
            old = std::move(tcp_);
            registered_ = nullptr;
        }
        // Ending the receive thread first: the socket is never freed under it. The end it reports is
        // the one asked for here, not news for the receiver.
        if (!old) return;
        disconnecting_.store(true);
        old->Stop();
        // A stop right after an error frame leaves no end report to wait for.
        ended_.store(false);
        disconnecting_.store(false);
    }

    // TcpReceiver, on the TCP socket's receive thread.
    bool WaitForStart(WaitableEvent*) override { return true; }
    void OnComplete() override {
        if (HandleKeepAlive()) {
            buffer_.Reset();
            return;
        }
        const uint32_t type = buffer_.Type();
        SHPReceiver* receiver = CurrentReceiver();
        if (receiver) receiver->OnFrame(type, buffer_.Payload(), buffer_.PayloadSize());
        if (type == kShpTypeError) {
            // The connection ends with this frame. Left complete, the buffer takes no further byte,
            // so the TCP socket drops the connection at its next read; the receiver hears of the end
            // only then, so that a send made on that news already connects anew.
            ended_.store(true);
            return;
        }
        buffer_.Reset();
    }
    void OnError(int32_t, const char* text) override {
        if (ended_.load() || disconnecting_.load()) return;
        SHPReceiver* receiver = CurrentReceiver();
        if (receiver) receiver->OnError(text);
    }
    void OnClosed() override {
        ended_.store(false);
        if (!disconnecting_.load()) TellClosed();
    }

private:
    // True when the buffer held a keep-alive frame, which is dealt with here.
    bool HandleKeepAlive() {
        const uint32_t type = buffer_.Type();
        if (type == kShpTypeKeepAlive) {
            const char* ignored = nullptr;
            SendFrame(kShpTypeKeepAliveReply, sizeof kKeepAliveReply, kKeepAliveReply, sizeof kKeepAliveReply,
                      &ignored);
            return true;
        }
        if (type == kShpTypeKeepAliveReply) {
            keepAliveReply_.Set();
            return true;
        }
        return false;
    }

    void TellClosed() {
        SHPReceiver* receiver = CurrentReceiver();
        if (receiver) receiver->OnClosed();
    }

    SHPReceiver* CurrentReceiver() {
        std::lock_guard<std::mutex> lock(lock_);
        return receiver_;
    }

    // The connection to send on; a socket that knows its server makes a new one after Disconnect.
    RefHolder<TcpSocket> Connection() {
        std::lock_guard<std::mutex> lock(lock_);
        if (!tcp_ && server_) {
            tcp_ = RefHolder<TcpSocket>(CreateTcpSocketV2(server_.get()));
            if (tcp_ && receiver_) {
                // A new socket has no receive thread yet: nothing waits for this lock here.
                registered_ = tcp_.Get();
                tcp_->SetReceiver(&buffer_, this);
            }
        }
        return tcp_;
    }

    std::mutex lock_;
    RefHolder<TcpSocket> tcp_;                  // guarded by lock_
    TcpSocket* registered_ = nullptr;           // guarded by lock_: the socket that reports to this object
    SHPReceiver* receiver_ = nullptr;           // guarded by lock_
    const std::unique_ptr<TCPAddress> server_;  // null for a wrapped connection
    shpRecieveBuffer buffer_;          // used by the receive thread, or by Receive when there is none
    bool resetBeforeAnyByte_ = false;  // what the last Receive ended on; its caller's thread only
    std::atomic<bool> ended_{false};   // a type-2 frame ended the connection; its end report is due
    std::atomic<bool> disconnecting_{false};
    WaitableEvent keepAliveReply_;
};

}  // namespace

SHPSocket* CreateSHPSocket(const char* host, uint16_t port) {
    std::unique_ptr<TCPAddress> server(CreateTCPAddress(host ? host : "", port, 1));
    if (!server) return nullptr;
    TcpSocket* tcp = CreateTcpSocketV2(server.get());
    if (!tcp) return nullptr;
    return new SHPSocketImpl(tcp, std::move(server));
}

SHPSocket* CreateSHPSocketFromTcp(TcpSocket* connected) {
    return connected ? new SHPSocketImpl(connected, nullptr) : nullptr;
}
