#include "image_builders/BlockFields.h"

namespace {

// "one byte", "16 bits", or the bits of a narrower field (such as the six of a Dravik filter).
std::string FieldWidth(int64_t highest) {
    if (highest == kByteFieldMax) return "one byte";
    if (highest > kByteFieldMax) return "16 bits";
    int bits = 0;
    while ((int64_t{1} << bits) <= highest) ++bits;
    return std::to_string(bits) + " bits";
}

}  // namespace

std::string BlockNumberError(FncBlkDef* block, const std::string& what, int64_t value, int64_t highest) {
    return std::string("Block \"") + block->GetName() + "\": " + what + " " + std::to_string(value) +
           ", which the image keeps in " + FieldWidth(highest) + " (0 to " + std::to_string(highest) +
           "); correct the block in the project and build again";
}
