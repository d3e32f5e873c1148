// The name index of a build answers as the device's own look-up does: letter case ignored, the first
// of equal names, a reference cut to 15 characters, nothing for names no block has.

#include <gtest/gtest.h>

#include "image_builders/BlockNameIndex.h"
#include "project_model/TextFields.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"

using namespace imagetest;

namespace {

TEST(BlockNameIndex, AnswersAsTheDevicesOwnLookUp) {
    DeviceHandle d = MakeDevice(29);
    for (const char* name : {"Pump", "PUMP", "pump2", "Abcdefghijklmno", "x_1", "Ä", "ä"})
        Add(d.Get(), new AVFncBlkDef(name));
    std::vector<BlockHandle> blocks;
    for (int32_t i = 0; i < d->CountBlocks(63); ++i) {
        BlockHandle b;
        d->BlockAt(&b, i);
        blocks.push_back(b);
    }
    const BlockNameIndex index(blocks);
    for (const char* query : {"pump", "PuMp", "PUMP2", "abcdefghijklmno", "ABCDEFGHIJKLMNOpqr",
                              "abcdefghijklmn", "X_1", "Ä", "ä", "", "nothing", "Pump "}) {
        SCOPED_TRACE(query);
        char cut[16];
        CopyField(cut, query);
        EXPECT_EQ(index.Find(query), d->IndexOfBlockByName(cut));
    }
    EXPECT_EQ(index.Find("pump"), d->IndexOfBlockByName("Pump"));  // the first of the two
    EXPECT_EQ(index.Find("ABCDEFGHIJKLMNOpqr"), d->IndexOfBlockByName("Abcdefghijklmno"));
    EXPECT_EQ(index.Find("nothing"), -1);
}

}  // namespace
