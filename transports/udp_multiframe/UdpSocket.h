#pragma once
// The plain UDP socket the rest of the system uses, over a socket of the current network interface,
// and its receiver.

#include <cstdint>

#include "tools/tools_src/RefHolder.h"
#include "transports/sockets/qdNetInterface.h"

class UdpRcvr {
public:
    virtual ~UdpRcvr() = default;
    virtual void OnReceive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class UdpSocket {
public:
    virtual ~UdpSocket() = default;
    virtual bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                      const char** error) = 0;
    // Null stops deliveries.
    virtual void SetReceiver(UdpRcvr* receiver) = 0;
    virtual bool IsOk() { return true; }
    // The bound port.
    virtual uint16_t Port() const = 0;
};

class UdpSocketImpl : public UdpSocket, public qdUdpReceiver {
public:
    // Takes over the socket.
    UdpSocketImpl(qdUdp* socket, uint16_t port);
    ~UdpSocketImpl() override;

    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override;
    void SetReceiver(UdpRcvr* receiver) override;
    uint16_t Port() const override { return socket_->Port(); }

    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override;
    void OnError(const char* text) override;
    void OnClosed() override;

private:
    RefHolder<qdUdp> socket_;
    // Written while the socket's receiver is cleared or under the socket's delivery lock.
    UdpRcvr* receiver_ = nullptr;
    uint16_t port_;
};

// A socket of the current network interface on the port (0: a free one) with no receiver; null when
// the interface cannot make one.
UdpSocket* CreateUdpSocket(uint16_t port);
