/*
 * Makes owning blobs without throwing: CopyBlob builds on CreateBlob, and a failed allocation of
 * either the object or its block comes back as null.
 */
#include "tools/tools_src/Blob.h"

#include <cstring>
#include <limits>
#include <new>

// A zero size still allocates one byte, so null data can only mean a failed allocation, which
// CreateBlob tests for.
BlobImpl::BlobImpl(uint32_t size)
    : data_(new (std::nothrow) uint8_t[size == 0 ? 1 : size]),
      size_(data_ ? static_cast<int32_t>(size) : 0) {}

Blob* CreateBlob(uint32_t size) {
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    auto* blob = new (std::nothrow) BlobImpl(size);
    if (blob && !blob->Data()) {
        delete blob;
        return nullptr;
    }
    return blob;
}

Blob* CopyBlob(const Blob* source) {
    const int32_t size = source && source->Data() && source->Size() > 0 ? source->Size() : 0;
    auto* copy = static_cast<BlobImpl*>(CreateBlob(static_cast<uint32_t>(size)));
    if (copy && size > 0) std::memcpy(copy->MutableData(), source->Data(), static_cast<size_t>(size));
    return copy;
}
