/*
 * Runs the CRC over a frame one bit at a time and compares it with the two bytes that end the
 * frame.
 */
#include "fieldsim/SimCrc.h"

namespace fieldsim {

uint16_t BitwiseCrc16(const uint8_t* data, size_t count) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

bool FrameCrcMatches(const uint8_t* frame, size_t length) {
    // One byte plus its CRC is the shortest frame accepted.
    if (length < 3) return false;
    uint16_t crc = BitwiseCrc16(frame, length - 2);
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

}  // namespace fieldsim
