/*
 * Passes datagrams between a UdpRcvr and a socket of the network interface, which it owns, by
 * standing in as that socket's receiver. CreateUdpSocket makes the pair, and nothing is delivered
 * until SetReceiver attaches one.
 */
#include "transports/udp_multiframe/UdpSocket.h"

#include "tools/tools_src/ConsoleMsgs.h"

UdpSocketImpl::UdpSocketImpl(qdUdp* socket, uint16_t port) : socket_(socket), port_(port) {}

UdpSocketImpl::~UdpSocketImpl() {
    // This is the port asked for, so a socket created with port 0 is logged as 0 even though
    // Port() asks the socket.
    ConsolePrint(kConsoleInfo, "DestroyUdpSocket Port %d", port_);
    socket_->SetReceiver(nullptr);
    socket_.Release();
}

bool UdpSocketImpl::Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                         const char** error) {
    return socket_->Send(data, length, host, port, error);
}

void UdpSocketImpl::SetReceiver(UdpRcvr* receiver) {
    // The socket waits for a delivery in progress, so the old receiver is never called afterwards.
    socket_->SetReceiver(nullptr);
    receiver_ = receiver;
    // Attached again only after receiver_ is written, so the receive thread never sees it change
    // in mid-delivery.
    if (receiver) socket_->SetReceiver(this);
}

void UdpSocketImpl::Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) {
    if (receiver_) receiver_->OnReceive(data, length, fromHost, fromPort);
}

void UdpSocketImpl::OnError(const char* text) {
    if (receiver_) receiver_->OnError(text);
}

void UdpSocketImpl::OnClosed() {
    if (receiver_) receiver_->OnClosed();
}

UdpSocket* CreateUdpSocket(uint16_t port) {
    ConsolePrint(kConsoleInfo, "CreateUdpSocket Port %d", port);
    const char* error = nullptr;
    qdUdp* socket = CurrentNetInterface()->UdpCreate(&error, "UdpSocketImpl", port);
    if (!socket) return nullptr;
    return new UdpSocketImpl(socket, port);
}
