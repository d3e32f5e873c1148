#include "image_builders/BlockFields.h"

std::string BlockNumberError(FncBlkDef* block, const std::string& what, int64_t value, int64_t highest) {
    const char* field = highest <= kByteFieldMax ? "one byte" : "16 bits";
    return std::string("Block \"") + block->GetName() + "\": " + what + " " + std::to_string(value) +
           ", which the image keeps in " + field + " (0 to " + std::to_string(highest) +
           "); correct the block in the project and build again";
}
