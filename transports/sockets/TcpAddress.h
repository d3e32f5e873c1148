#pragma once
// TCPAddress: one IPv4 endpoint (address and port) for the sockets, with its texts for messages.

#include <netinet/in.h>

#include <cstdint>

// The host name that stands for the IPv4 broadcast address.
inline constexpr const char* kBroadcastHostName = "BROADCAST_HOST_NAME";

class TCPAddress {
public:
    virtual ~TCPAddress() = default;
    virtual const sockaddr_in* SockAddr() const = 0;
    virtual int32_t SockAddrSize() const = 0;
    // "%d.%d.%d.%d" of a resolved address; the host as given when not resolved.
    virtual const char* DottedText() const = 0;
    virtual uint16_t Port() const = 0;
    // "(host:port)".
    virtual const char* Description() const = 0;
    // False with the reason when the host was not resolved.
    virtual bool IsValid(const char** error) const = 0;
};

// `resolve` set: takes the host as a dotted address or looks it up (first IPv4 answer). Clear: keeps the
// host text and the port only; such an address is not valid.
TCPAddress* CreateTCPAddress(const char* host, uint16_t port, uint8_t resolve);
TCPAddress* CreateTCPAddressFromSockaddr(const sockaddr_in& address);

// The socket start-up, once per process: nothing to start here but the broken-pipe signal, which a
// send to a closed peer must not raise.
bool InitWinsock(const char** error);
