/*
 * Decodes a usage block into an ordered map at construction; lookups then read only the map.
 */
#include "history/HistUsage.h"

#include "tools/tools_src/ByteOrder.h"

HistUsageBlobImpl::HistUsageBlobImpl(const uint8_t* block, uint32_t size) {
    const auto count = static_cast<int32_t>(block && size >= 4 ? GetU32(block) : 0);
    if (count < 1) {
        values_[0] = 0;
        return;
    }
    count_ = count;
    // A count of at least 1 implies size >= 4, so the subtraction cannot wrap. A block of 40 bytes
    // fits 2 entries, even if the count says 5.
    const uint64_t fit = (uint64_t{size} - 4) / 16;
    const uint64_t entries = uint64_t(count) < fit ? uint64_t(count) : fit;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint8_t* entry = block + 4 + 16 * i;
        values_[static_cast<int32_t>(GetU32(entry))] = GetI64(entry + 8);
    }
}

int64_t HistUsageBlobImpl::ValueAt(int32_t key) {
    const auto found = values_.find(key);
    return found == values_.end() ? 0 : found->second;
}
