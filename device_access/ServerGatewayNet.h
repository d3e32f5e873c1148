#pragma once
// The transport to a server gateway: Modbus requests and replies in SHP frames on one TCP connection,
// after a login with a salted MD5 digest of the password. The connection opens on demand and is
// dropped after a failed send, a missing, failed or misfitting reply, a frame no request asked for
// found before a request goes out, or Close. A salt shorter than 8 characters is refused. The
// protocol carries no request id: a read answered as the previous, different read was is asked
// again on a new connection, a program's last page goes on a connection of its own, and after a
// reply time-out whatever comes on any connection within 2 s is dropped before the next request goes
// out.

#include <cstdint>

#include "device_access/ovNet.h"

class ServerGatewayNet : public ovNet {
public:
    // Takes effect at the next connect; an open connection and its login stay. User name and
    // password keep at most 255 characters each.
    virtual void Configure(const char* host, int32_t port, const char* userName, const char* password,
                           uint32_t networkId) = 0;
    // Frames dropped since creation because they did not answer the request waited for: the answer
    // to a request sent without a wait, one that had come before the request went out, or a read's
    // answer that read as the previous one and was asked again, or, while a late answer may be owed,
    // a late answer handed to a later request. Readable while a request waits.
    virtual uint32_t DroppedFrames() = 0;
};

// SHP message types of the server-gateway protocol.
enum ServerGatewayMessage : uint32_t {
    kSgwSaltRequest = 101,
    kSgwLogin = 102,
    kSgwRequest = 1001,
    kSgwSalt = 201,
    kSgwLoginAccepted = 202,
    kSgwLoginRefused = 203,
    kSgwReply = 2001,
    kSgwDeviceTimeout = 2002,
    kSgwDeviceCrcError = 2003,
    kSgwDeviceError = 2004,
    kSgwErrorResponse = 99,
};

// The largest request PDU and the largest reply payload the transport keeps.
inline constexpr int32_t kSgwPayloadMax = 1024;

class SHPSocket;

// "localhost", port 2020, no user, network ID 0, until configured.
ServerGatewayNet* CreateServerGatewayNet();
// The same, starting on an SHP socket that is already connected (and not logged in), which it owns;
// after that connection is dropped it connects to the configured address as usual.
ServerGatewayNet* CreateServerGatewayNetOn(SHPSocket* connected);
