#pragma once
// Firmware for flash tests: image bytes that every page sends, and the 5001 record that carries them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/support/records/RecordBuilder.h"

namespace testrec {

// Firmware without an erased (0xFF) byte, so every page goes on the wire.
inline std::vector<uint8_t> FirmwareImage(size_t size) {
    std::vector<uint8_t> image(size);
    for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 % 251);
    return image;
}

// Record 5001 written out field by field: image, file name, valid flag, size, second value, text.
inline std::vector<uint8_t> FirmwareRecord(const std::vector<uint8_t>& image, uint8_t valid = 1,
                                           uint32_t type = 5001, uint32_t version = 100) {
    std::vector<uint8_t> flash(131072, 0xFF);
    std::copy(image.begin(), image.end(), flash.begin());
    RecordBuilder record;
    record.Begin(type, version)
        .Raw(flash)
        .Fixed("fw.hex", 256)
        .U8(valid)
        .I32(static_cast<int32_t>(image.size()))
        .I32(42)
        .Fixed("", 256)
        .End();
    return record.Bytes();
}

}  // namespace testrec
