#pragma once
// Blobs: read-only blocks of bytes (data and size) passed between every part of the system.

#include <cstdint>
#include <memory>

class Blob {
public:
    virtual ~Blob() = default;
    virtual const uint8_t* Data() const = 0;
    virtual int32_t Size() const = 0;
};

// Owns a block allocated when it is made.
class BlobImpl : public Blob {
public:
    explicit BlobImpl(uint32_t size);
    const uint8_t* Data() const override { return data_.get(); }
    uint8_t* MutableData() { return data_.get(); }
    int32_t Size() const override { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t size_;
};

// A view over bytes that belong to someone else; frees nothing.
class BlobWrapper : public Blob {
public:
    BlobWrapper(const uint8_t* data, int32_t size) : data_(data), size_(data ? size : 0) {}
    const uint8_t* Data() const override { return data_; }
    int32_t Size() const override { return size_; }

private:
    const uint8_t* data_;
    int32_t size_;
};

// Takes over a block allocated with new[] and frees it when destroyed.
class BlobSelfDel : public Blob {
public:
    BlobSelfDel(std::unique_ptr<uint8_t[]> data, int32_t size)
        : data_(std::move(data)), size_(data_ ? size : 0) {}
    const uint8_t* Data() const override { return data_.get(); }
    int32_t Size() const override { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t size_;
};

// A new owning blob of `size` bytes (not initialised); null when the size does not fit in 31 bits
// or memory is short. The caller owns the result.
Blob* CreateBlob(uint32_t size);
// A new owning copy of `source`'s bytes (an empty blob for null). The caller owns the result.
Blob* CopyBlob(const Blob* source);
