// A remote block whose source holds a number the image keeps in fewer bits (the device address and the
// function in one byte, the register in 16 bits) is refused by the build of every family, with the block
// and the value named; the numbers at the edges of each field still build.

#include <gtest/gtest.h>

#include "project_model/ControlBlocks.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/ImageTestSupport.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

struct Family {
    const char* name;
    int32_t hwType;
    int32_t version;  // 0: the newest
    bool registerAsNumber;
};

const Family kFamilies[] = {
    {"Dravik 13", 3, 13, true},           {"Dravik 14", 3, 14, false},   {"PIC18", 20, 0, false},
    {"DEV32 with devices", 26, 0, false}, {"DEV32 alone", 29, 0, false},
};

struct Source {
    uint32_t sourceKind = 0;
    int32_t device = 2;
    uint32_t function = 3;
    uint32_t mbRegister = 10;
};

enum class Kind { kRead, kWrite, kSiblingWrite };

// The build error of device 1 on "Line1" (empty when it builds); its block "R" reads or writes `s`, or
// device 2's block "W" on the same channel writes it.
std::string BuildError(const Family& f, Kind kind, const Source& s) {
    DeviceHandle one = MakeDevice(f.hwType, "One", 1);
    DeviceHandle two = MakeDevice(f.hwType, "Two", 2);
    Add(two.Get(), new AVFncBlkDef("t"));
    RemoteInput* source = nullptr;
    if (kind == Kind::kRead)
        source = &Add(one.Get(), new RAVFncBlkDef("R"))->remote;
    else if (kind == Kind::kWrite)
        source = &Add(one.Get(), new WAVFncBlkDef("R"))->remote;
    else
        source = &Add(two.Get(), new WAVFncBlkDef("W"))->remote;
    CopyText(source->comm, "Line1");
    CopyText(source->block, "t");
    source->sourceKind = s.sourceKind;
    source->device = s.device;
    source->function = s.function;
    source->mbRegister = s.mbRegister;
    std::unique_ptr<ControllerDef> controller = MakeController({one, two});
    FixStamps(one.Get());
    std::string error;
    std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", one.Get(), f.version, nullptr, &error));
    EXPECT_EQ(image == nullptr, !error.empty()) << error;
    return error;
}

std::string Refusal(const char* block, const char* what, int64_t value, const char* field, int64_t high) {
    return std::string("Block \"") + block + "\": its source names " + what + " " + std::to_string(value) +
           ", which the image keeps in " + field + " (0 to " + std::to_string(high) +
           "); correct the block in the project and build again";
}

TEST(RemoteSourceRange, ADeviceBeyondItsByteIsRefusedInEveryFamilyAndTheEdgesBuild) {
    for (const Family& f : kFamilies) {
        for (Kind kind : {Kind::kRead, Kind::kWrite}) {
            for (uint32_t sourceKind : {0u, 1u}) {
                SCOPED_TRACE(std::string(f.name) + (kind == Kind::kRead ? " read" : " write") + " kind " +
                             std::to_string(sourceKind));
                for (int32_t device : {300, 556, -212, 256, -1, INT32_MIN}) {
                    SCOPED_TRACE(device);
                    EXPECT_EQ(BuildError(f, kind, {sourceKind, device}),
                              Refusal("R", "the device", device, "one byte", 255));
                }
                for (int32_t device : {0, 2, 44, 247, 255}) {
                    SCOPED_TRACE(device);
                    EXPECT_EQ(BuildError(f, kind, {sourceKind, device}), "");
                }
            }
        }
    }
}

TEST(RemoteSourceRange, AFunctionOrRegisterBeyondItsFieldIsRefused) {
    for (const Family& f : kFamilies) {
        for (Kind kind : {Kind::kRead, Kind::kWrite}) {
            SCOPED_TRACE(std::string(f.name) + (kind == Kind::kRead ? " read" : " write"));
            EXPECT_EQ(BuildError(f, kind, {1, 2, 256, 10}),
                      Refusal("R", "the function", 256, "one byte", 255));
            EXPECT_EQ(BuildError(f, kind, {1, 2, 255, 10}), "");
            // Kept as its number (Dravik reads before 14) the register reaches 65535; as its address the
            // number 65536 is the highest.
            const bool asNumber = f.registerAsNumber && kind == Kind::kRead;
            const int64_t highest = asNumber ? 65535 : 65536;
            EXPECT_EQ(BuildError(f, kind, {1, 2, 3, static_cast<uint32_t>(highest)}), "");
            EXPECT_EQ(BuildError(f, kind, {1, 2, 3, static_cast<uint32_t>(highest + 1)}),
                      Refusal("R", "the register", highest + 1, "16 bits", highest));
            EXPECT_EQ(BuildError(f, kind, {1, 2, 3, UINT32_MAX}),
                      Refusal("R", "the register", UINT32_MAX, "16 bits", highest));
        }
    }
}

TEST(RemoteSourceRange, AWriteOfAnotherDeviceOnTheChannelThatTheScanTableWouldCutRefusesTheBuild) {
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(
            BuildError(f, Kind::kSiblingWrite, {1, 300, 6, 100}),
            "The device \"Two\" on the same channel: " + Refusal("W", "the device", 300, "one byte", 255));
        EXPECT_EQ(BuildError(f, Kind::kSiblingWrite, {1, 255, 6, 100}), "");
    }
}

// Device 1's SCAN block "S" lists what the channel reads elsewhere: device 2's block "R" reads block "t" of
// the device at `far`, whose address an entry keeps in one byte.
TEST(RemoteSourceRange, AScanListEntryOfADeviceBeyondItsByteRefusesTheBuildWithTheScanBlockNamed) {
    for (const Family& f : kFamilies) {
        for (const int32_t far : {255, 256, 300}) {
            SCOPED_TRACE(std::string(f.name) + ", device " + std::to_string(far));
            DeviceHandle one = MakeDevice(f.hwType, "One", 1);
            Add(one.Get(), new SCANFncBlkDef("S"));
            DeviceHandle two = MakeDevice(f.hwType, "Two", 2);
            auto* read = Add(two.Get(), new RAVFncBlkDef("R"));
            CopyText(read->remote.comm, "Line1");
            CopyText(read->remote.block, "t");
            read->remote.device = far;
            DeviceHandle target = MakeDevice(f.hwType, "Far", far);
            Add(target.Get(), new AVFncBlkDef("t"));
            std::unique_ptr<ControllerDef> controller = MakeController({one, two, target});
            FixStamps(one.Get());
            std::string error;
            std::unique_ptr<ovHwProg> image(CreateHwProg("Plant.prj", one.Get(), f.version, nullptr, &error));
            EXPECT_EQ(image == nullptr, !error.empty()) << error;
            EXPECT_EQ(error, far <= 255
                                 ? ""
                                 : "Block \"S\": its scan list names the device " + std::to_string(far) +
                                       ", which the image keeps in one byte (0 to 255); correct the "
                                       "block in the project and build again");
        }
    }
}

}  // namespace
