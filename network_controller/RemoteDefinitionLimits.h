#pragma once
// The sizes a controller definition may have on its way to and from a remote controller.

#include <cstdint>

inline constexpr uint32_t kDefinitionBlockType = 1;
inline constexpr uint32_t kDefinitionBlockVersion = 1;
inline constexpr uint32_t kMaxUnpackedDefinition = 10485760;  // 10 MiB
inline constexpr uint32_t kMaxPackedDefinition = 6291456;     // 6 MiB
inline constexpr uint32_t kDefinitionChunkSize = 3072;
inline constexpr int32_t kMaxProgramBlocks = 511;
