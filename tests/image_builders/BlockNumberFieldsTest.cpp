// Numbers of a block that an image keeps in fewer bits than the model holds them (one byte, 16 bits, the
// filter's 7 or 6): in every family that keeps the field (the image changes when the number does), a
// number past the field, or below 0 where the model holds a signed one, is refused by the build with the
// block, the field and the number named; the highest number that fits builds; a family that keeps no
// such field, or keeps the whole number, builds whatever the number.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image_builders/BlockFields.h"
#include "project_model/ControlBlocks.h"
#include "project_model/DataBlocks.h"
#include "project_model/IOBlocks.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

// The images a field is built in: each family's newest format, and PIC18's first, whose format byte
// differs.
enum class Image { kDravik, kPic18, kPic18Version17, kDev32 };

struct Field {
    BlockType type;
    const char* name;
    int64_t highest;
    std::function<void(FncBlkDef*, int64_t)> set;
    bool signedNumber = false;  // the model holds a signed number: a negative one is refused too
    std::map<Image, int64_t> highestIn = {};  // where an image keeps the field narrower or wider
    bool wideInDev32 = false;                 // the DEV32 image keeps the whole number
};

template <typename T, typename V>
std::function<void(FncBlkDef*, int64_t)> Setter(V T::*member) {
    return [member](FncBlkDef* b, int64_t v) { dynamic_cast<T&>(*b).*member = static_cast<V>(v); };
}

// An analog input's filter: the constant of its unconnected input.
void SetFilter(FncBlkDef* b, int64_t v) {
    dynamic_cast<AIFncBlkDef&>(*b).input = BlockInputRef("", static_cast<double>(v), 0);
}

constexpr bool kSigned = true, kUnsigned = false, kWholeInDev32 = true;

const std::vector<Field>& Fields() {
    static const std::vector<Field> fields{
        {kBlockAI, "input type", kByteFieldMax, Setter(&AIFncBlkDef::aiType), kSigned},
        {kBlockAI, "filter", kDoubledFilterMax, SetFilter, kSigned, {{Image::kDravik, kSixBitFilterMax}}},
        // The entry's register, as every block has it.
        {kBlockAV, "register", kWordFieldMax, Setter(&FncBlkDef::reg)},
        {kBlockAO, "param", kByteFieldMax, Setter(&AOFncBlkDef::param)},
        {kBlockDI, "param", kByteFieldMax, Setter(&DIFncBlkDef::param)},
        {kBlockPWM, "param", kByteFieldMax, Setter(&PWMFncBlkDef::param)},
        {kBlockLVD, "param", kByteFieldMax, Setter(&LVDFncBlkDef::param)},
        {kBlockPUL, "param1", kByteFieldMax, Setter(&PULFncBlkDef::param1)},
        {kBlockPUL, "param2", kByteFieldMax, Setter(&PULFncBlkDef::param2)},
        {kBlockCTR, "param1", kByteFieldMax, Setter(&CTRFncBlkDef::param1)},
        {kBlockCTR, "param2", kByteFieldMax, Setter(&CTRFncBlkDef::param2)},
        {kBlockSYS, "diagnostic index", kByteFieldMax, Setter(&SYSFncBlkDef::diagIndex), kSigned},
        {kBlockRTC, "time field", kByteFieldMax, Setter(&RTCFncBlkDef::timeField)},
        {kBlockSEL, "param", kByteFieldMax, Setter(&SELFncBlkDef::param)},
        {kBlockSELD, "param", kByteFieldMax, Setter(&SELDFncBlkDef::param)},
        {kBlockSELD, "param2", kByteFieldMax, Setter(&SELDFncBlkDef::param2)},
        {kBlockTST, "param", kByteFieldMax, Setter(&TSTFncBlkDef::param)},
        {kBlockAND, "param", kByteFieldMax, Setter(&GateFncBlkDef::param)},
        {kBlockOR, "param", kByteFieldMax, Setter(&GateFncBlkDef::param)},
        {kBlockDLY, "param", kByteFieldMax, Setter(&DLYFncBlkDef::param)},
        {kBlockSNP, "param", kByteFieldMax, Setter(&SNPFncBlkDef::param)},
        {kBlockSNP, "count", kWordFieldMax, Setter(&SNPFncBlkDef::count)},
        {kBlockWV, "selector", kByteFieldMax, Setter(&WVFncBlkDef::selector), kUnsigned, {}, kWholeInDev32},
        {kBlockCI, "param", kByteFieldMax, Setter(&CIFncBlkDef::param)},
        {kBlockEM, "param", kByteFieldMax, Setter(&EMFncBlkDef::param)},
    };
    return fields;
}

// How the build's error names the width of a field.
std::string Width(int64_t highest) {
    switch (highest) {
        case kByteFieldMax:
            return "one byte";
        case kWordFieldMax:
            return "16 bits";
        case kDoubledFilterMax:
            return "7 bits";
        case kSixBitFilterMax:
            return "6 bits";
    }
    ADD_FAILURE() << "no width for " << highest;
    return "";
}

struct ImageOf {
    Image image;
    int32_t hwType;
    int32_t version;  // 0: the family's newest
};
constexpr ImageOf kImages[] = {
    {Image::kDravik, 3, 0}, {Image::kPic18, 20, 0}, {Image::kPic18Version17, 20, 17}, {Image::kDev32, 26, 0}};

Built BuildWith(const Field& f, const ImageOf& in, int64_t value) {
    DeviceHandle d = MakeDevice(in.hwType, "Dev", 1);
    BlockHandle block(CreateNewFncBlkDef(f.type, "B"));
    block->blockId = 1;  // each new block has an id of its own, which the PIC18 and DEV32 entries keep
    f.set(block.Get(), value);
    d->AddBlock(block);
    return TryBuild(d.Get(), in.version);
}

TEST(BlockNumberFields, ANumberPastItsFieldIsRefusedNamedWhereTheImageKeepsItAndNeverCut) {
    int kept = 0;
    for (const ImageOf& in : kImages) {
        for (const Field& f : Fields()) {
            SCOPED_TRACE("hardware type " + std::to_string(in.hwType) + " version " +
                         std::to_string(in.version) + ", block type " + std::to_string(f.type) + ", " +
                         f.name);
            const auto narrower = f.highestIn.find(in.image);
            const int64_t highest = narrower != f.highestIn.end() ? narrower->second : f.highest;
            const Built zero = BuildWith(f, in, 0), one = BuildWith(f, in, 1);
            ASSERT_EQ(zero.error, "");
            ASSERT_EQ(one.error, "");
            const Built edge = BuildWith(f, in, highest);
            EXPECT_EQ(edge.error, "");
            const bool keeps = zero.bytes != one.bytes;
            kept += keeps;
            const bool narrow = keeps && !(in.image == Image::kDev32 && f.wideInDev32);
            for (const int64_t past :
                 {highest + 1, highest * 2 + 2, highest + 4, int64_t{-1}, -highest + 2}) {
                // A negative number only where the model holds a signed one.
                if (past < 0 && !f.signedNumber) continue;
                const Built built = BuildWith(f, in, past);
                if (!narrow) {
                    EXPECT_EQ(built.error, "") << past;
                    // Kept whole: not written as the number a cut would leave.
                    if (keeps) {
                        EXPECT_NE(built.bytes, BuildWith(f, in, past & highest).bytes) << past;
                    }
                    continue;
                }
                EXPECT_EQ(built.error, std::string("Block \"B\": its ") + f.name + " " +
                                           std::to_string(past) + ", which the image keeps in " +
                                           Width(highest) + " (0 to " + std::to_string(highest) +
                                           "); correct the block in the project and build again");
            }
        }
    }
    // Most fields are kept by most families: a table that finds none kept tests nothing.
    EXPECT_GT(kept, 80);
}

}  // namespace
