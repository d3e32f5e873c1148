#pragma once
// What every Modbus user shares: big-endian fields of a PDU, scaled registers, exception and function names.

#include <cstdint>

// A field at a fixed offset of a PDU or frame.
struct PduField {
    uint32_t offset;

    uint8_t GetU8(const uint8_t* base) const { return base[offset]; }
    uint16_t GetU16(const uint8_t* base) const {
        return static_cast<uint16_t>(base[offset] << 8 | base[offset + 1]);
    }
    int16_t GetI16(const uint8_t* base) const { return static_cast<int16_t>(GetU16(base)); }
    void PutU8(uint8_t value, uint8_t* base) const { base[offset] = value; }
    void PutU16(uint16_t value, uint8_t* base) const {
        base[offset] = static_cast<uint8_t>(value >> 8);
        base[offset + 1] = static_cast<uint8_t>(value);
    }
};

// value x scale rounded half away from zero, held within -32768..32767.
int32_t ScaleToRegister(float value, float scale);
float ScaleFromRegister(float scale, int32_t raw);

const char* ModbusExceptionName(uint32_t code);
const char* ModbusFunctionName(uint32_t code);
