// The point descriptions of a DEV32 gateway describe the blocks of other devices (those on its nested
// controller's port 1): a number of such a block that its description cannot keep (its decimals, its
// register, the registers it answers on) is refused by the build with the block, the device's path and
// the number named; the highest that fits builds and is written.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "project_model/DataBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"

using namespace imagetest;

namespace {

struct PointRow {
    const char* field;
    std::function<BlockHandle(int64_t)> block;  // the described block holding the number
    int64_t edge;                               // the highest that builds
    int64_t past;                               // a setting one past it
    int64_t pastNumber;                         // the number that setting gives
    int32_t version = 27;
};

BlockHandle AnalogPoint(int64_t decimals, int32_t reg) {
    auto* v = new AVFncBlkDef("V");
    v->valueFormat.formatIndex = static_cast<int32_t>(decimals);
    v->reg = reg;
    return BlockHandle(v);
}

// A snapshot block at register 1 with one name: it answers on count × 7 + 1 registers.
BlockHandle SnapshotPoint(int64_t count) {
    auto* s = new SNPFncBlkDef("V");
    MutableNameList* names = CreateMutableNameList();
    names->Add("X");
    s->points = RefHolder<NameList>(names);
    s->count = static_cast<uint32_t>(count);
    s->reg = 1;
    return BlockHandle(s);
}

Built BuildGateway(BlockHandle described, int32_t version) {
    std::unique_ptr<ControllerDef> nested = MakeNested("Inner", {"Bus"});
    DeviceHandle child = MakeDevice(20, "Child", 4);
    child->AddBlock(described);
    nested->CommAt(1)->InsertDevice(child, -1);
    DeviceHandle d = MakeDevice(29);
    d->SetNestedController(nested.get());
    return TryBuild(d.Get(), version);
}

TEST(GatewayPointFields, ANumberPastItsDescriptionIsRefusedWithTheBlockAndItsDeviceNamed) {
    const std::vector<PointRow> rows{
        {"decimals", [](int64_t v) { return AnalogPoint(v, 1); }, 15, 16, 16},
        {"decimals", [](int64_t v) { return AnalogPoint(v, 1); }, 15, -1, -1},
        {"register", [](int64_t v) { return AnalogPoint(1, static_cast<int32_t>(v)); }, 65535, 65536, 65536},
        // 9362 × 7 + 1 = 65535; 9363 × 7 + 1 = 65542.
        {"register count", SnapshotPoint, 9362, 9363, 65542},
    };
    for (const PointRow& r : rows) {
        SCOPED_TRACE(std::string(r.field) + " " + std::to_string(r.past));
        const Built edge = BuildGateway(r.block(r.edge), r.version);
        EXPECT_EQ(edge.error, "");
        EXPECT_NE(edge.bytes, BuildGateway(r.block(r.edge - 1), r.version).bytes);
        EXPECT_EQ(BuildGateway(r.block(r.past), r.version).error,
                  std::string("Block \"V\" of the device Inner/Bus/4 (a point of the gateway table): its ") +
                      r.field + " " + std::to_string(r.pastNumber) + ", which the image keeps in " +
                      (r.edge == 15 ? "4 bits" : "16 bits") + " (0 to " +
                      std::to_string(r.field == std::string("register count") ? 65535 : r.edge) +
                      "); correct the block in the project and build again");
    }
    // Format 26 describes a point without its register count: any count builds.
    EXPECT_EQ(BuildGateway(SnapshotPoint(9363), 26).error, "");
    // A digital block's description keeps no decimals.
    auto* digital = new DVFncBlkDef("D");
    digital->valueFormat.formatIndex = 16;
    EXPECT_EQ(BuildGateway(BlockHandle(digital), 27).error, "");
}

}  // namespace
