#pragma once
// The history section of the PIC18 and Dravik images: the device's history settings and one entry per
// history item whose block exists.

#include <cstddef>
#include <cstdint>
#include <string>

class CompactImageBuilder;
class DeviceDef;
class ImageWriter;
struct DeviceHistoryPoint;

// The device's four history settings around the item count, as every family keeps them (first, count,
// second, third, fourth): a setting's value when it is enabled and set, else 0, each in 16 bits. A value
// past them sets `refused` (the device's setting and the value named) and is never cut. Returns the
// offset of the count.
size_t PutHistorySettings(ImageWriter& out, DeviceDef* device, std::string* refused);

// Writes the section at the current position and fills header offsets 9, 11 and 13.
void WritePic18History(CompactImageBuilder& b);
void WriteDravikHistory(CompactImageBuilder& b);

// The flags byte of a history item: bits 0, 1 (and 4 when `withThirdFlag`) from its first flags; its
// fourth flag sets bit 3 for a block of Fahrenheit values (each family has its own rule), else bit 2.
uint8_t HistoryItemFlags(const DeviceHistoryPoint& item, bool fahrenheit, bool withThirdFlag);
