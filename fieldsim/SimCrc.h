#pragma once
// The Modbus RTU CRC-16, computed bit by bit. The simulator keeps its own code so that it checks the
// program's table-driven CRC instead of sharing it.

#include <cstddef>
#include <cstdint>

namespace fieldsim {

// CRC-16 with the reflected polynomial 0xA001 and the initial value 0xFFFF. On the line the low byte
// goes first.
uint16_t BitwiseCrc16(const uint8_t* data, size_t count);

// True when the last two bytes of the frame are the CRC of the bytes before them (low byte first).
bool FrameCrcMatches(const uint8_t* frame, size_t length);

}  // namespace fieldsim
