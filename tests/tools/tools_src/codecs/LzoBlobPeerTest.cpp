/*
 * Checks a block format made of a 4-byte raw length, low byte first, followed by LZO1X data. Pack
 * and Unpack wrap the functions under test and look after buffer sizes and ownership. Blocks are
 * exchanged with the LZO library in both directions to show that the data part is the plain
 * library format, and the last test feeds in damaged headers and data that must be refused or at
 * least stay within the stated length.
 */
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>

#include <memory>
#include <random>
#include <vector>

#include "tools/tools_src/LzoBlob.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pack(const Bytes& data) {
    // LzoPack is not told the buffer's size, so the buffer must have the full worst-case size
    // beforehand and is cut to the real length afterwards.
    Bytes out(LzoPackedBound(static_cast<uint32_t>(data.size())));
    uint32_t outLen = 0;
    EXPECT_TRUE(LzoPack(data.data(), static_cast<uint32_t>(data.size()), out.data(), &outLen));
    out.resize(outLen);
    return out;
}

bool Unpack(const Bytes& packed, Bytes* out) {
    uint8_t* raw = nullptr;
    uint32_t length = 0;
    const bool ok = LzoUnpack(packed.data(), static_cast<uint32_t>(packed.size()), &raw, &length);
    // The caller owns the unpacked array. It is taken over before the result is looked at, so it
    // is freed on either path; on failure the pointer must still be null.
    std::unique_ptr<uint8_t[]> owned(raw);
    if (ok) {
        *out = Bytes(raw, raw + length);
    } else {
        EXPECT_EQ(raw, nullptr);
    }
    return ok;
}

Bytes Sample(size_t size, uint32_t seed) {
    // Text-like data: compressible, but not trivially.
    std::mt19937 random(seed);
    Bytes data(size);
    for (uint8_t& b : data) b = static_cast<uint8_t>('a' + random() % 6);
    return data;
}

}  // namespace

TEST(LzoBlob, EmptyInputHasAZeroHeaderAndUnpacksToNothing) {
    const Bytes packed = Pack({});
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), Bytes(4, 0));
    // Starts non-empty, so an empty result proves that Unpack replaced it.
    Bytes out = {1};
    ASSERT_TRUE(Unpack(packed, &out));
    EXPECT_TRUE(out.empty());
}

TEST(LzoBlob, RoundTripsAndTheLibraryReadsWhatWePack) {
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    // The sizes reach different header bytes: 1 sets the lowest, while 65536 (0x10000) and 1 << 20
    // (0x100000) set the third.
    for (size_t size : {size_t{1}, size_t{65536}, size_t{1 << 20}}) {
        for (const Bytes& data : {Sample(size, 113), Bytes(size, 0)}) {
            const Bytes packed = Pack(data);
            EXPECT_EQ(packed[0] | packed[1] << 8 | packed[2] << 16 | static_cast<uint32_t>(packed[3]) << 24,
                      size);
            Bytes out;
            ASSERT_TRUE(Unpack(packed, &out)) << size;
            EXPECT_EQ(out, data) << size;
            // The library's own decompressor agrees.
            Bytes direct(size);
            // Goes in as the capacity of the output and comes back as the number of bytes written.
            lzo_uint directLength = size;
            ASSERT_EQ(lzo1x_decompress_safe(packed.data() + 4, packed.size() - 4, direct.data(),
                                            &directLength, nullptr),
                      LZO_E_OK);
            EXPECT_EQ(direct, data);
        }
    }
}

TEST(LzoBlob, UnpacksWhatTheLibrarysBestCompressorWrites) {
    const Bytes data = Sample(200000, 7);
    // Room for the 4 header bytes plus LZO's worst case for data that does not compress, size +
    // size / 16 + 64 + 3.
    Bytes packed(4 + data.size() + data.size() / 16 + 67);
    std::vector<uint8_t> work(LZO1X_999_MEM_COMPRESS);
    lzo_uint packedLength = 0;
    ASSERT_EQ(lzo_init(), LZO_E_OK);
    ASSERT_EQ(lzo1x_999_compress(data.data(), data.size(), packed.data() + 4, &packedLength, work.data()),
              LZO_E_OK);
    packed.resize(packedLength + 4);
    // The library writes no length header, so it is added by hand: 200000 is 0x30D40, which gives
    // the bytes 40 0D 03 00.
    packed[0] = static_cast<uint8_t>(data.size());
    packed[1] = static_cast<uint8_t>(data.size() >> 8);
    packed[2] = static_cast<uint8_t>(data.size() >> 16);
    packed[3] = 0;
    Bytes out;
    ASSERT_TRUE(Unpack(packed, &out));
    EXPECT_EQ(out, data);
}

TEST(LzoBlob, RefusesDamagedShortAndOverstatedBlocks) {
    const Bytes data = Sample(5000, 9);
    const Bytes packed = Pack(data);
    Bytes out;

    Bytes cut(packed.begin(), packed.begin() + packed.size() / 2);
    EXPECT_FALSE(Unpack(cut, &out));
    // 5000 is 0x1388, so lowering the first byte states 4999.
    Bytes statesLess = packed;
    statesLess[0] = static_cast<uint8_t>(statesLess[0] - 1);  // the data runs past the stated length
    EXPECT_FALSE(Unpack(statesLess, &out));
    Bytes statesMore = packed;
    // Raising the second byte states 5256, more than the data yields. The stated length must match
    // exactly, not merely be large enough.
    statesMore[1] = static_cast<uint8_t>(statesMore[1] + 1);
    EXPECT_FALSE(Unpack(statesMore, &out));
    // Fewer than 4 bytes cannot hold the length header.
    for (size_t length = 0; length < 4; ++length)
        EXPECT_FALSE(Unpack(Bytes(packed.begin(), packed.begin() + length), &out));
    // A tiny block that claims 2 GB is refused before anything is allocated.
    EXPECT_FALSE(Unpack(Bytes{0xFF, 0xFF, 0xFF, 0x7F, 0x11, 0, 0}, &out));
    EXPECT_FALSE(Unpack(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0, 0}, &out));
    // Damage anywhere in the data never writes past the block (ASan watches) and never passes as whole.
    std::mt19937 random(3);
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = packed;
        // The index skips the header, and XOR with a value from 1 to 255 is sure to change the
        // byte.
        damaged[4 + random() % (damaged.size() - 4)] ^= static_cast<uint8_t>(1 + random() % 255);
        // A changed literal byte can still decode to the full length, so success is allowed here;
        // only the length is then guaranteed, not the content.
        if (Unpack(damaged, &out)) {
            EXPECT_EQ(out.size(), data.size());
        }
    }
}
