#pragma once
// A device's blocks by name, made once per build: a name reference then costs one hash look-up instead
// of a scan of the block list, which made building quadratic in the references.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "project_model/DeviceDef.h"

class BlockNameIndex {
public:
    explicit BlockNameIndex(const std::vector<BlockHandle>& blocks);
    explicit BlockNameIndex(DeviceDef* device);
    // The position of the first block whose name equals the first 15 characters of `text`, ASCII letter
    // case ignored (as DeviceDef::IndexOfBlockByName compares); -1 when there is none.
    int32_t Find(const char* text) const;

private:
    std::unordered_map<std::string, int32_t> positions_;
};
