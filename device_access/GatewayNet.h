#pragma once
// The transport to an Ethernet-to-Modbus gateway: Modbus TCP frames on one connection, opened on
// demand and dropped after a failure.

#include <cstdint>

#include "device_access/ovNet.h"

class GatewayNet : public ovNet {
public:
    // The next transaction connects to this host and port anew.
    virtual void Configure(const char* host, int32_t port) = 0;
};

// "localhost", port 502, until configured.
GatewayNet* CreateGatewayNet();
