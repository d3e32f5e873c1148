#pragma once
// The time and id sources of the definition model. Tests and the project generator replace them so
// that new objects and change stamps come out the same on every run.

#include <cstdint>
#include <functional>

// A new block id: rising, time based.
uint32_t DrawBlockId();
// Replaces the block id source; an empty function restores the clock-based one.
void SetBlockIdSource(std::function<uint32_t()> source);

// The local FILETIME now, for change stamps.
uint64_t ModelNowLocal();
// Replaces the clock of the change stamps; an empty function restores the system clock.
void SetModelClock(std::function<uint64_t()> clock);

// Whole seconds since 2000-01-01 00:00 of a local FILETIME, cut to 32 bits.
uint32_t SecondsSince2000(uint64_t localFileTime);
