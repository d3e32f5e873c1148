#pragma once
// Numbers of a block that an image keeps in fewer bits than the model holds them: a number that fits
// its field is written; one that does not fails the build, with the block, the field and the value
// named, and is never cut. Every builder family writes such fields through these.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "image_builders/Encodings.h"
#include "project_model/DataBlocks.h"
#include "project_model/FncBlkDef.h"

// `<who>: <what> <value>, which the image keeps in one byte (0 to 255)` (16 bits, or the bits of a
// narrower field), then `; <mend>`.
std::string FieldNumberError(const std::string& who, const std::string& what, int64_t value, int64_t highest,
                             const std::string& mend);
// `Block "name": <what> <value>, which the image keeps in ...; correct the block in the project and build
// again`.
std::string BlockNumberError(FncBlkDef* block, const std::string& what, int64_t value, int64_t highest);
// `Block "name": its <what> <value>, which the image keeps in single precision (...)` and what to do.
std::string BlockRealError(FncBlkDef* block, const std::string& what, double value);

inline constexpr int64_t kByteFieldMax = 0xFF;
inline constexpr int64_t kWordFieldMax = 0xFFFF;
// An analog input's filter constant, by its integer part: the PIC18 and DEV32 filter byte keeps twice
// it, the Dravik one keeps it in six bits.
inline constexpr int64_t kDoubledFilterMax = 0x7F;
inline constexpr int64_t kSixBitFilterMax = 0x3F;
// An analog block's format index: which of the 16 display formats (0 to 15) shows its value. The
// high nibble of its entry's format byte carries it (the image calls it the block's decimals): the
// Dravik image keeps min(index and 3, 2), the PIC18 image of version 17 min(index, 2), the later PIC18
// images and the DEV32 image the index itself.
inline constexpr int32_t kLastFormatIndex = 15;
// In the PIC18 images from version 18 a high nibble 0xF marks a digital block.
inline constexpr uint32_t kPic18DigitalNibble = 0xF;

// True when 0 <= value <= highest; otherwise the build of `b` fails (a builder with Fail).
template <typename Builder>
bool BlockNumberFits(Builder& b, FncBlkDef* block, const char* field, int64_t value, int64_t highest) {
    if (value >= 0 && value <= highest) return true;
    b.Fail(BlockNumberError(block, std::string("its ") + field, value, highest));
    return false;
}

template <typename Builder>
void PutBlockByte(Builder& b, FncBlkDef* block, const char* field, int64_t value) {
    BlockNumberFits(b, block, field, value, kByteFieldMax);
    b.out.Put8(static_cast<uint32_t>(value));
}

template <typename Builder>
void PutBlockWord(Builder& b, FncBlkDef* block, const char* field, int64_t value) {
    BlockNumberFits(b, block, field, value, kWordFieldMax);
    b.out.Put16(static_cast<uint32_t>(value));
}

// The register field of a block's entry: the register number less one, 0xFFFF for a block without
// one; 0xFFFF being that mark, the highest register number it keeps is 65535.
template <typename Builder>
uint32_t BlockRegisterField(Builder& b, FncBlkDef* block) {
    if (block->reg < 1) return 0xFFFF;
    BlockNumberFits(b, block, "register", block->reg, kWordFieldMax);
    return static_cast<uint32_t>(block->reg - 1);
}

// The filter byte of a PIC18 or DEV32 analog input (2 when `input` is connected, else twice its
// constant's integer part), the constant checked against the byte.
template <typename Builder>
uint8_t CheckedFilterMode(Builder& b, FncBlkDef* block, const BlockInputRef& input) {
    if (!input.connected) BlockNumberFits(b, block, "filter", IntegerSetting(input.value), kDoubledFilterMax);
    return AnalogFilterMode(input);
}

// `Block "name": its format index N is none of the display formats (0 to 15)` and what to do.
std::string FormatIndexError(FncBlkDef* block);
// `Block "name": its format index 15 ("%8.0f") would ...mark a digital block` and what to do.
std::string DigitalNibbleError(FncBlkDef* block);

// The format index of analog block `block`; one that names no display format fails the build.
template <typename Builder>
uint32_t CheckedFormatIndex(Builder& b, FncBlkDef* block) {
    const int32_t index = block->valueFormat.formatIndex;
    if (index >= 0 && index <= kLastFormatIndex) return static_cast<uint32_t>(index);
    b.Fail(FormatIndexError(block));
    return static_cast<uint32_t>(index) & kLastFormatIndex;
}

// The format index of analog block `block` for a PIC18 image from version 18, whose format byte keeps
// it whole: the one index that would read as the digital mark fails the build too.
template <typename Builder>
uint32_t CheckedPic18FormatIndex(Builder& b, FncBlkDef* block) {
    const uint32_t index = CheckedFormatIndex(b, block);
    if (index == kPic18DigitalNibble) b.Fail(DigitalNibbleError(block));
    return index;
}

// True when single precision keeps `value` as a number (one just past the largest rounds to it);
// otherwise (NaN, infinite, or beyond about 3.4e38 where it becomes infinite) the build of `b` fails.
template <typename Builder>
bool BlockRealFits(Builder& b, FncBlkDef* block, const char* field, double value) {
    if (std::isfinite(static_cast<float>(value))) return true;
    b.Fail(BlockRealError(block, field, value));
    return false;
}

// The constant of an unconnected input of the block being written, as the image keeps it: in single
// precision, times `perUnit` (a time's seconds per unit, also in single precision). A constant at or
// below -1e36 is the no-value mark, kept as such; NaN, or one that comes out infinite, fails the build.
template <typename Builder>
void CheckInputConstant(Builder& b, const BlockInputRef& in, float perUnit) {
    if (in.connected || (!std::isnan(in.value) && !HasValue(in.value))) return;
    if (std::isfinite(static_cast<float>(in.value) * perUnit)) return;
    b.Fail(BlockRealError(b.writing, perUnit == 1.0f ? "input constant" : "time constant, in seconds,",
                          in.value * perUnit));
}

template <typename Builder>
void PutBlockReal(Builder& b, FncBlkDef* block, const char* field, double value) {
    BlockRealFits(b, block, field, value);
    b.out.PutF32(static_cast<float>(value));
}

// The n - 1 thresholds of the first `n` entries of text list `t`: the midpoints of neighbouring values,
// taken in double precision so that two large values do not sum to an infinite one. A value that is
// infinite or not a number fails the build.
template <typename Builder>
void PutTextThresholds(Builder& b, TXTFncBlkDef* t, size_t n) {
    for (size_t i = 0; n > 1 && i < n; ++i) BlockRealFits(b, t, "text list value", t->entries[i].value);
    for (size_t i = 0; i + 1 < n; ++i)
        b.out.PutF32(
            static_cast<float>((static_cast<double>(t->entries[i].value) + t->entries[i + 1].value) / 2.0));
}
