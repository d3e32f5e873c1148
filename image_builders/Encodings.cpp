/*
 * Turns block inputs into the bytes that images store. The value and time writers append a
 * six-byte operand through one shared helper, so a constant, a connected source and an empty input
 * take the same room and differ in their contents. The other functions return a single byte or a
 * plain value for the caller to place, and HasValue decides for the numeric encodings whether a
 * constant is present.
 */
#include "image_builders/Encodings.h"

#include <cstring>

#include "image_builders/BlockFields.h"
#include "image_builders/CompactImageBuilder.h"

namespace {

const uint8_t kSevenSegmentFont[96] = {
    0xFF, 0xCF, 0xDF, 0xFF, 0xFF, 0xFF, 0xFF, 0xDF, 0xCF, 0xF9, 0xFF, 0xFF, 0xBF, 0x7F, 0xEF, 0xCF,  // 32
    0xC0, 0xF9, 0x64, 0x70, 0x59, 0x52, 0x42, 0xF8, 0x40, 0x50, 0xCF, 0xCF, 0x5E, 0x77, 0x7C, 0xFF,  // 48
    0xFF, 0x48, 0x40, 0xC6, 0xC0, 0x46, 0x4E, 0x42, 0x49, 0xF9, 0xE0, 0x4A, 0xC7, 0xC8, 0xC8, 0xC0,  // 64
    0x4C, 0xC0, 0x48, 0x52, 0xF8, 0xC1, 0xC1, 0xC1, 0x49, 0x59, 0x64, 0xC6, 0x5B, 0xF0, 0xDC, 0xF7,  // 80
    0xDF, 0x60, 0x43, 0x67, 0x61, 0x44, 0x4E, 0x50, 0x4B, 0xFB, 0xE1, 0x4F, 0xCF, 0x6B, 0x6B, 0x63,  // 96
    0x4C, 0x58, 0x6F, 0x52, 0x47, 0xE3, 0xE3, 0xE3, 0x49, 0x51, 0x6D, 0x4F, 0xCF, 0x79, 0x7F, 0xFF,  // 112
};

void PutOperand(CompactImageBuilder& b, float constant, uint8_t mode, uint8_t index) {
    b.out.PutF32(constant);
    b.out.Put8(mode);
    b.out.Put8(index);
}

}  // namespace

// Both sides are narrowed to float so that a mark that went through single precision still
// compares equal and reads as no value.
bool HasValue(double constant) {
    return static_cast<float>(constant) > static_cast<float>(kNoInputValue);
}

int64_t IntegerSetting(double constant) {
    constexpr double kBound = 4611686018427387904.0;  // 2^62
    if (!HasValue(constant)) return 0;                // the no-value mark, and NaN, which compares false
    if (constant >= kBound) return static_cast<int64_t>(kBound);
    if (constant <= -kBound) return -static_cast<int64_t>(kBound);
    return static_cast<int64_t>(constant);
}

uint8_t AnalogFilterMode(const BlockInputRef& input) {
    if (input.connected) return 2;
    // Doubling in unsigned 64 bits wraps where 2^62 * 2 would overflow a signed value. A constant
    // of 3.7 gives 6, and -1 gives 0xFE.
    return static_cast<uint8_t>(static_cast<uint64_t>(IntegerSetting(input.value)) * 2);
}

bool IsFahrenheitUnits(const char* units) {
    return std::strcmp(units, "f") == 0 || std::strcmp(units, "F") == 0;
}

bool UnitsContainFahrenheit(const char* units) {
    return std::strpbrk(units, "fF") != nullptr;
}

void PutValueOperand(CompactImageBuilder& b, const BlockInputRef& s) {
    CheckInputConstant(b, s, 1.0f);
    if (s.connected)
        PutOperand(b, 0.0f, 1, b.BlockIndexByName(s.source));
    else if (HasValue(s.value))
        PutOperand(b, static_cast<float>(s.value), 0, 0xFF);
    else
        PutOperand(b, 0.0f, 1, 0xFF);
}

void PutTimeOperand(CompactImageBuilder& b, const BlockInputRef& s, int32_t unit) {
    // The code tells the unit of a connected source, whose value is not known here. A constant is
    // converted to seconds instead and stored with code 0, so 1.5 minutes becomes 90.
    const uint8_t code = unit == 0 ? 3 : unit == 1 ? 2 : 1;
    const float seconds = unit == 0 ? 3600.0f : unit == 1 ? 60.0f : 1.0f;
    CheckInputConstant(b, s, seconds);
    if (s.connected)
        PutOperand(b, 0.0f, code, b.BlockIndexByName(s.source));
    else if (HasValue(s.value))
        PutOperand(b, static_cast<float>(s.value) * seconds, 0, 0xFF);
    else
        PutOperand(b, 0.0f, 1, 0xFF);
}

uint8_t DigitalIndex(CompactImageBuilder& b, const BlockInputRef& s) {
    return s.connected ? b.BlockIndexByName(s.source) : 0xFF;
}

// Complements DigitalIndex: a connected input gives its index there and 0xFF here, a constant
// gives 0xFF there and 0 or 1 here.
uint8_t DigitalConstant(const BlockInputRef& s) {
    if (s.connected) return 0xFF;
    return s.value != 0.0 ? 1 : 0;
}

uint8_t SevenSegment(unsigned char c) {
    return (c >= 32 && c < 128) ? kSevenSegmentFont[c - 32] : 0xFF;
}
