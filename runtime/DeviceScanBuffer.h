#pragma once
// The data image of a device: the values of all its blocks in the layout in which the device sends
// them (status word, digital bits, floats), followed by the auto/manual bits of its NV blocks.
// ScanBufferBase is the interface that a scanned and a simulated device share; RtDeviceScanBuffer
// is the image of a scanned field device. All multi-byte fields are little-endian.

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/tools_src/StatusText.h"

class DeviceDef;

// The image tables hold this many blocks; a device definition with more is refused, not truncated.
constexpr int32_t kMaxImageBlocks = 256;
constexpr uint32_t kImageStatusValid = 0;
constexpr uint32_t kImageStatusInvalid = 15;
// A float slot without a value (f32 bits 0xFCF0BDC2).
constexpr float kMissingValue = -1e37f;

class ScanBufferBase {
public:
    ScanBufferBase(int32_t size, uint64_t stamp);
    virtual ~ScanBufferBase() = default;
    ScanBufferBase(const ScanBufferBase&) = delete;
    ScanBufferBase& operator=(const ScanBufferBase&) = delete;

    virtual float GetFloat(const uint8_t* data, int32_t index) = 0;
    virtual void SetFloat(uint8_t* data, int32_t index, float value) = 0;
    virtual void UnpackBits(const uint8_t* data, int32_t size, uint8_t* states) = 0;
    virtual void SetBit(uint8_t* data, int32_t size, int32_t index, uint8_t manual) = 0;
    virtual bool StatusOk(const uint8_t* data) = 0;

    int32_t Size() const { return size; }
    uint8_t* Data() { return data.data(); }

    int32_t size;
    std::vector<uint8_t> data;
    uint64_t stamp;
    uint64_t time;
};

// What the image needs of one block.
struct ImageBlockKind {
    bool digital = false;
    bool nv = false;
};

class RtDeviceScanBuffer : public ScanBufferBase {
public:
    // At most kMaxImageBlocks blocks (the factory below checks). Invalid until data are stored.
    RtDeviceScanBuffer(const std::vector<ImageBlockKind>& blocks, uint64_t stamp);

    float GetFloat(const uint8_t* data, int32_t index) override;
    void SetFloat(uint8_t* data, int32_t index, float value) override;
    void UnpackBits(const uint8_t* data, int32_t size, uint8_t* states) override;
    void SetBit(uint8_t* data, int32_t size, int32_t index, uint8_t manual) override;
    bool StatusOk(const uint8_t* data) override;

    // Status 15, bits cleared, floats missing, time set; the auto/manual area stays.
    void Invalidate(uint64_t time);
    void SetStatus(uint32_t status);

    int32_t BitAreaOffset() const { return 4; }
    int32_t FloatAreaOffset() const { return 4 + bitBytes; }

    int16_t slot[kMaxImageBlocks] = {};
    uint8_t isDigital[kMaxImageBlocks] = {};
    int16_t autoManBlocks[kMaxImageBlocks] = {};
    int16_t blockCount = 0;
    int16_t digitalCount = 0;
    int16_t analogCount = 0;
    int16_t bitWords = 0;
    int16_t bitBytes = 0;
    int16_t autoManBytes = 0;
    int16_t autoManCount = 0;
};

// The block kinds of a definition in block order: digital from the block type, NV for the blocks
// that keep a non-volatile value (the settable ones, which the program compiler gives an NV slot).
std::vector<ImageBlockKind> ImageBlockKinds(DeviceDef* definition);

// The image of a definition, or null with {101005, text} in *error when it has more blocks than
// the image holds.
std::shared_ptr<RtDeviceScanBuffer> CreateRtDeviceScanBuffer(DeviceDef* definition, uint64_t stamp,
                                                             StatusText* error);
