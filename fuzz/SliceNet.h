#pragma once
// A transport for fuzz targets that hands out slices of the input as reply PDUs: a length byte,
// then that many bytes; 0xFF gives a corrupt frame and the end of the input a time-out.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device_access/CommNetImpl.h"
#include "tests/support/net/TracelessNet.h"

namespace fuzzing {

class SliceNet : public TracelessNet<> {
public:
    SliceNet(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    MBResult* Exchange(int32_t, const uint8_t*, int32_t, uint8_t, int32_t) override {
        if (offset_ >= size_) return new MBResultError(kMBTimeout, "end of input");
        size_t length = data_[offset_++];
        if (length == 0xFF) return new MBResultError(kMBBadFrame, "corrupt");
        if (length > size_ - offset_) length = size_ - offset_;
        // A frame around the PDU, as the serial transport holds it.
        std::vector<uint8_t> frame(length + 3, 0);
        for (size_t i = 0; i < length; ++i) frame[1 + i] = data_[offset_ + i];
        offset_ += length;
        return new MBResultCommNetComplete(frame.data(), static_cast<int32_t>(frame.size()));
    }
    const char* Describe() override { return "fuzz"; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace fuzzing
