#pragma once
// The operand encodings that block data shares: value (VO), time (TO), digital index (DI) and digital
// constant (DC); and the seven-segment font of Dravik labels.

#include <cstdint>

#include "project_model/FncBlkDef.h"

class CompactImageBuilder;

// True when an input constant carries a value (above -1e36 in single precision).
bool HasValue(double constant);
// The integer part of a stored number, kept inside the i32 range (NaN gives 0).
int32_t IntegerPart(double value);

// Units that mark a Fahrenheit value: exactly "f" or "F".
bool IsFahrenheitUnits(const char* units);
// A device history setting as the images store it: its low 16 bits when enabled and set, else 0.
uint16_t HistorySetting(uint8_t enabled, uint32_t value);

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
