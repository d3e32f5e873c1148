#pragma once
// The encodings that the DEV32 block records share, and the records that have a file of their own.

#include <cstdint>

#include "project_model/FncBlkDef.h"

class DEV32ProgImpl;
class EMFncBlkDef;
class WRVFncBlkDef;

// Plain input, 7 bytes: {f32 value, u8 state, u16 source}.
void PutInput(DEV32ProgImpl& b, const BlockInputRef& in);
// Timed input, 7 bytes: {f32 value in seconds, u8 code, u16 source}; the pin's kind is its time unit.
void PutTimedInput(DEV32ProgImpl& b, const BlockInputRef& in);
// The source's block number when the pin is connected, else 0xFFFF.
uint16_t ConnectedRef(DEV32ProgImpl& b, const BlockInputRef& in);

// WAV, WDV: 76 bytes.
void PutRemoteWrite(DEV32ProgImpl& b, WRVFncBlkDef* block);
// EM: the two texts and the message cut into literal and value segments.
void PutMail(DEV32ProgImpl& b, EMFncBlkDef* block);
