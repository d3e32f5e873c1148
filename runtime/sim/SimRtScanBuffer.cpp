/*
 * Keeps a scan image of 8 bytes per block: first a float value for each block, then a float manual
 * flag for each. With 10 blocks, values fill bytes 0 to 39 and flags bytes 40 to 79.
 */
#include "runtime/sim/SimRtScanBuffer.h"

#include <cstring>

#include "runtime/sim/SimBlock.h"
#include "tools/tools_src/Clock.h"

namespace {

// Copying the bytes avoids a float access through a byte pointer that may not be aligned.
float LoadFloat(const uint8_t* at) {
    float v;
    std::memcpy(&v, at, 4);
    return v;
}

void StoreFloat(uint8_t* at, float v) {
    std::memcpy(at, &v, 4);
}

}  // namespace

SimRtScanBuffer::SimRtScanBuffer(int32_t blockCount, uint64_t stamp)
    : ScanBufferBase(8 * (blockCount < 0 ? 0 : blockCount), stamp),
      blockCount_(blockCount < 0 ? 0 : blockCount) {}

float SimRtScanBuffer::GetFloat(const uint8_t* bytes, int32_t index) {
    if (index < 0 || index >= blockCount_) return kSimNoValue;
    return LoadFloat(bytes + 4 * index);
}

void SimRtScanBuffer::SetFloat(uint8_t* bytes, int32_t index, float value) {
    if (index < 0 || index >= blockCount_) return;
    StoreFloat(bytes + 4 * index, value);
    // A write into a caller's copy goes into the buffer's own image as well.
    if (bytes != data.data()) StoreFloat(data.data() + 4 * index, value);
}

// The flags sit at the end of whatever data is handed in, so a caller's copy of the image works too.
void SimRtScanBuffer::UnpackBits(const uint8_t* bytes, int32_t bytesSize, uint8_t* states) {
    const int32_t flags = bytesSize - 4 * blockCount_;
    if (flags < 0) return;
    for (int32_t i = 0; i < blockCount_; ++i) {
        const float f = LoadFloat(bytes + flags + 4 * i);
        // A flag holding the no-value mark counts as not manual.
        states[i] = f != 0.0f && f != kSimNoValue ? 1 : 0;
    }
}

void SimRtScanBuffer::SetBit(uint8_t* bytes, int32_t bytesSize, int32_t index, uint8_t manual) {
    const int32_t flags = bytesSize - 4 * blockCount_;
    if (flags < 0 || index < 0 || index >= blockCount_) return;
    // Unlike SetFloat, this changes only the bytes handed in.
    StoreFloat(bytes + flags + 4 * index, manual ? 1.0f : 0.0f);
}

void SimRtScanBuffer::Reset() {
    // Only the values are blanked; the manual flags survive a reset.
    for (int32_t i = 0; i < blockCount_; ++i) StoreFloat(data.data() + 4 * i, kSimNoValue);
    time = ActiveClock().NowFileTime();
}
