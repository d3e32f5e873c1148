/*
 * Compares the numbers of a remote block's source with the widths of the image fields, in the
 * order device, function, register, and returns the error text of the first that does not fit.
 */
#include "image_builders/RemoteSourceFields.h"

#include <cstdint>

#include "image_builders/BlockFields.h"
#include "project_model/RemoteBlocks.h"

std::string RemoteSourceRangeError(FncBlkDef* block, const RemoteInput& source, RemoteSourceFields fields) {
    if (fields.deviceInByte && (source.device < 0 || source.device > kByteFieldMax))
        return BlockNumberError(block, "its source names the device", source.device, kByteFieldMax);
    if (source.sourceKind == 0) return {};
    if (source.function > kByteFieldMax)
        return BlockNumberError(block, "its source names the function", source.function, kByteFieldMax);
    // As an address the register number 65536 is 0xFFFF, the highest the field holds.
    const int64_t highestRegister =
        fields.registerField == RegisterField::kAddress ? kWordFieldMax + 1 : kWordFieldMax;
    // Kept as a number, 65536 is refused, because 16 bits would hold it as 0.
    if (source.mbRegister > highestRegister)
        return BlockNumberError(block, "its source names the register", source.mbRegister, highestRegister);
    return {};
}
