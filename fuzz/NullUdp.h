#pragma once
// A datagram socket that accepts every send and delivers nothing by itself; it keeps the receiver it
// was given, so a target can hand datagrams to the transport that owns it.

#include "transports/sockets/qdNetInterface.h"

class NullUdp : public qdUdp {
public:
    bool Send(const uint8_t*, int32_t, const char*, uint16_t, const char**) override { return true; }
    void SetReceiver(qdUdpReceiver* receiver) override { receiver_ = receiver; }
    bool IsRelayHost(const char*) override { return false; }
    uint16_t Port() const override { return 1; }
    qdUdpReceiver* Receiver() const { return receiver_; }

private:
    qdUdpReceiver* receiver_ = nullptr;
};
