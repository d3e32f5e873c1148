#pragma once
// The operand encodings that block data shares: value (VO), time (TO), digital index (DI) and digital
// constant (DC); and the seven-segment font of Dravik labels.

#include <cstdint>

#include "project_model/FncBlkDef.h"

class CompactImageBuilder;

// True when an input constant carries a value (above -1e36 in single precision).
bool HasValue(double constant);
// The integer part of an input's constant as a setting, in 64 bits: 0 for the no-value mark and NaN;
// beyond +-2^62 (where every double is a multiple of 1024) kept at +-2^62, which has the same low bits.
int64_t IntegerSetting(double constant);
// The filter byte of a PIC18 or DEV32 analog input: 2 when connected, else the low byte of twice the
// constant's integer part.
uint8_t AnalogFilterMode(const BlockInputRef& input);

// Units that mark a Fahrenheit value in the PIC18 and Dravik images: exactly "f" or "F".
bool IsFahrenheitUnits(const char* units);
// Units that mark a Fahrenheit value in the DEV32 images: any that contain an "f" or "F" ("oF", "degF").
bool UnitsContainFahrenheit(const char* units);

// VO(s), 6 bytes.
void PutValueOperand(CompactImageBuilder& b, const BlockInputRef& s);
// TO(s, unit), 6 bytes; unit 0 hours, 1 minutes, 2 seconds (any other unit counts as seconds).
void PutTimeOperand(CompactImageBuilder& b, const BlockInputRef& s, int32_t unit);
// DI(s): the source block's index when connected, else 0xFF.
uint8_t DigitalIndex(CompactImageBuilder& b, const BlockInputRef& s);
// DC(s): 0xFF when connected, else 1 for a constant other than 0, else 0.
uint8_t DigitalConstant(const BlockInputRef& s);

// The seven-segment pattern of a character (a lit segment is a 0 bit); 0xFF outside codes 32..127.
uint8_t SevenSegment(unsigned char c);
