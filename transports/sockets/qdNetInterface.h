#pragma once
// The portable layer's network: one process-wide network interface that makes TCP connections, TCP
// listeners and UDP sockets and reports the host's adapter. Incoming data reaches a receiver on the
// socket's own thread.

#include <netinet/in.h>

#include <cstdint>

class qdTcpReceiver {
public:
    virtual ~qdTcpReceiver() = default;
    virtual void Receive(const uint8_t* data, uint32_t length) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class qdTcp {
public:
    virtual ~qdTcp() = default;
    // Sends every byte or fails ("Send failed with error %d\n"); a failure leaves the connection closed.
    virtual bool Send(const uint8_t* data, uint32_t length, const char** error) = 0;
    // A different receiver restarts the receive thread for it.
    virtual void SetReceiver(qdTcpReceiver* receiver) = 0;
    virtual void StopReceive() = 0;
    // Tells the receiver, when one is set, that the connection closed.
    virtual void NotifyClosed() = 0;
};

class qdTcpListenerReceiver {
public:
    virtual ~qdTcpListenerReceiver() = default;
    // Takes over the accepted socket.
    virtual void OnAccept(int socket, uint32_t zero, const char* peerHost) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class qdTcpListener {
public:
    virtual ~qdTcpListener() = default;
    // Set it before the first connection arrives; the word is not used. True.
    virtual bool SetReceiver(qdTcpListenerReceiver* receiver, uint32_t word) = 0;
    virtual void Reserved() {}
    // The port it listens on.
    virtual uint16_t Port() const = 0;
};

class qdUdpReceiver {
public:
    virtual ~qdUdpReceiver() = default;
    virtual void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) = 0;
    virtual void OnError(const char* text) = 0;
    virtual void OnClosed() = 0;
};

class qdUdp {
public:
    virtual ~qdUdp() = default;
    // One datagram to a dotted address, a host name or "BROADCAST_HOST_NAME".
    virtual bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                      const char** error) = 0;
    // Null: none. Waits for a delivery in progress; a removed receiver is never called afterwards.
    virtual void SetReceiver(qdUdpReceiver* receiver) = 0;
    // Whether the host is a virtual node known to the socket's relay; false for a plain socket.
    virtual bool IsRelayHost(const char* host) = 0;
    // The bound port.
    virtual uint16_t Port() const = 0;
    // Whether a datagram has come that the receive thread has not handed on yet (still in the socket or
    // being delivered): a reader whose time is up sees it before deciding that nothing came. False where
    // the socket cannot tell.
    virtual bool DeliveryPending() { return false; }
};

inline constexpr int32_t kAdapterInfoSize = 21;

class qdNetInterface {
public:
    virtual ~qdNetInterface() = default;
    virtual const char* Name() = 0;
    virtual qdTcp* TcpConnect(const char* host, uint16_t port, const char** error) = 0;
    virtual qdTcpListener* TcpListen(uint16_t port, const char** error) = 0;
    // Port 0 lets the system choose.
    virtual qdUdp* UdpCreate(const char** error, const char* name, uint16_t port) = 0;
    // The 21-byte adapter record: MAC[6], IPv4[4] and valid, mask[4] and valid, gateway[4] and valid.
    virtual const uint8_t* AdapterInfo() = 0;
};

class qdEthernetInterface : public qdNetInterface {
public:
    virtual int32_t Reserved1(int32_t, int32_t, int32_t) { return 0; }
    virtual void Reserved2() {}
};

// The start-up interface: refuses everything with "No network interface".
class BLANKqdNetInterface : public qdNetInterface {
public:
    const char* Name() override { return "BLANK"; }
    qdTcp* TcpConnect(const char*, uint16_t, const char** error) override;
    qdTcpListener* TcpListen(uint16_t, const char** error) override;
    qdUdp* UdpCreate(const char** error, const char*, uint16_t) override;
    const uint8_t* AdapterInfo() override { return record_; }

private:
    uint8_t record_[kAdapterInfoSize] = {};
};

class EthernetAdapters;

// The interface over the machine's adapters and BSD sockets.
class qdEthernetInterfaceImpl : public qdEthernetInterface {
public:
    // Listeners bind to `listenAddress` (network order; any local address by default).
    explicit qdEthernetInterfaceImpl(in_addr_t listenAddress = htonl(INADDR_ANY));
    const char* Name() override { return "EthernetWin"; }
    qdTcp* TcpConnect(const char* host, uint16_t port, const char** error) override;
    qdTcpListener* TcpListen(uint16_t port, const char** error) override;
    qdUdp* UdpCreate(const char** error, const char* name, uint16_t port) override;
    // Read anew on every call, from the first adapter with an IPv4 address, into a record of the
    // calling thread (so that one thread's call never rewrites what another one reads).
    const uint8_t* AdapterInfo() override;

private:
    in_addr_t listenAddress_;
};

// The adapter record of the first adapter (in list order) whose address is not 0.0.0.0; all zero when none.
void MakeAdapterRecord(EthernetAdapters& adapters, uint8_t record[kAdapterInfoSize]);

// The process-wide current network interface: a BLANK one until start-up installs another.
qdNetInterface* CurrentNetInterface();
void SetCurrentNetInterface(qdNetInterface* net);

// A UDP socket bound to any local address and the port (0: a free one), broadcasting allowed, with its
// receive thread. Null with *error (the calling thread's text) on failure.
qdUdp* CreateqdUdp(uint16_t port, const char** error);
// The same, bound to one local address (network order), such as the loopback address.
qdUdp* CreateqdUdpOn(in_addr_t bindAddress, uint16_t port, const char** error);
// Wraps a connected socket (taken over).
qdTcp* CreateqdTcp(int socket);
