/*
 * Maps folded block names to positions, so that both constructors and Find must go through the
 * same Key. The map is filled once and then only read.
 */
#include "image_builders/BlockNameIndex.h"

#include <algorithm>

namespace {

// Block names hold at most 15 characters; a longer reference is compared by its first 15.
constexpr size_t kNameLength = 15;

// A null text gives the same key as an empty one. Bytes outside A to Z are kept as they are.
std::string Key(const char* text) {
    std::string key;
    for (size_t i = 0; text && i < kNameLength && text[i]; ++i) {
        const char c = text[i];
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return key;
}

}  // namespace

BlockNameIndex::BlockNameIndex(const std::vector<BlockHandle>& blocks) {
    positions_.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        positions_.emplace(Key(blocks[i]->GetName()), static_cast<int32_t>(i));  // the first one stays
}

BlockNameIndex::BlockNameIndex(DeviceDef* device) {
    const int32_t n = device->CountBlocks(63);
    positions_.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int32_t i = 0; i < n; ++i) {
        BlockHandle b;
        device->BlockAt(&b, i);
        // An empty slot still uses up its number, so the result is a position in the device;
        // emplace leaves the first of two equal names in place.
        if (b) positions_.emplace(Key(b->GetName()), i);
    }
}

int32_t BlockNameIndex::Find(const char* text) const {
    const auto it = positions_.find(Key(text));
    return it == positions_.end() ? -1 : it->second;
}
