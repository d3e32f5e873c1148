// The viewer link over UDP on 127.0.0.1: nothing beyond this machine can reach the manager, and only
// the viewer's own port may send it commands.

#include <arpa/inet.h>

#include <atomic>
#include <cstring>

#include "tools/message_manager/MsgMgr.h"
#include "tools/tools_src/RefHolder.h"
#include "transports/sockets/qdNetInterface.h"

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";

class MsgMgrLoopbackTransport : public MsgMgrTransport, public qdUdpReceiver {
public:
    MsgMgrLoopbackTransport(qdUdp* socket, uint16_t viewerPort) : socket_(socket), viewerPort_(viewerPort) {}
    ~MsgMgrLoopbackTransport() override {
        // Detached before the socket is released, so that no datagram is delivered to an object
        // being destroyed.
        socket_->SetReceiver(nullptr);
        socket_.Release();
    }

    bool Send(const uint8_t* data, uint32_t length, const char** error) override {
        return socket_->Send(data, static_cast<int32_t>(length), kLoopbackHost, viewerPort_, error);
    }

    void SetReceiver(qdMsgMgrNetReceiver* receiver) override {
        socket_->SetReceiver(nullptr);  // waits for a delivery in progress
        // Changed only while the socket has no receiver, which is why Receive can read it without
        // a lock.
        receiver_ = receiver;
        if (receiver) socket_->SetReceiver(this);
    }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override {
        // The host is compared as text, so it must arrive in exactly this dotted form. Datagrams
        // from other ports are dropped silently and cannot count as the answer to a handshake.
        if (fromPort != viewerPort_ || std::strcmp(fromHost, kLoopbackHost) != 0) return;
        if (receiver_) receiver_->Receive(data, length);
    }
    void OnError(const char*) override {}
    void OnClosed() override {}

private:
    RefHolder<qdUdp> socket_;
    uint16_t viewerPort_;
    qdMsgMgrNetReceiver* receiver_ = nullptr;
};

}  // namespace

MsgMgrTransport* CreateLoopbackMsgMgrTransport(uint16_t viewerPort, const char** error) {
    // The socket call expects the address in network byte order, hence htonl. On failure its error
    // text goes straight to the caller and no transport is made.
    qdUdp* socket = CreateqdUdpOn(htonl(INADDR_LOOPBACK), 0, error);
    if (!socket) return nullptr;
    return new MsgMgrLoopbackTransport(socket, viewerPort);
}
