#pragma once
// The time and id sources of the definition model. Tests and the project generator replace them so
// that new objects come out the same on every run.

#include <cstdint>
#include <functional>

// A new block id: rising, time based (seconds since 1601, low 32 bits, at least last + 1).
uint32_t DrawBlockId();

// Replaces the block id source; an empty function restores the clock-based one.
void SetBlockIdSource(std::function<uint32_t()> source);
