#pragma once
// How a block of a scanned device maps to Modbus registers: its register, whether it takes two
// (a 32-bit float, low half first), its scale and its write rules; and the scale conversions.

#include <cstdint>

class FncBlkDef;

struct BlockRegInfo {
    char name[16] = {};
    int16_t reg = 0;
    uint8_t twoRegisters = 0;
    uint8_t scaleIndex = 0;
    uint8_t nv = 0;
    uint8_t readOnly = 0;
};

// The 16 register scale factors by value format code.
extern const float RegisterScaleTable[16];

BlockRegInfo MakeBlockRegInfo(FncBlkDef* block);
// Register values are scaled by the foundation's ScaleToRegister (value × scale, rounded half
// away from zero and saturated to -32768..32767) and ScaleFromRegister.
