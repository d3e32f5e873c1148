/*
 * Computes the checksum of Modbus serial frames from two byte tables built at compile time. Add
 * carries the running value from call to call, so a block may come in pieces; Append and Check
 * work on whole frames.
 */
#include "transports/modbus/ModbusCrc16.h"

#include <array>

namespace {

struct CrcTables {
    std::array<uint8_t, 256> high{};
    std::array<uint8_t, 256> low{};
};

constexpr CrcTables MakeTables() {
    CrcTables tables;
    for (int i = 0; i < 256; ++i) {
        // Entry i is what eight shifts make of byte i alone: i = 1 gives 0xC0C1, so high holds
        // 0xC0 and low 0xC1.
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
        tables.high[i] = static_cast<uint8_t>(crc >> 8);
        tables.low[i] = static_cast<uint8_t>(crc & 0xFF);
    }
    return tables;
}

constexpr CrcTables kTables = MakeTables();

}  // namespace

void ModbusCrc16::Add(const uint8_t* data, int32_t n) {
    if (!data) return;
    uint8_t high = high_;
    uint8_t low = low_;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t index = low ^ data[i];
        low = high ^ kTables.low[index];
        high = kTables.high[index];
    }
    high_ = high;
    low_ = low;
}

uint16_t ModbusCrc16::Of(const uint8_t* data, int32_t n) {
    ModbusCrc16 crc;
    crc.Add(data, n);
    return crc.Value();
}

void ModbusCrc16::Append(uint8_t* frame, int32_t n) {
    const uint16_t value = Of(frame, n);
    frame[n] = static_cast<uint8_t>(value & 0xFF);
    frame[n + 1] = static_cast<uint8_t>(value >> 8);
}

bool ModbusCrc16::Check(const uint8_t* frame, int32_t n) {
    // Three bytes are the least: one of content and two of CRC.
    if (!frame || n < 3) return false;
    const uint16_t carried = static_cast<uint16_t>((frame[n - 1] << 8) + frame[n - 2]);
    return carried == Of(frame, n - 2);
}
