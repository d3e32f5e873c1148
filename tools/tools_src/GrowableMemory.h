#pragma once
// A growable block of memory: grows by factors of 4 from its first capacity, up to 100000000 bytes.

#include <cstdint>

class vMemory {
public:
    virtual ~vMemory() = default;
    virtual uint8_t* Data() = 0;
    virtual int32_t Capacity() const = 0;
    // Makes room for at least `n` bytes, keeping the contents. On failure `err` says why
    // ("exceeds max" or "not enough memory") and the block is unchanged.
    virtual bool Reserve(int64_t n, const char** err) = 0;
};

// The largest block a growable memory ever holds.
inline constexpr int64_t kMaxGrowableMemory = 100000000;

// A block of `initialCapacity` bytes (at least 1); null when memory is short. The caller owns it.
vMemory* CreatevMemory(int32_t initialCapacity);
