#pragma once
// A datagram socket that accepts every send and delivers nothing, for targets that feed datagrams in
// by hand.

#include "tools/tools_src/qdNetInterface.h"

class NullUdp : public qdUdp {
public:
    bool Send(const uint8_t*, int32_t, const char*, uint16_t, const char**) override { return true; }
    void SetReceiver(qdUdpReceiver*) override {}
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return 1; }
};
