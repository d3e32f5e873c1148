/*
 * Lays out and accesses the byte image of a device: a 4-byte status word, the digital bits in
 * whole 32-bit words, one float per analog block and, at the end, the auto/manual bits. The
 * constructor turns the block list into tables that map a block index to its bit or float slot,
 * and the accessors apply them to whichever buffer the caller passes. Values can be read or
 * written only while the status word of that buffer is valid. The auto/manual bits are found from
 * the end of the buffer and do not depend on the status.
 */
#include "runtime/DeviceScanBuffer.h"

#include <cstring>

#include "project_model/DeviceDef.h"
#include "tools/tools_src/Clock.h"
#include "tools/tools_src/RTStatus.h"

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WriteU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

float ReadF32(const uint8_t* p) {
    uint32_t bits = ReadU32(p);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

void WriteF32(uint8_t* p, float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    WriteU32(p, bits);
}

void PutBit(uint8_t* area, int32_t bit, bool on) {
    // The lowest bit comes first: bit 10 is mask 0x04 in byte 1.
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (on)
        area[bit / 8] |= mask;
    else
        area[bit / 8] &= static_cast<uint8_t>(~mask);
}

}  // namespace

// The zero fill alone would read as status 0, which means valid; RtDeviceScanBuffer therefore
// invalidates the image in its constructor.
ScanBufferBase::ScanBufferBase(int32_t size, uint64_t stamp)
    : size(size), data(static_cast<size_t>(size), 0), stamp(stamp), time(ActiveClock().NowFileTime()) {}

namespace {

int32_t ImageSize(const std::vector<ImageBlockKind>& blocks) {
    int32_t digital = 0, nv = 0;
    for (const ImageBlockKind& b : blocks) {
        digital += b.digital ? 1 : 0;
        nv += b.nv ? 1 : 0;
    }
    int32_t analog = static_cast<int32_t>(blocks.size()) - digital;
    // Both bit areas are rounded up to whole 32-bit words. 40 digital, 10 analog and 3 NV blocks
    // give 4 + 8 + 40 + 4 = 56 bytes.
    return 4 + (digital + 31) / 32 * 4 + analog * 4 + (nv + 31) / 32 * 4;
}

}  // namespace

RtDeviceScanBuffer::RtDeviceScanBuffer(const std::vector<ImageBlockKind>& blocks, uint64_t stamp)
    : ScanBufferBase(ImageSize(blocks), stamp) {
    int32_t n = static_cast<int32_t>(blocks.size());
    if (n > kMaxImageBlocks) n = kMaxImageBlocks;  // the factory refuses such definitions first
    for (int32_t i = 0; i < n; ++i) {
        isDigital[i] = blocks[i].digital ? 1 : 0;
        // Digital and analog blocks are numbered separately: digital, analog, digital gives the
        // slots 0, 0, 1.
        slot[i] = blocks[i].digital ? digitalCount++ : analogCount++;
        // The position in autoManBlocks is also the block's bit number in the auto/manual area.
        if (blocks[i].nv) autoManBlocks[autoManCount++] = static_cast<int16_t>(i);
    }
    blockCount = static_cast<int16_t>(n);
    bitWords = static_cast<int16_t>((digitalCount + 31) / 32);
    bitBytes = static_cast<int16_t>(bitWords * 4);
    autoManBytes = static_cast<int16_t>((autoManCount + 31) / 32 * 4);
    // Nothing has been read yet: no value may pass for a reading.
    Invalidate(time);
}

bool RtDeviceScanBuffer::StatusOk(const uint8_t* d) {
    return ReadU32(d) == kImageStatusValid;
}

float RtDeviceScanBuffer::GetFloat(const uint8_t* d, int32_t index) {
    if (!StatusOk(d) || index < 0 || index >= blockCount) return kMissingValue;
    if (isDigital[index]) {
        int32_t bit = slot[index];
        return (d[BitAreaOffset() + bit / 8] >> (bit % 8)) & 1 ? 1.0f : 0.0f;
    }
    return ReadF32(d + FloatAreaOffset() + slot[index] * 4);
}

void RtDeviceScanBuffer::SetFloat(uint8_t* d, int32_t index, float value) {
    // A write to an invalid image is dropped, so the status has to be set valid before values are
    // stored.
    if (!StatusOk(d) || index < 0 || index >= blockCount) return;
    if (isDigital[index]) {
        PutBit(d + BitAreaOffset(), slot[index], !(value == 0.0f));  // -0.0 clears, NaN sets
        return;
    }
    WriteF32(d + FloatAreaOffset() + slot[index] * 4, value);
}

// Fills only the entries of NV blocks and leaves the others as they were; states is indexed by
// block, so it must reach the highest NV block index.
void RtDeviceScanBuffer::UnpackBits(const uint8_t* d, int32_t sz, uint8_t* states) {
    if (autoManBytes == 0 || sz < autoManBytes) return;
    const uint8_t* area = d + sz - autoManBytes;
    for (int32_t j = 0; j < autoManCount; ++j) states[autoManBlocks[j]] = (area[j / 8] >> (j % 8)) & 1;
}

void RtDeviceScanBuffer::SetBit(uint8_t* d, int32_t sz, int32_t index, uint8_t manual) {
    if (index < 0 || index >= blockCount || sz < autoManBytes) return;
    uint8_t* area = d + sz - autoManBytes;
    // The bit number is the position j, not the block index. A block without NV matches no entry,
    // and nothing changes.
    for (int32_t j = 0; j < autoManCount; ++j) {
        if (autoManBlocks[j] == index) PutBit(area, j, manual != 0);
    }
}

void RtDeviceScanBuffer::SetStatus(uint32_t status) {
    WriteU32(data.data(), status);
}

void RtDeviceScanBuffer::Invalidate(uint64_t t) {
    SetStatus(kImageStatusInvalid);
    std::memset(data.data() + BitAreaOffset(), 0, static_cast<size_t>(bitBytes));
    // Written directly, because SetFloat refuses once the status is invalid.
    for (int32_t n = 0; n < analogCount; ++n)
        WriteF32(data.data() + FloatAreaOffset() + n * 4, kMissingValue);
    time = t;
}

std::vector<ImageBlockKind> ImageBlockKinds(DeviceDef* definition) {
    std::vector<ImageBlockKind> kinds;
    int32_t count = definition->CountBlocks(63);
    for (int32_t i = 0; i < count; ++i) {
        BlockHandle block;
        definition->BlockAt(&block, i);
        ImageBlockKind kind;
        // An empty handle still adds an entry, as an analog block without NV, so that positions
        // keep matching the definition's block numbers.
        if (block.Get()) {
            kind.digital = block->IsDigital();
            kind.nv = block->IsSettable();
        }
        kinds.push_back(kind);
    }
    return kinds;
}

std::shared_ptr<RtDeviceScanBuffer> CreateRtDeviceScanBuffer(DeviceDef* definition, uint64_t stamp,
                                                             StatusText* error) {
    std::vector<ImageBlockKind> kinds = ImageBlockKinds(definition);
    // Checked before construction, because the image's tables have a fixed size.
    if (static_cast<int32_t>(kinds.size()) > kMaxImageBlocks) {
        if (error)
            error->Set(kRTNotFound,
                       "Device(%d) has %d blocks; a scanned device holds at most %d. Split the program",
                       definition->GetAddress(), static_cast<int32_t>(kinds.size()), kMaxImageBlocks);
        return nullptr;
    }
    return std::make_shared<RtDeviceScanBuffer>(kinds, stamp);
}
