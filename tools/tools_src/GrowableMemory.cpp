/*
 * Backs a byte block with a heap array that a larger one replaces on growth, so a pointer taken
 * from Data() goes stale once Reserve has grown the block. Creation allocates the array first and
 * then the object that takes it over. Growth allocates, copies and only then swaps, which keeps
 * the old block intact when memory is short.
 */
#include "tools/tools_src/GrowableMemory.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

class vMemoryImpl : public vMemory {
public:
    vMemoryImpl(std::unique_ptr<uint8_t[]> data, int32_t capacity)
        : data_(std::move(data)), capacity_(capacity) {}

    uint8_t* Data() override { return data_.get(); }
    int32_t Capacity() const override { return capacity_; }

    bool Reserve(int64_t n, const char** err) override {
        // Growth is computed in 64 bits and stops at the cap, so a huge request can neither
        // overflow the capacity nor loop.
        int64_t c = capacity_;
        // From 1000 bytes, a request for 5000 steps to 4000 and then 16000. From 30000000, a
        // request for 50000000 steps to 120000000 and is pulled back to 100000000.
        while (c < n) {
            c *= 4;
            if (c > kMaxGrowableMemory) {
                if (n <= kMaxGrowableMemory) c = kMaxGrowableMemory;
                break;
            }
        }
        if (c > kMaxGrowableMemory) {
            if (err) *err = "exceeds max";
            return false;
        }
        if (c <= capacity_) return true;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[static_cast<size_t>(c)]);
        if (!grown) {
            if (err) *err = "not enough memory";
            return false;
        }
        // The whole old capacity is copied, since the block does not track how many bytes are in
        // use.
        std::memcpy(grown.get(), data_.get(), static_cast<size_t>(capacity_));
        data_ = std::move(grown);
        capacity_ = static_cast<int32_t>(c);
        return true;
    }

private:
    std::unique_ptr<uint8_t[]> data_;
    int32_t capacity_;
};

}  // namespace

vMemory* CreatevMemory(int32_t initialCapacity) {
    const int32_t capacity = initialCapacity < 1 ? 1 : initialCapacity;
    std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]);
    if (!data) return nullptr;
    return new (std::nothrow) vMemoryImpl(std::move(data), capacity);
}
