#pragma once
// The transport to an Ethernet-to-Modbus gateway: Modbus TCP frames on one connection, opened on
// demand and dropped after a failure. A reply counts only when its transaction id and unit match the
// request; every request has its own transaction id, also one sent without waiting for its reply.

#include <cstdint>

#include "device_access/ovNet.h"

class GatewayNet : public ovNet {
public:
    // The next transaction connects to this host and port anew.
    virtual void Configure(const char* host, int32_t port) = 0;
    // Frames dropped since creation because they did not answer the request waited for: another
    // transaction id or unit (a late or repeated reply, the answer to a request sent without a wait),
    // or, while a late answer may be owed, a late answer handed to a later request.
    virtual uint32_t DroppedFrames() = 0;
};

// "localhost", port 502, until configured.
GatewayNet* CreateGatewayNet();
