#pragma once
// A growable set of non-negative bit indexes, kept as a chain of 1024-bit blocks.

#include <cstdint>

class ChainedBitSet {
public:
    ChainedBitSet();
    ~ChainedBitSet();
    ChainedBitSet(const ChainedBitSet&) = delete;
    ChainedBitSet& operator=(const ChainedBitSet&) = delete;

    // Sets a bit, growing the chain as needed; a negative bit is ignored.
    void Set(int32_t bit);
    // Whether a bit is set; false for a negative bit or one beyond the capacity (the set does not grow).
    bool Test(int32_t bit) const;
    // Capacity in bits, a multiple of 1024.
    uint32_t Capacity() const { return totalWords_ * 32; }

private:
    struct Block {
        uint32_t words[32] = {};
        Block* next = nullptr;
    };
    Block head_;
    uint32_t totalWords_ = 32;
};
