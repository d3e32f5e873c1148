#pragma once
// Payload records of the Dev32 commands that carry Modbus requests to the controller's own line.

#include <cstdint>
#include <vector>

// One Modbus request or reply: the PDU without address and CRC.
struct MbTransactionFrame {
    uint32_t address = 0;
    uint8_t data[256] = {};
    uint32_t length = 0;
};

inline constexpr uint32_t kMbTransactionRecordType = 9025;
inline constexpr uint32_t kMbTransactionRecordVersion = 1;

// Record 9025: u32 time-out (ms), u8 flag, u32 device address, u32 length, the PDU bytes.
std::vector<uint8_t> EncodeMbTransaction(uint32_t timeoutMs, uint8_t flag, const MbTransactionFrame& frame);
// Reads a reply record into `frame`; null on success, else why it was refused (a wrong type or
// version, a body too short, a PDU longer than the frame holds or than the record carries).
const char* DecodeMbTransaction(const uint8_t* payload, uint32_t length, MbTransactionFrame* frame);
