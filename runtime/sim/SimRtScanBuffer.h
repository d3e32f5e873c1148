#pragma once
// The data image of a simulated device: the values of its blocks (the value array every block reads
// and writes on a step) followed by one auto/manual flag float per block (0.0 or 1.0).

#include <cstdint>

#include "runtime/DeviceScanBuffer.h"

class SimRtScanBuffer : public ScanBufferBase {
public:
    SimRtScanBuffer(int32_t blockCount, uint64_t stamp);

    float GetFloat(const uint8_t* data, int32_t index) override;
    void SetFloat(uint8_t* data, int32_t index, float value) override;
    void UnpackBits(const uint8_t* data, int32_t size, uint8_t* states) override;
    void SetBit(uint8_t* data, int32_t size, int32_t index, uint8_t manual) override;
    bool StatusOk(const uint8_t*) override { return true; }

    // Every value not computed yet (the flags stay), the image time now.
    void Reset();

    float* Values() { return reinterpret_cast<float*>(data.data()); }
    int32_t BlockCount() const { return blockCount_; }

private:
    int32_t blockCount_;
};
