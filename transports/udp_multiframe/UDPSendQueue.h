#pragma once
// A ring of datagrams in front of a UDP socket: senders put a datagram in and return at once, the
// queue's own thread sends them in order.

#include <cstdint>

#include "tools/portable/qdEventFlagGroup.h"
#include "tools/portable/qdSmpLock.h"
#include "tools/portable/qdThread.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/RefHolder.h"
#include "transports/sockets/qdNetInterface.h"

class UDPSendQueue {
public:
    virtual ~UDPSendQueue() = default;
    // Longer datagrams are cut to kUdpQueuePayload bytes; "UDP send queue full" after about 100 ms.
    virtual bool Enqueue(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                         const char** error) = 0;
};

constexpr int32_t kUdpQueueEntries = 20;
constexpr int32_t kUdpQueuePayload = 1450;

class UDPSendQueueImpl : public UDPSendQueue, public qdThreadParent, public ConsoleMsgs {
public:
    // Sends through `socket` (not owned), which must outlive the queue.
    explicit UDPSendQueueImpl(qdUdp* socket);
    ~UDPSendQueueImpl() override;

    bool Enqueue(const uint8_t* data, int32_t length, const char* host, uint16_t port,
                 const char** error) override;
    bool ThreadStep() override;

private:
    struct Entry {
        char host[32];
        uint16_t port;
        uint8_t payload[kUdpQueuePayload];
        int32_t length;
    };

    bool IsFull() const { return (write_ + 1) % kUdpQueueEntries == read_; }

    qdUdp* socket_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
    Entry entries_[kUdpQueueEntries] = {};
    RefHolder<qdSmpLock> lock_;
    RefHolder<qdEventFlagGroup> flags_;
    qdGrpEventFlag* pending_ = nullptr;
    qdGrpEventFlag* stop_ = nullptr;
    RefHolder<qdThread> thread_;
};
