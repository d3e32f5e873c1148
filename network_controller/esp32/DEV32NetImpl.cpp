/*
 * Sends command frames to one device over a datagram socket and hands the opened replies to a
 * receiver. Send resolves the peer, notes its address and passes the frame's bytes to the socket;
 * replies come back through Receive on the socket's receive thread, which checks the sender, picks
 * how to open the datagram and reports the result. The two threads share the noted address and the
 * password under one lock, while the receiver pointer is atomic. The socket delivers here only
 * after the first Send, and the destructor detaches it again.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "network_controller/esp32/DEV32Net.h"
#include "network_controller/esp32/Dev32CmdFrame.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/RefHolder.h"
#include "tools/tools_src/StatusText.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/sockets/TcpAddress.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

class DEV32NetImpl : public DEV32Net, public qdUdpReceiver, public ErrorHandler {
public:
    DEV32NetImpl(const char* host, uint16_t port, qdUdp* socket, const char* password, uint8_t hostIsNodeName,
                 bool anySender)
        : port_(port), socket_(socket), hostIsNodeName_(hostIsNodeName), anySender_(anySender) {
        CopyText(host_, host);
        CopyText(password_, password);
    }
    ~DEV32NetImpl() override {
        // No delivery may reach a destroyed transport.
        if (socket_ && registered_) socket_->SetReceiver(nullptr);
    }

    bool Send(Dev32CmdFrame* frame, const char** err) override {
        *err = ErrorText();
        if (!socket_) {
            SetError("UDP did not initialize properly");
            return false;
        }
        // Registration happens once, on the first Send that has a socket; until then Receive is
        // not attached to it.
        if (!registered_) {
            socket_->SetReceiver(this);
            registered_ = 1;
        }
        std::unique_ptr<TCPAddress> address(CreateTCPAddress(host_, port_, hostIsNodeName_ ? 0 : 1));
        if (!address) {
            SetError("UDP Send Error(no memory)");
            return false;
        }
        const char* sendError = nullptr;
        {
            // The address is noted before the datagram leaves, because a reply may reach the
            // receive thread before the socket's Send returns and would be dropped as a
            // stranger's.
            std::lock_guard<std::mutex> hold(peerLock_);
            peerHost_ = address->DottedText();
        }
        if (!socket_->Send(frame->Data(), static_cast<int32_t>(frame->TotalLength()), address->DottedText(),
                           address->Port(), &sendError)) {
            SetError("UDP Send Error(%s)", sendError ? sendError : "");
            return false;
        }
        return true;
    }
    void SetReceiver(DEV32NetReceiver* receiver) override { receiver_ = receiver; }
    const char* GetPassword() override { return password_; }
    // A null socket answers false here and in ReplyPending, so both may be asked before any
    // successful Send.
    bool CanRetry() override { return socket_ && socket_->IsRelayHost(host_); }
    bool ReplyPending() override { return socket_ && socket_->DeliveryPending(); }
    void ChangePassword(const char* password) override {
        std::lock_guard<std::mutex> hold(peerLock_);
        CopyText(password_, password);
    }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        // Loaded once, so the null check and the later calls use the same pointer even if
        // SetReceiver runs meanwhile.
        DEV32NetReceiver* receiver = receiver_.load();
        if (!receiver || length < 0) return;
        // The password is copied so that opening the frame and calling the receiver happen outside
        // the lock. peerLock_ is not recursive, so a receiver that calls ChangePassword from
        // OnFrame would otherwise lock it twice.
        std::string password;
        {
            std::lock_guard<std::mutex> hold(peerLock_);
            // Datagrams from anyone but the device are not its replies.
            if (!anySender_ && (fromPort != port_ || peerHost_ != (fromHost ? fromHost : ""))) return;
            password = password_;
        }
        // Replies are opened plain; an enciphered one is opened with the device's password. Under a
        // password a plain reply is refused: anyone on the path could have made it.
        const bool enciphered = length >= 8 && GetU32(data + 4) == dev32::kCipherFlag;
        if (!enciphered && !anySender_ && !IsBlankText(password.c_str())) {
            receiver->OnUnreadable("Response Frame Error:a plain reply on a link with a password");
            return;
        }
        Dev32CmdFrame frame;
        const char* openError = nullptr;
        if (frame.Open(data, static_cast<uint32_t>(length), enciphered ? password.c_str() : "", &openError)) {
            receiver->OnFrame(&frame, fromHost, fromPort);
            return;
        }
        char text[1024];
        FormatText(text, sizeof text, "Response Frame Error:%s", openError);
        receiver->OnUnreadable(text);
    }
    void OnError(const char* text) override { Notify(receiver_.load(), "UDP Error(%s)", text ? text : ""); }
    void OnClosed() override { Notify(receiver_.load(), "UDP Error(%s)", "Closed"); }

private:
    // Receive-thread failures go to the receiver in a text of their own: the error text belongs to
    // the sending thread.
    static void Notify(DEV32NetReceiver* receiver, const char* format, const char* detail) {
        if (!receiver) return;
        char text[1024];
        FormatText(text, sizeof text, format, detail);
        receiver->OnError(text);
    }

    char host_[256] = {};
    uint16_t port_;
    // Destroyed after peerLock_ and peerHost_, which are declared later, so the destructor body
    // has to detach the receiver before the members go.
    std::unique_ptr<qdUdp> socket_;
    uint8_t registered_ = 0;
    std::atomic<DEV32NetReceiver*> receiver_{nullptr};
    uint8_t hostIsNodeName_;
    bool anySender_;
    char password_[256] = {};
    // Guards what the receive thread reads: the address last sent to and the password.
    std::mutex peerLock_;
    std::string peerHost_;
};

}  // namespace

DEV32Net* CreateDEV32Net(const char* host, uint16_t port, qdUdp* socket, const char* password,
                         uint8_t hostIsNodeName, bool anySender) {
    return new DEV32NetImpl(host, port, socket, password, hostIsNodeName, anySender);
}
