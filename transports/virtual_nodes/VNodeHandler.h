#pragma once
// One partner of this virtual node: the name server or a paired node. It keeps the partner's
// addresses and when it was listed and last heard from, sends it a keep-alive after 10 s without
// traffic, and sends datagrams to it through the send queue.

#include <cstdint>

#include "tools/portable/qdSmpLock.h"
#include "tools/portable/qdTimer.h"
#include "tools/tools_src/RefHolder.h"
#include "transports/udp_multiframe/UDPSendQueue.h"
#include "transports/virtual_nodes/VNodePacket.h"

enum VNodeAge : int32_t { kVnPending = 0, kVnAlive = 1, kVnDead = 2 };

struct VNodeAddress {
    char text[32];
    uint32_t port;
};

constexpr uint32_t kVnKeepAliveMs = 10000;
constexpr uint64_t kVnDeadAfterMs = 60000;

// The partner's age at `now` (FILETIME).
VNodeAge AgeOf(const VNodeInfo& info, uint64_t now);

class UDPVNodeHandler : public qdTimerCB {
public:
    explicit UDPVNodeHandler(bool isNameServer);
    ~UDPVNodeHandler() override;
    UDPVNodeHandler(const UDPVNodeHandler&) = delete;
    UDPVNodeHandler& operator=(const UDPVNodeHandler&) = delete;

    // Takes the addresses, builds the keep-alive, starts the 10 s cycle and sends one keep-alive now.
    void Start(const char* ownNodeName, const VNodeAddress& address, const VNodeAddress& secondAddress,
               UDPSendQueue* sendQueue);
    void SendKeepAlive();
    void OnTimer() override;
    // Queues a datagram for the partner ("Not Initialized", "Destination not on-line", the queue's error).
    bool Send(const uint8_t* data, int32_t length, const char** error);
    VNodeAge Age();
    VNodeInfo Info();
    // A datagram from the partner's public address arrived.
    void MarkHeard();
    // Whether the partner's public address is this one.
    bool IsAt(const char* addressText, uint32_t port);
    // Back to not started: no keep-alives, no send queue.
    void Reset();

private:
    VNodeInfo info_{};
    const bool isNameServer_;
    UDPSendQueue* sendQueue_ = nullptr;
    RefHolder<qdTimer> timer_;
    bool started_ = false;
    uint8_t keepAlive_[kVnSmallPacket] = {};
    int32_t keepAliveLength_ = 0;
    RefHolder<qdSmpLock> lock_;
};
