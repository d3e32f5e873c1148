/*
 * Grows and searches a chain of 1024-bit blocks whose first block is a member, so only the later
 * ones are heap-allocated and freed by the destructor.
 */
#include "forms/forms_src/ChainedBitSet.h"

ChainedBitSet::ChainedBitSet() = default;

ChainedBitSet::~ChainedBitSet() {
    Block* block = head_.next;
    while (block) {
        Block* next = block->next;
        delete block;
        block = next;
    }
}

void ChainedBitSet::Set(int32_t bit) {
    if (bit < 0) return;
    uint32_t word = static_cast<uint32_t>(bit) / 32;
    Block* block = &head_;
    // Bit 2100 is word 65: two links are followed (65 / 32), then word 1, bit 20 is set.
    for (uint32_t n = word / 32; n > 0; --n) {
        if (!block->next) {
            block->next = new Block;
            totalWords_ += 32;
        }
        block = block->next;
    }
    block->words[word % 32] |= 1u << (static_cast<uint32_t>(bit) % 32);
}

bool ChainedBitSet::Test(int32_t bit) const {
    if (bit < 0 || static_cast<uint32_t>(bit) >= Capacity()) return false;
    uint32_t word = static_cast<uint32_t>(bit) / 32;
    const Block* block = &head_;
    for (uint32_t n = word / 32; n > 0 && block; --n) block = block->next;
    return block && (block->words[word % 32] >> (static_cast<uint32_t>(bit) % 32)) & 1u;
}
