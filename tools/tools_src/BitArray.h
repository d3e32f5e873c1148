#pragma once
// A fixed number of bits, all clear at the start; bit i is bit (i mod 8) of byte i / 8.

#include <cstdint>
#include <vector>

class BitArray {
public:
    explicit BitArray(uint32_t bits) : bits_(bits), bytes_((uint64_t{bits} + 7) / 8, 0) {}

    uint32_t ByteCount() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t* Bytes() { return bytes_.data(); }
    // False for bits beyond the size.
    bool Test(uint32_t bit) const { return bit < bits_ && (bytes_[bit / 8] >> (bit % 8) & 1) != 0; }
    void Set(uint32_t bit, bool on = true) {
        if (bit >= bits_) return;
        if (on) {
            bytes_[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        } else {
            bytes_[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
        }
    }

private:
    uint32_t bits_;
    std::vector<uint8_t> bytes_;
};
