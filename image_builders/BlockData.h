#pragma once
// The block data that the PIC18 and Dravik images carry for each block type.

#include <cstdint>

class CompactImageBuilder;
class ImageWriter;
class CLKFncBlkDef;
class SCHFncBlkDef;
class FncBlkDef;
class RVFncBlkDef;
class WRVFncBlkDef;
class TXTFncBlkDef;

// Appends the data of `block` (at position `index` of the device) to the block data area.
void AppendBlockData(CompactImageBuilder& b, FncBlkDef* block, int32_t index);

// Parts of the block data, one file each.
void AppendFxPage(CompactImageBuilder& b, const char* formula, const char* blockName, bool formulaOfBlock);
void AppendRemoteReadData(CompactImageBuilder& b, RVFncBlkDef* block);
void AppendRemoteWriteData(CompactImageBuilder& b, WRVFncBlkDef* block);
// The entries of SCAN block `scan`: what the comm reads and writes elsewhere.
void AppendScanEntries(CompactImageBuilder& b, FncBlkDef* scan);
void AppendTextList(CompactImageBuilder& b, TXTFncBlkDef* block);

// Encodings that every family writes the same way.
// CLK: the count of day programs that have a day and a slot set, then 13 bytes each.
void PutClockPrograms(ImageWriter& out, CLKFncBlkDef* clock);
// SCH: the seven first times, then the seven second times, as u16 minutes (0xFFFF for none).
void PutScheduleTimes(ImageWriter& out, SCHFncBlkDef* schedule);
