#pragma once
// Messages longer than one datagram over a UDP socket: each message is cut into frames of at most
// 1338 payload bytes behind a 12-byte header, and the receiving side collects the frames of one
// sender and hands the whole message on. Two collectors let two senders have a message in flight.
// The header carries no message id: when the first frames of one message are lost, its last frames
// and the first ones of the sender's next message can make one message of the expected length.
// Frames come from one sender within 0.25 s of each other (on the steady clock), and a frame with
// another frame count than the message being collected starts a new message; beyond that every
// receiver checks what it is handed (the Dev32 frame's CRC). A datagram that cannot be taken is told
// on the console, at most one line every 10 s with the number of others since the last one, so that
// a flood of them cannot flood the console.

#include <cstdint>
#include <vector>

#include "tools/portable/qdErrorHandler.h"
#include "tools/portable/qdSmpLock.h"
#include "tools/tools_src/ConsoleMsgs.h"
#include "tools/tools_src/RefHolder.h"
#include "transports/sockets/qdNetInterface.h"

constexpr uint16_t kUdpmSignature = 998;
constexpr uint16_t kUdpmVersion = 1;
constexpr int32_t kUdpmHeaderSize = 12;
constexpr int32_t kUdpmFramePayload = 1338;
constexpr int32_t MAX_USER_UDP_BUFFER = 1350;

// Size classes: 0 carries up to 1,000,000 bytes and paces its frames, 1 up to 10,000 bytes unpaced.
constexpr int32_t kUdpmLargeClass = 0;
constexpr int32_t kUdpmSmallClass = 1;
uint32_t UdpmClassMaxBytes(int32_t sizeClass);
uint32_t UdpmClassFrames(int32_t sizeClass);

// The header as it travels (six little-endian 16-bit words).
struct UDPMheader {
    uint16_t signature;
    uint16_t version;
    uint16_t frameIndex;
    uint16_t payloadLength;
    uint16_t nframes;
    uint16_t checksum;

    uint16_t Sum() const {
        return static_cast<uint16_t>(signature + version + frameIndex + payloadLength + nframes);
    }
    void Write(uint8_t* out) const;
    static UDPMheader Read(const uint8_t* in);
};

class UDPMultiImpl : public qdUdp, public qdUdpReceiver, public qdErrorHandler, public ConsoleMsgs {
public:
    // Takes over the socket and becomes its receiver; the word is not used.
    UDPMultiImpl(qdUdp* socket, int32_t sizeClass, uint32_t word, const char* name);
    ~UDPMultiImpl() override;

    // One thread sends at a time. False with the socket's error as soon as one datagram fails.
    bool Send(const uint8_t* data, int32_t length, const char* host, uint16_t port,
              const char** error) override;
    void SetReceiver(qdUdpReceiver* receiver) override;
    bool IsRelayHost(const char* host) override { return socket_->IsRelayHost(host); }
    uint16_t Port() const override { return socket_->Port(); }
    bool DeliveryPending() override { return socket_->DeliveryPending(); }

    // One frame from the socket's receive thread.
    void Receive(const uint8_t* data, int32_t length, const char* fromHost, uint16_t fromPort) override;
    void OnError(const char* text) override;
    void OnClosed() override;

private:
    struct Collector {
        uint16_t port = 0;
        char host[64] = {};
        std::vector<uint8_t> data;
        std::vector<uint16_t> frameLength;  // 0: not received yet
        uint32_t expected = 0;
        uint32_t count = 0;
        uint64_t lastFrameUs = 0;

        void Clear();
        // Drops the frames collected; the sender stays.
        void Restart();
        bool IsStale(uint64_t nowUs) const;
    };

    Collector* FindCollector(const char* fromHost, uint16_t fromPort, uint64_t nowUs);
    const char* CheckFrame(const uint8_t* data, int32_t length, UDPMheader* header) const;
    // Joins the frames in index order and hands the message to the receiver.
    void Deliver(Collector& collector);
    // Prints the line of a datagram that cannot be taken, unless one was printed less than 10 s ago.
    void TellUnreadable(uint64_t nowUs, uint32_t level, const char* line);

    RefHolder<qdUdp> socket_;
    RefHolder<qdSmpLock> lock_;
    qdUdpReceiver* receiver_ = nullptr;
    uint32_t capacity_;
    Collector collectors_[2];
    uint8_t sendBuffer_[kUdpmHeaderSize + kUdpmFramePayload] = {};
    bool pacing_;
    // Receive thread only.
    bool told_ = false;
    uint64_t toldUs_ = 0;
    uint32_t heldBack_ = 0;
};
