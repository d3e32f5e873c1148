#pragma once
// Reading a DEV32 image back by its directory.

#include <vector>

#include "image_builders/Dev32ProgImpl.h"
#include "tests/image_builders/ImageTestSupport.h"

namespace imagetest {

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}

inline uint32_t DirField(const std::vector<uint8_t>& b, int i) {
    return U32(b, dev32::Field(i));
}

inline size_t EntryAt(size_t block) {
    return dev32::kTableOffset + dev32::kEntrySize * block;
}

// The data record of block `i`: from its entry's offset to the next block's (or the settings record).
inline std::vector<uint8_t> Dev32Record(const std::vector<uint8_t>& b, size_t i) {
    const size_t area = DirField(b, 3), count = U16(b, dev32::kInfoOffset + 48);
    const size_t from = area + U32(b, EntryAt(i) + 38);
    const size_t to = i + 1 < count ? area + U32(b, EntryAt(i + 1) + 38) : DirField(b, 4);
    return std::vector<uint8_t>(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t from, size_t n) {
    return std::vector<uint8_t>(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
}

// A controller to nest in a DEV32 device: its internal port 0, then serial ports of the given names.
inline std::unique_ptr<ControllerDef> MakeNested(const char* name, std::initializer_list<const char*> ports) {
    std::unique_ptr<ControllerDef> c(CreateDefaultController(kModeLocal, 0, name));
    for (const char* port : ports) c->AddComm(CommHandle(new CommDefImpl(kPortSerial, 0, port)), -1);
    return c;
}

// Plain input bytes.
inline std::vector<uint8_t> In(float value, uint8_t state, uint16_t source) {
    return Hand().F32(value).U8(state).U16(source).Bytes();
}

}  // namespace imagetest
