/*
 * Two byte streams over memory: one works on a fixed buffer of the caller's, the other on a block
 * that grows as it is written. Both build Read from Peek plus a step of the position. They differ
 * at the end of their room: the fixed stream transfers what fits and returns the shorter count,
 * while the growing one enlarges its block first and writes everything or nothing. The growing
 * stream also tracks a size apart from the capacity, and reads stop at that size.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "tools/tools_src/ByteStream.h"
#include "tools/tools_src/GrowableMemory.h"
#include "tools/tools_src/RefHolder.h"

namespace {

class bStreamMem : public bStream {
public:
    // A null buffer gets capacity 0, so reads and writes return 0 without touching it.
    bStreamMem(uint8_t* buffer, uint32_t size) : buffer_(buffer), capacity_(buffer ? size : 0) {}

    uint32_t Peek(void* dst, uint32_t n) override {
        // The position never passes the capacity, so this unsigned subtraction cannot wrap.
        const uint32_t count = std::min(n, capacity_ - pos_);
        if (count) std::memcpy(dst, buffer_ + pos_, count);
        return count;
    }
    uint32_t Read(void* dst, uint32_t n) override {
        const uint32_t count = Peek(dst, n);
        pos_ += count;
        return count;
    }
    uint32_t Write(const void* src, uint32_t n) override {
        const uint32_t count = std::min(n, capacity_ - pos_);
        if (count) std::memcpy(buffer_ + pos_, src, count);
        pos_ += count;
        return count;
    }
    bool Seek(uint64_t pos) override {
        // Clamped in 64 bits before narrowing. Seeking to 200 in a 100-byte buffer stops at 100
        // and returns false.
        pos_ = static_cast<uint32_t>(std::min<uint64_t>(pos, capacity_));
        return pos_ == pos;
    }
    uint64_t Tell() override { return pos_; }
    uint64_t Size() override { return capacity_; }
    const uint8_t* BytesInMemory() override { return buffer_; }

private:
    uint8_t* buffer_;
    uint32_t capacity_;
    uint32_t pos_ = 0;
};

class bStreamPlusImpl : public bStreamPlus {
public:
    explicit bStreamPlusImpl(vMemory* block)
        : block_(block), data_(block->Data()), capacity_(block->Capacity()) {}

    uint32_t Peek(void* dst, uint32_t n) override {
        const uint64_t available = size_ > pos_ ? size_ - pos_ : 0;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(n, available));
        if (count) std::memcpy(dst, data_ + pos_, count);
        return count;
    }
    uint32_t Read(void* dst, uint32_t n) override {
        const uint32_t count = Peek(dst, n);
        pos_ += count;
        return count;
    }
    uint32_t Write(const void* src, uint32_t n) override {
        // The end is computed in 64 bits, so a large n cannot wrap past the capacity check.
        const int64_t end = pos_ + static_cast<int64_t>(n);
        // When growth fails, position, size and contents stay as they were.
        if (end > capacity_ && !Reserve(end)) return 0;
        if (n) std::memcpy(data_ + pos_, src, n);
        pos_ = end;
        size_ = std::max(size_, pos_);
        return n;
    }
    bool Seek(uint64_t pos) override {
        // Checked before the cast, as a huge unsigned position would turn negative.
        if (pos > static_cast<uint64_t>(kMaxGrowableMemory)) return false;
        const auto target = static_cast<int64_t>(pos);
        if (target > capacity_ && !Reserve(target)) return false;
        // Bytes that a seek skips over read as zeros rather than stale memory.
        if (target > size_) std::memset(data_ + size_, 0, static_cast<size_t>(target - size_));
        pos_ = target;
        size_ = std::max(size_, pos_);
        return true;
    }
    uint64_t Tell() override { return static_cast<uint64_t>(pos_); }
    uint64_t Size() override { return static_cast<uint64_t>(size_); }

    uint8_t* Data() override { return block_->Data(); }
    const uint8_t* Data() const override { return block_->Data(); }
    int32_t Size() const override { return size_ > INT32_MAX ? -1 : static_cast<int32_t>(size_); }
    // Keeps the block and its capacity for reuse. The old bytes stay in memory, but reads stop at
    // the size and Seek zeroes what it skips.
    void Clear() override {
        pos_ = 0;
        size_ = 0;
    }

private:
    // Grows the block; its address and size are kept here, as every write needs them.
    bool Reserve(int64_t n) {
        // On failure the old block is unchanged, so the address and capacity kept here still hold.
        if (!block_->Reserve(n, &lastError_)) return false;
        data_ = block_->Data();
        capacity_ = block_->Capacity();
        return true;
    }

    RefHolder<vMemory> block_;
    uint8_t* data_;
    int64_t capacity_;
    int64_t pos_ = 0;
    int64_t size_ = 0;
    const char* lastError_ = nullptr;
};

}  // namespace

bStream* CreatebStreamMem(uint8_t* buffer, uint32_t size) {
    return new bStreamMem(buffer, size);
}

bStreamPlus* CreatebStreamPlus(uint32_t initialCapacity) {
    const int32_t capacity =
        static_cast<int32_t>(std::min<uint64_t>(std::max<uint32_t>(initialCapacity, 1), kMaxGrowableMemory));
    // The first capacity is held between 1 and the cap: 0 becomes 1, and 200000000 becomes
    // 100000000.
    vMemory* block = CreatevMemory(capacity);
    if (!block) return nullptr;
    return new bStreamPlusImpl(block);
}
