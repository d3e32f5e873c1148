#pragma once
// SHP frames: a 12-byte header {u32 magic 0x62A0B300, u32 type, u32 payload size}, little-endian,
// followed by the payload. shpRecieveBuffer assembles one frame from the bytes a TCP socket reads.

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/tools_src/StatusText.h"
#include "transports/sockets/TcpSocket.h"

inline constexpr uint32_t kShpMagic = 0x62A0B300u;
inline constexpr uint32_t kShpHeaderSize = 12;
inline constexpr uint32_t kShpMaxPayload = 40000000;
inline constexpr uint32_t kShpInitialCapacity = 100000;
// Room added beyond a frame that does not fit the current block.
inline constexpr uint32_t kShpGrowthRoom = 50000;

// Frame types the socket handles itself.
inline constexpr uint32_t kShpTypeError = 2;
inline constexpr uint32_t kShpTypeKeepAlive = 11;
inline constexpr uint32_t kShpTypeKeepAliveReply = 12;

// Header and payload as one block, ready for one send.
std::vector<uint8_t> BuildShpFrame(uint32_t type, uint32_t size, const void* data, uint32_t len);

class shpRecieveBuffer : public RecieveBuffer, public ErrorHandler {
public:
    enum State : uint32_t { kEmpty = 0, kHeaderPart = 1, kPayloadPending = 2, kComplete = 3 };

    shpRecieveBuffer();

    void Reset() override;
    const char* ErrorText() override { return ErrorHandler::ErrorText(); }
    bool IsComplete() override { return state_ == kComplete; }
    uint8_t* WritePointer() override { return frame_.get() + received_; }
    uint32_t BytesNeeded() override;
    bool Add(uint32_t n) override;

    uint32_t Type() const { return Field(4); }
    uint32_t PayloadSize() const { return Field(8); }
    const uint8_t* Payload() const { return frame_.get() + kShpHeaderSize; }
    uint32_t Capacity() const { return capacity_; }
    uint32_t State() const { return state_; }

private:
    uint32_t Field(uint32_t offset) const;
    void SetField(uint32_t offset, uint32_t value);
    bool CheckHeader();
    // A frame the peer announced but that cannot be taken becomes a complete type-2 frame with `text`.
    void ReplaceWithErrorFrame(const char* text);

    std::unique_ptr<uint8_t[]> frame_;
    uint32_t capacity_ = kShpInitialCapacity;
    uint32_t received_ = 0;
    uint32_t state_ = kEmpty;
};
