// An analog block's format index (which of the 16 display formats shows its value) in the high nibble of
// its entry's format byte, for every index in every family and format version: the Dravik image keeps
// min(index and 3, 2), PIC18 version 17 min(index, 2), later PIC18 images and DEV32 the index itself. Only
// the PIC18 index that would read as the digital mark (15 from version 18) is refused; an index that
// names no display format is refused everywhere; a digital block keeps none.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

struct Family {
    const char* name;
    int32_t hwType;
    int32_t firstVersion, lastVersion;
    size_t formatByte;  // the first block entry's format byte in the image
    // The format byte's high nibble for format index 0 to 15, as the image formats give it, written
    // out; -1: refused (it would read as the digital mark 0xF).
    std::array<int32_t, 16> nibbles;
};

const std::vector<Family>& Families() {
    static const std::vector<Family> families{
        // min(index and 3, 2)
        {"Dravik", 3, 3, 14, 90, {0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2, 0, 1, 2, 2}},
        // version 17: min(index and 15, 2)
        {"PIC18", 20, 17, 17, 94, {0, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
        // from version 18: the index itself, 0xF being a digital block's
        {"PIC18", 20, 18, 28, 94, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1}},
        // the low four bits of the index
        {"DEV32", 26, 23, 27, 457 + 32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    return families;
}

Built BuildBlock(const Family& f, int32_t version, BlockType type, int32_t index) {
    DeviceHandle d = MakeDevice(f.hwType);
    BlockHandle block(CreateNewFncBlkDef(type, "Temp"));
    block->blockId = 1;  // each new block has an id of its own, which the PIC18 and DEV32 entries keep
    block->valueFormat.formatIndex = index;
    d->AddBlock(block);
    return TryBuild(d.Get(), version);
}

TEST(FormatIndex, EveryIndexInEveryFamilyAndVersionBuildsByItsRuleOrIsRefusedAsTheDigitalMark) {
    int built = 0, refused = 0;
    for (const Family& f : Families()) {
        for (int32_t v = f.firstVersion; v <= f.lastVersion; ++v) {
            const Built zero = BuildBlock(f, v, kBlockAV, 0);
            ASSERT_EQ(zero.error, "") << f.name << " " << v;
            for (int32_t index = 0; index <= 15; ++index) {
                SCOPED_TRACE(std::string(f.name) + " version " + std::to_string(v) + ", format index " +
                             std::to_string(index));
                const Built b = BuildBlock(f, v, kBlockAV, index);
                const int32_t nibble = f.nibbles[static_cast<size_t>(index)];
                if (nibble < 0) {
                    ++refused;
                    EXPECT_EQ(b.error,
                              "Block \"Temp\": its format index 15 (\"%8.0f\") would set its format byte's "
                              "high nibble to 0xF, which marks a digital block in this image; choose another "
                              "display format for the block in the project and build again");
                    continue;
                }
                ++built;
                ASSERT_EQ(b.error, "");
                EXPECT_EQ(b.bytes.at(f.formatByte) >> 4, nibble);
                // Nothing else of the image moves with the index.
                std::vector<uint8_t> rest = b.bytes;
                rest[f.formatByte] = zero.bytes.at(f.formatByte);
                EXPECT_EQ(rest, zero.bytes);
            }
        }
    }
    // 29 format versions of 16 indexes; PIC18 versions 18 to 28 refuse one each.
    EXPECT_EQ(built, 29 * 16 - 11);
    EXPECT_EQ(refused, 11);
}

TEST(FormatIndex, AnIndexOfNoDisplayFormatIsRefusedAndADigitalBlockKeepsNone) {
    for (const Family& f : Families()) {
        for (const int32_t v : {f.firstVersion, f.lastVersion}) {
            SCOPED_TRACE(std::string(f.name) + " version " + std::to_string(v));
            for (const int32_t index : {-1, 16, 19, 1000}) {
                EXPECT_EQ(BuildBlock(f, v, kBlockAV, index).error,
                          "Block \"Temp\": its format index " + std::to_string(index) +
                              " is none of the display formats (0 to 15); choose the block's display format "
                              "in the project and build again");
            }
            const Built none = BuildBlock(f, v, kBlockDV, 0);
            ASSERT_EQ(none.error, "");
            for (const int32_t index : {4, 15, -1, 1000}) {
                const Built digital = BuildBlock(f, v, kBlockDV, index);
                EXPECT_EQ(digital.error, "") << index;
                EXPECT_EQ(digital.bytes, none.bytes) << index;
            }
        }
    }
}

}  // namespace
