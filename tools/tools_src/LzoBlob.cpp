/*
 * Wraps the LZO1X calls in a block format that carries its own unpacked length. Packing stores
 * that length in front of the compressed bytes. Unpacking checks it for plausibility before
 * allocating, uses it as the output limit, and finally compares it with the bytes produced.
 */
#include "tools/tools_src/LzoBlob.h"

#include <lzo/lzo1x.h>

#include <memory>
#include <mutex>
#include <new>

#include "tools/tools_src/ByteOrder.h"

namespace {

constexpr uint32_t kLengthPrefixSize = 4;
// A byte of LZO1X input never stands for more than 255 bytes of output (a run-length byte adds at
// most 255), so a stated length above this cannot be genuine.
constexpr uint64_t kMaxExpansion = 256;

// The library is set up once, on first use, and a failed setup is remembered, so packing and
// unpacking then keep returning false.
bool LzoReady() {
    static const bool ready = lzo_init() == LZO_E_OK;
    return ready;
}

}  // namespace

uint32_t LzoPackedBound(uint32_t len) {
    // For 1600 bytes this is 1600 + 100 + 64 + 3 + 4 = 1771.
    return len + len / 16 + 64 + 3 + kLengthPrefixSize;
}

bool LzoPack(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* outLen) {
    if (!out || (len > 0 && !data) || len > kLzoMaxUnpackedLength || !LzoReady()) return false;
    std::unique_ptr<uint8_t[]> workMemory(new (std::nothrow) uint8_t[LZO1X_1_MEM_COMPRESS]);
    if (!workMemory) return false;
    static const uint8_t kNothing = 0;
    PutU32LE(len, out);
    lzo_uint packed = 0;
    // With len 0 data may be null, so the compressor gets the address of a dummy byte.
    if (lzo1x_1_compress(len ? data : &kNothing, len, out + kLengthPrefixSize, &packed, workMemory.get()) !=
        LZO_E_OK)
        return false;
    if (outLen) *outLen = static_cast<uint32_t>(packed + kLengthPrefixSize);
    return true;
}

bool LzoUnpack(const uint8_t* packed, uint32_t packedLen, uint8_t** outNew, uint32_t* outLen) {
    if (outNew) *outNew = nullptr;
    if (!packed || !outNew || packedLen < kLengthPrefixSize || !LzoReady()) return false;
    // A 14-byte block has 10 packed bytes, so it may state at most 10 * 256 + 64 = 2624.
    const uint32_t stated = GetU32(packed);
    if (stated > kLzoMaxUnpackedLength ||
        stated > (uint64_t{packedLen} - kLengthPrefixSize) * kMaxExpansion + 64)
        return false;
    // A stated length of 0 still allocates one byte, so success always hands back a buffer to
    // free.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[stated ? stated : 1]);
    if (!out) return false;
    // Goes in as the room available and comes back as the bytes written.
    lzo_uint produced = stated;
    const int result = lzo1x_decompress_safe(packed + kLengthPrefixSize, packedLen - kLengthPrefixSize,
                                             out.get(), &produced, nullptr);
    if (result != LZO_E_OK || produced != stated) return false;
    *outNew = out.release();
    if (outLen) *outLen = static_cast<uint32_t>(produced);
    return true;
}
