#include "image_builders/RemoteSourceFields.h"

#include <cstdint>

#include "project_model/FncBlkDef.h"
#include "project_model/RemoteBlocks.h"

namespace {

constexpr int64_t kByteMax = 0xFF;
constexpr int64_t kWordMax = 0xFFFF;

std::string Refusal(FncBlkDef* block, const char* what, int64_t value, const char* field, int64_t low,
                    int64_t high) {
    return std::string("Block \"") + block->GetName() + "\": its source names " + what + " " +
           std::to_string(value) + ", which the image keeps in " + field + " (" + std::to_string(low) +
           " to " + std::to_string(high) + "); correct the block's source in the project and build again";
}

}  // namespace

std::string RemoteSourceRangeError(FncBlkDef* block, const RemoteInput& source, RemoteSourceFields fields) {
    if (fields.deviceInByte && (source.device < 0 || source.device > kByteMax))
        return Refusal(block, "the device", source.device, "one byte", 0, kByteMax);
    if (source.sourceKind == 0) return {};
    if (source.function > kByteMax)
        return Refusal(block, "the function", source.function, "one byte", 0, kByteMax);
    // As an address the register number 65536 is 0xFFFF, the highest the field holds.
    const int64_t highestRegister = fields.registerField == RegisterField::kAddress ? kWordMax + 1 : kWordMax;
    if (source.mbRegister > highestRegister)
        return Refusal(block, "the register", source.mbRegister, "16 bits", 0, highestRegister);
    return {};
}
