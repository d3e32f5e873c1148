#pragma once
// Stores and loads of fixed-width words at any alignment, in the machine's order (little-endian).

#include <cstdint>
#include <cstring>

inline void PutU32LE(uint32_t v, uint8_t* dst) {
    dst[0] = static_cast<uint8_t>(v);
    dst[1] = static_cast<uint8_t>(v >> 8);
    dst[2] = static_cast<uint8_t>(v >> 16);
    dst[3] = static_cast<uint8_t>(v >> 24);
}
inline void PutU32(void* dst, uint32_t v) {
    std::memcpy(dst, &v, 4);
}
inline void PutU64(void* dst, uint64_t v) {
    std::memcpy(dst, &v, 8);
}
inline int16_t GetI16(const void* src) {
    int16_t v;
    std::memcpy(&v, src, 2);
    return v;
}
inline uint32_t GetU32(const void* src) {
    uint32_t v;
    std::memcpy(&v, src, 4);
    return v;
}
inline int64_t GetI64(const void* src) {
    int64_t v;
    std::memcpy(&v, src, 8);
    return v;
}
inline void PutFloatBits(uint32_t bits, float* dst) {
    std::memcpy(dst, &bits, 4);
}
inline void CopyWords(void* dst, const void* src, uint32_t words) {
    std::memmove(dst, src, size_t{words} * 4);
}
// Adds the high half to the low half; callers keep the low 16 bits.
inline uint32_t Fold32To16(uint32_t v) {
    return v + (v >> 16);
}
