#pragma once
// The frame every exchange with an ESP32-based device travels in: a 32-byte header of eight
// little-endian words (format, cipher flag, payload length, CRC, command, time low, time high,
// reserved) and the payload. The CRC-16/MODBUS of the plain bytes from offset 16 protects it; with
// a password, everything from offset 16 on is AES-128-CBC enciphered, zero-padded to 16 bytes.

#include <cstdint>
#include <memory>

#include "tools/tools_src/StatusText.h"

namespace dev32 {
inline constexpr uint32_t kHeaderSize = 32;
inline constexpr uint32_t kDefaultCapacity = 1532;
inline constexpr uint32_t kCipherFlag = 32;
// Header word indexes.
enum HeaderWord : int {
    kFormat = 0,
    kCipher = 1,
    kPayloadLength = 2,
    kCrc = 3,
    kCommand = 4,
    kTimeLow = 5,
    kTimeHigh = 6
};
}  // namespace dev32

class Dev32CmdFrame : public ErrorHandler {
public:
    Dev32CmdFrame();

    // Makes the buffer hold a frame of `length` bytes, growing it (and starting a fresh header) when
    // it is too small; the total length becomes the header's payload length + 32.
    void Reserve(uint32_t length);
    // Writes a whole request: header (format 1, CRC 0, the command, the time) and the payload.
    void Build(uint32_t command, const uint8_t* payload, uint32_t payloadLength, uint64_t fileTimeUtc);
    // Stores the CRC and enciphers when the password is not blank.
    void Seal(const char* password);
    // Copies a datagram in and checks it; on failure *err points at the error text.
    bool Open(const uint8_t* data, uint32_t length, const char* password, const char** err);

    uint32_t Word(int index) const;
    void SetWord(int index, uint32_t value);
    uint32_t Command() const { return Word(dev32::kCommand); }
    uint32_t PayloadLength() const { return Word(dev32::kPayloadLength); }

    uint8_t* Data() { return buffer_.get(); }
    const uint8_t* Data() const { return buffer_.get(); }
    uint8_t* Payload() { return buffer_.get() + dev32::kHeaderSize; }
    const uint8_t* Payload() const { return buffer_.get() + dev32::kHeaderSize; }
    uint32_t TotalLength() const { return totalLength_; }
    uint32_t Capacity() const { return capacity_; }

private:
    // Payload length clamped to what the buffer holds, so a stale header cannot reach past it.
    uint32_t SafePayloadLength() const;
    uint16_t PlainCrc(uint32_t payloadLength) const;

    // Always 16 bytes larger than the capacity, so that the cipher's padding fits.
    std::shared_ptr<uint8_t[]> buffer_;
    uint32_t capacity_ = 0;
    uint32_t totalLength_ = 0;
};
