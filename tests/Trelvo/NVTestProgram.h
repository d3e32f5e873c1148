#pragma once
// Program images laid out by hand as the write-non-volatile job reads them (header, info block at 29,
// 16-byte block entries at 94), their hex text files, and capture data to match.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace trelvotest {

struct TestBlock {
    uint8_t type;
    // 0xFFFF: the block keeps nothing non-volatile.
    uint16_t nvOffset;
};

constexpr uint16_t kNoNV = 0xFFFF;

// Block types by their flags: 1 analog input, 3 digital input, 5 analog settable, 9 digital.
inline std::vector<uint8_t> ProgramImage(int64_t programId, const std::vector<TestBlock>& blocks,
                                         uint8_t digitalBytes) {
    std::vector<uint8_t> image(94 + 16 * blocks.size() + 10, 0);
    image[2] = 29;
    image[4] = 94;
    image[6] = 16;
    for (int i = 0; i < 8; ++i)
        image[29 + i] = static_cast<uint8_t>(static_cast<uint64_t>(programId) >> (8 * i));
    image[22] = 19;
    image[24] = 28;
    image[29 + 48] = static_cast<uint8_t>(blocks.size());
    image[29 + 49] = digitalBytes;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t* entry = &image[94 + 16 * i];
        entry[1] = blocks[i].type;
        entry[7] = static_cast<uint8_t>(blocks[i].nvOffset);
        entry[8] = static_cast<uint8_t>(blocks[i].nvOffset >> 8);
    }
    return image;
}

// The image as hex text, `perLine` bytes a line, with a blank line in the middle.
inline std::string ProgramText(const std::vector<uint8_t>& image, size_t perLine = 32) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < image.size(); ++i) {
        text += kDigits[image[i] >> 4];
        text += kDigits[image[i] & 15];
        if ((i + 1) % perLine == 0 || i + 1 == image.size()) text += "\r\n";
        if (i + 1 == perLine) text += "  \r\n";
    }
    return text;
}

inline void WriteTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline uint32_t FloatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

inline void PutFloat(std::vector<uint8_t>& data, size_t at, float value) {
    uint32_t bits = FloatBits(value);
    for (int i = 0; i < 4; ++i) data[at + static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (8 * i));
}

// Five blocks: analog NV, digital NV, analog without NV, digital NV, analog NV; one digital byte...
// rounded to four as the image builder does.
inline std::vector<TestBlock> MixedBlocks() {
    return {{1, 0}, {3, 0x10}, {5, kNoNV}, {9, 0x15}, {7, 8}};
}
constexpr uint8_t kMixedDigitalBytes = 4;

// Scan data for MixedBlocks: digital bits 0 and 1 are 0 and 1; the analog values 21.5, 99 and -3.25.
inline std::vector<uint8_t> MixedScan(size_t size) {
    std::vector<uint8_t> data(size, 0);
    data[0] = 0x02;
    PutFloat(data, 4, 21.5f);
    PutFloat(data, 8, 99.0f);
    PutFloat(data, 12, -3.25f);
    for (size_t i = 16; i < size; ++i) data[i] = static_cast<uint8_t>(i * 3);
    return data;
}

}  // namespace trelvotest
