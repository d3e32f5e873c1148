#pragma once
// The history section of the PIC18 and Dravik images: the device's history settings and one entry per
// history item whose block exists.

class CompactImageBuilder;

// Writes the section at the current position and fills header offsets 9, 11 and 13.
void WritePic18History(CompactImageBuilder& b);
void WriteDravikHistory(CompactImageBuilder& b);
