#pragma once
// A bounded little-endian writer over an image buffer. Writes past the end are dropped but still counted,
// so the builder learns how long the image would be and reports the device as over capacity.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class ImageWriter {
public:
    explicit ImageWriter(size_t capacity) : buffer_(capacity, 0) {}

    uint8_t* Data() { return buffer_.data(); }
    const uint8_t* Data() const { return buffer_.data(); }
    size_t Capacity() const { return buffer_.size(); }
    // The position of the next byte; may lie past the capacity when the image did not fit.
    size_t Position() const { return position_; }
    bool Overflowed() const { return position_ > buffer_.size(); }

    void Put8(uint32_t v) { PutAt(position_++, static_cast<uint8_t>(v)); }
    void Put16(uint32_t v) {
        Put8(v);
        Put8(v >> 8);
    }
    void Put32(uint32_t v) {
        Put16(v);
        Put16(v >> 16);
    }
    void PutF32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put32(bits);
    }
    // The 4 stored bytes of a field, as they stand.
    template <typename T>
    void PutRaw32(const T& field) {
        static_assert(sizeof(T) == 4);
        uint32_t bits;
        std::memcpy(&bits, &field, 4);
        Put32(bits);
    }
    void PutBytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) Put8(p[i]);
    }
    void PutZeros(size_t n) { position_ += n; }
    // `text` cut to `width` and padded with `pad`.
    void PutPadded(const char* text, size_t width, uint8_t pad) {
        size_t n = text ? strnlen(text, width) : 0;
        PutBytes(text, n);
        for (size_t i = n; i < width; ++i) Put8(pad);
    }

    // Patches earlier bytes (header fields, counts); a patch outside the buffer is dropped.
    void Set8(size_t at, uint32_t v) { PutAt(at, static_cast<uint8_t>(v)); }
    void Set16(size_t at, uint32_t v) {
        Set8(at, v);
        Set8(at + 1, v >> 8);
    }
    void Set32(size_t at, uint32_t v) {
        Set16(at, v);
        Set16(at + 2, v >> 16);
    }
    uint8_t Get8(size_t at) const { return at < buffer_.size() ? buffer_[at] : 0; }
    uint16_t Get16(size_t at) const { return static_cast<uint16_t>(Get8(at) | (Get8(at + 1) << 8)); }
    uint32_t Get32(size_t at) const { return Get16(at) | (static_cast<uint32_t>(Get16(at + 2)) << 16); }
    uint64_t Get64(size_t at) const { return Get32(at) | (static_cast<uint64_t>(Get32(at + 4)) << 32); }

private:
    void PutAt(size_t at, uint8_t v) {
        if (at < buffer_.size()) buffer_[at] = v;
    }

    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
};
