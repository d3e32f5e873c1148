// Numbers of a block that an image keeps in one byte or 16 bits: in every family that keeps the field
// (the image changes when the number does), a number past the field is refused by the build with the
// block, the field and the number named; the highest number that fits builds; a family that keeps no
// such field builds whatever the number.

#include <gtest/gtest.h>

#include <functional>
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

struct Field {
    BlockType type;
    const char* name;
    int64_t highest;
    std::function<void(FncBlkDef*, int64_t)> set;
};

template <typename T, typename V>
std::function<void(FncBlkDef*, int64_t)> Setter(V T::*member) {
    return [member](FncBlkDef* b, int64_t v) { dynamic_cast<T&>(*b).*member = static_cast<V>(v); };
}

const std::vector<Field>& Fields() {
    static const std::vector<Field> fields{
        {kBlockAO, "param", kByteFieldMax, Setter(&AOFncBlkDef::param)},
        {kBlockDI, "param", kByteFieldMax, Setter(&DIFncBlkDef::param)},
        {kBlockPWM, "param", kByteFieldMax, Setter(&PWMFncBlkDef::param)},
        {kBlockLVD, "param", kByteFieldMax, Setter(&LVDFncBlkDef::param)},
        {kBlockPUL, "param1", kByteFieldMax, Setter(&PULFncBlkDef::param1)},
        {kBlockPUL, "param2", kByteFieldMax, Setter(&PULFncBlkDef::param2)},
        {kBlockCTR, "param1", kByteFieldMax, Setter(&CTRFncBlkDef::param1)},
        {kBlockCTR, "param2", kByteFieldMax, Setter(&CTRFncBlkDef::param2)},
        {kBlockSYS, "diagnostic index", kByteFieldMax, Setter(&SYSFncBlkDef::diagIndex)},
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
        {kBlockCI, "param", kByteFieldMax, Setter(&CIFncBlkDef::param)},
    };
    return fields;
}

struct Built {
    std::vector<uint8_t> bytes;
    std::string error;
};

Built BuildWith(const Field& f, int32_t hwType, int64_t value) {
    DeviceHandle d = MakeDevice(hwType, "Dev", 1);
    BlockHandle block(CreateNewFncBlkDef(f.type, "B"));
    f.set(block.Get(), value);
    d->AddBlock(block);
    FixStamps(d.Get());
    Built out;
    std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", d.Get(), 0, nullptr, &out.error));
    EXPECT_EQ(image == nullptr, !out.error.empty());
    if (image) out.bytes = Bytes(*image);
    return out;
}

TEST(BlockNumberFields, ANumberPastItsFieldIsRefusedNamedWhereTheImageKeepsItAndNeverCut) {
    int kept = 0;
    for (const int32_t hwType : {3, 20, 26}) {
        for (const Field& f : Fields()) {
            SCOPED_TRACE("hardware type " + std::to_string(hwType) + ", block type " +
                         std::to_string(f.type) + ", " + f.name);
            const Built zero = BuildWith(f, hwType, 0), one = BuildWith(f, hwType, 1);
            ASSERT_EQ(zero.error, "");
            ASSERT_EQ(one.error, "");
            const Built highest = BuildWith(f, hwType, f.highest);
            EXPECT_EQ(highest.error, "");
            const bool keeps = zero.bytes != one.bytes;
            kept += keeps;
            for (const int64_t past : {f.highest + 1, f.highest * 2 + 2, int64_t{-1}}) {
                // A negative number only where the model holds a signed one.
                if (past < 0 && f.type != kBlockSYS) continue;
                const Built built = BuildWith(f, hwType, past);
                if (!keeps) {
                    EXPECT_EQ(built.error, "") << past;
                    continue;
                }
                EXPECT_EQ(built.error, std::string("Block \"B\": its ") + f.name + " " +
                                           std::to_string(past) + ", which the image keeps in " +
                                           (f.highest == kByteFieldMax ? "one byte" : "16 bits") + " (0 to " +
                                           std::to_string(f.highest) +
                                           "); correct the block in the project and build again");
            }
        }
    }
    // Most fields are kept by most families: a table that finds none kept tests nothing.
    EXPECT_GT(kept, 40);
}

}  // namespace
