#pragma once
// The Modbus RTU CRC-16 (reflected polynomial 0xA001, initial value 0xFFFF, no final XOR),
// computed a byte at a time with the two 256-entry byte tables of the Modbus serial line
// method. A frame carries Value() low byte first.

#include <cstdint>

class ModbusCrc16 {
public:
    void Add(const uint8_t* data, int32_t n);
    uint16_t Value() const { return static_cast<uint16_t>((high_ << 8) | low_); }
    void Reset() { high_ = low_ = 0xFF; }

    // The CRC of a whole block.
    static uint16_t Of(const uint8_t* data, int32_t n);
    // Appends the CRC (low byte first) at frame[n] and frame[n + 1].
    static void Append(uint8_t* frame, int32_t n);
    // True when the last two bytes of an n-byte frame (n >= 3) are the CRC of the bytes before them.
    static bool Check(const uint8_t* frame, int32_t n);

private:
    uint8_t high_ = 0xFF;
    uint8_t low_ = 0xFF;
};
