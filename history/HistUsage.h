#pragma once
// The history usage table that the cloud history service reports: an ordered map from keys to
// 64-bit figures, read from a usage block {u32 count; count entries of 16 bytes: i32 key,
// 4 reserved bytes, i64 value}.

#include <cstdint>
#include <map>

class HistUsage {
public:
    virtual ~HistUsage() = default;
    virtual void FirstKey(int32_t* out) = 0;
    virtual void LastKey(int32_t* out) = 0;
    // The value stored under exactly that key; 0 when there is none.
    virtual int64_t ValueAt(int32_t key) = 0;
};

class HistUsageBlobImpl : public HistUsage {
public:
    // Reads only the entries that lie wholly inside the block; a later entry of a key replaces an
    // earlier one. A count below 1 gives the single entry {0, 0}.
    HistUsageBlobImpl(const uint8_t* block, uint32_t size);

    void FirstKey(int32_t* out) override { *out = values_.empty() ? 0 : values_.begin()->first; }
    void LastKey(int32_t* out) override { *out = values_.empty() ? 0 : values_.rbegin()->first; }
    int64_t ValueAt(int32_t key) override;
    int32_t Count() const { return count_; }

private:
    int32_t count_ = 1;
    std::map<int32_t, int64_t> values_;
};
