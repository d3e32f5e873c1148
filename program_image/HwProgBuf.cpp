/*
 * Copies a finished program image and reads its header fields once, in the constructor. Null,
 * empty or over-long input leaves a holder with null data and size 0, which a caller can tell from
 * Size().
 */
#include <cstring>

#include "program_image/HwProgBuf.h"

namespace {

constexpr int32_t kMaxImageLength = 1000000;
constexpr int32_t kShortestImageWithHeader = 29;
constexpr uint16_t kLowestInfoOffset = 25;

uint16_t ReadU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

HwProgBufImpl::HwProgBufImpl(const uint8_t* data, int32_t length) {
    if (!data || length < 1 || length > kMaxImageLength) return;
    data_ = new uint8_t[static_cast<size_t>(length)];
    std::memcpy(data_, data, static_cast<size_t>(length));
    length_ = length;
    if (length < kShortestImageWithHeader) return;
    const uint16_t infoOffset = ReadU16(data_ + 2);
    // The fixed header bytes read below end at 24, so a smaller offset would point into them.
    if (infoOffset < kLowestInfoOffset) return;
    deviceType_ = data_[22];
    maxFormatVersion_ = data_[23];
    formatVersion_ = data_[24];
    // An info offset that leaves the id partly outside the image gives no id rather than a read past it.
    if (static_cast<int32_t>(infoOffset) + 8 <= length) {
        uint64_t id = 0;
        // Runs from the last byte down because the id is stored low byte first: bytes 1, 2 and six
        // zeros give 513.
        for (int i = 7; i >= 0; --i) id = (id << 8) | data_[infoOffset + i];
        programId_ = static_cast<int64_t>(id);
    }
}

HwProgBufImpl::~HwProgBufImpl() {
    delete[] data_;
}

HwProgBuf* CreateHwProgBuf(const uint8_t* data, int32_t length) {
    return new HwProgBufImpl(data, length);
}
