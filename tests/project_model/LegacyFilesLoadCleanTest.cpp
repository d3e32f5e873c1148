// Well-formed files of every layout version the legacy import takes load with no damage and no warning
// of the import's own making; a hardware type or port kind outside its closed set is damage there as it
// is in the current layout.

#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectMgr.h"
#include "project_model/ValueBlocks.h"
#include "tests/project_model/LegacyProjectWriter.h"
#include "tests/support/projectgen/ProjectGen.h"

using namespace legacyfile;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

struct Loaded {
    std::vector<std::string> damage;
    std::vector<std::string> warnings;
    std::vector<std::string> notices;
    std::unique_ptr<ProjectMgr> project;
};

Loaded Load(const std::vector<uint8_t>& bytes) {
    Loaded out;
    out.project.reset(CreateProjectMgr());
    const char* error = nullptr;
    EXPECT_TRUE(out.project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &error));
    out.damage = out.project->LoadDamage();
    out.warnings = out.project->LoadWarnings();
    out.notices = out.project->LoadNotices();
    return out;
}

TEST(LegacyFilesLoadClean, EveryLayoutAndDeviceVersionLoadsWithNoDamageAndNoWarning) {
    for (uint32_t version : {100u, 101u, 150u, 201u, 202u, 203u, 204u, 205u, 300u, 405u, 406u, 706u}) {
        for (uint32_t deviceVersion : {100u, 101u, 102u, 103u, 104u, 105u, 106u}) {
            SCOPED_TRACE("file " + std::to_string(version) + ", devices " + std::to_string(deviceVersion));
            const Loaded loaded = Load(WellFormedFile(version, deviceVersion));
            EXPECT_THAT(loaded.damage, IsEmpty());
            EXPECT_THAT(loaded.warnings, IsEmpty());
        }
    }
}

// Files of real content, a block of every row dealt round several devices, load whole with every block.
TEST(LegacyFilesLoadClean, FilesOfEveryBlockRowLoadWithEveryBlock) {
    for (const auto& [version, bytes] : {std::pair{150, Rich150File()}, std::pair{706, Rich706File()}}) {
        SCOPED_TRACE(version);
        const Loaded loaded = Load(bytes);
        EXPECT_THAT(loaded.damage, IsEmpty());
        EXPECT_THAT(loaded.warnings, IsEmpty());
        std::vector<int32_t> types;
        for (int32_t c = 0; c < loaded.project->ControllerCount(); ++c) {
            ControllerDef* controller = loaded.project->ControllerAt(c);
            for (int32_t i = 0; i < controller->CommCount(); ++i)
                for (int32_t d = 0; d < controller->CommAt(i)->DeviceCount(); ++d) {
                    DeviceDef* device = controller->CommAt(i)->DeviceAt(d);
                    if (std::string(device->GetName()) == "IO") continue;  // a controller's default device
                    for (int32_t b = 0; b < device->CountBlocks(63); ++b) {
                        BlockHandle block;
                        device->BlockAt(&block, b);
                        types.push_back(block->GetType());
                    }
                }
        }
        std::sort(types.begin(), types.end());
        const std::vector<uint32_t> rows = RowTypes();
        EXPECT_EQ(types, std::vector<int32_t>(rows.begin(), rows.end()));
    }
}

// The snapshot blocks of the older layout, which this trelvo does not take over, are told in one notice
// per load however many there are, in every device; the blocks beside them are read, and the project,
// whole but for them, loads without a warning (the tools build and run it).
TEST(LegacyFilesLoadClean, SnapshotBlocksLeftOutAreToldOncePerLoad) {
    Device first = DeviceAt(5, 106), second = DeviceAt(6, 103);
    first.blocks.push_back(BlockOfType(26, 105, 106));
    second.blocks.insert(second.blocks.begin(), BlockOfType(26, 104, 103));
    second.blocks.push_back(BlockOfType(26, 104, 103));
    for (uint32_t version : {150u, 706u}) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> bytes =
            version < 202
                ? OneChannelFile(version, Port(), {first, second})
                : ListFile(version, version,
                           {{0, [&](RecordBuilder& b) { WriteComm(b, version, "L", {first}, Port()); }},
                            {0, [&](RecordBuilder& b) { WriteComm(b, version, "M", {second}, Port()); }}});
        const Loaded loaded = Load(bytes);
        EXPECT_THAT(loaded.damage, IsEmpty());
        EXPECT_THAT(loaded.warnings, IsEmpty());
        ASSERT_EQ(loaded.notices.size(), 1u) << ::testing::PrintToString(loaded.notices);
        EXPECT_EQ(
            loaded.notices[0],
            "the project holds 3 block(s) of type 26 (SNP) in the older layout, which this trelvo does not "
            "take over: they were left out; add them again where the project needs them");
        int32_t blocks = 0;
        ControllerDef* controller = loaded.project->ControllerAt(0);
        for (int32_t i = 1; i < controller->CommCount(); ++i)
            for (int32_t d = 0; d < controller->CommAt(i)->DeviceCount(); ++d)
                blocks += controller->CommAt(i)->DeviceAt(d)->CountBlocks(63);
        EXPECT_EQ(blocks, 4);
    }
}

TEST(LegacyFilesLoadClean, AControllerEntryKeepsItsOwnDeviceOnASecondInternalChannelWithoutAWord) {
    const Loaded loaded = Load(WellFormedFile(300, 106));
    ASSERT_EQ(loaded.project->ControllerCount(), 2);
    ControllerDef* remote = loaded.project->ControllerAt(1);
    ASSERT_EQ(remote->CommCount(), 3);
    EXPECT_STREQ(remote->CommAt(0)->GetName(), "InternalComm");
    EXPECT_STREQ(remote->CommAt(1)->GetName(), "InternalComm");
    EXPECT_EQ(remote->CommAt(1)->DeviceAt(0)->GetAddress(), 0);
    // A channel of a controller entry is held in a record without a header: it has no name.
    EXPECT_STREQ(remote->CommAt(2)->GetName(), "");
    EXPECT_EQ(remote->CommAt(2)->DeviceCount(), 2);
    EXPECT_THAT(loaded.warnings, IsEmpty());
}

// The neighbours of the import's own internal channel stay told: a device at address 0 on a line, and
// two internal devices at one address.
TEST(LegacyFilesLoadClean, AddressesThatReallyClashAreStillTold) {
    const Loaded onALine = Load(OneChannelFile(150, Port(), {DeviceAt(0, 106)}));
    EXPECT_THAT(onALine.damage, IsEmpty());
    ASSERT_EQ(onALine.warnings.size(), 1u);
    EXPECT_THAT(onALine.warnings[0], HasSubstr("has the address 0, which no device on a line can have"));

    const Loaded twice = Load(WellFormedFile(300, 106));
    twice.project->ControllerAt(1)->CommAt(1)->DeviceAt(0)->SetAddress(247);
    const Loaded clash = Load(projectgen::SavedBytes(twice.project.get()));
    ASSERT_EQ(clash.warnings.size(), 1u);
    EXPECT_THAT(clash.warnings[0], HasSubstr("have the same address 247"));
}

TEST(LegacyFilesLoadClean, ClosedSetValuesAreCheckedAsTheCurrentLayoutChecksThem) {
    for (int64_t hwType : {0, 3, 20, 26, 30, 999}) {
        SCOPED_TRACE("hardware type " + std::to_string(hwType));
        Device d = DeviceAt(5, 106, static_cast<uint32_t>(hwType));
        d.blocks.clear();
        EXPECT_THAT(Load(OneChannelFile(150, Port(), {d})).damage, IsEmpty());
    }
    for (int64_t hwType : {31, 500, 998, 1000, 12345, 0x7FFFFFF0, -1}) {
        SCOPED_TRACE("hardware type " + std::to_string(hwType));
        for (uint32_t version : {150u, 300u}) {
            Device d = DeviceAt(5, 106, static_cast<uint32_t>(hwType));
            d.blocks.clear();
            const std::vector<uint8_t> bytes =
                version < 202
                    ? OneChannelFile(version, Port(), {d})
                    : ListFile(version, version,
                               {{0, [&](RecordBuilder& b) { WriteComm(b, version, "L", {d}, Port()); }}});
            const std::vector<std::string> damage = Load(bytes).damage;
            ASSERT_EQ(damage.size(), 1u) << ::testing::PrintToString(damage);
            EXPECT_THAT(
                damage[0],
                HasSubstr("the device \"Boiler\" (record " + std::to_string(static_cast<uint32_t>(hwType)) +
                          ") holds the hardware type " + std::to_string(static_cast<int32_t>(hwType)) +
                          ", which is not one of the hardware types 0 to 30 and 999"));
        }
    }
    for (uint32_t kind : {0u, 1u, 5u}) {
        Port p;
        p.kind = kind;
        EXPECT_THAT(Load(WellFormedFile(150, 106, p)).damage, IsEmpty()) << kind;
    }
    for (uint32_t kind : {6u, 0x80000000u, UINT32_MAX}) {
        Port p;
        p.kind = kind;
        for (uint32_t version : {150u, 300u}) {
            SCOPED_TRACE("port kind " + std::to_string(kind) + ", file " + std::to_string(version));
            const std::vector<std::string> damage = Load(WellFormedFile(version, 106, p)).damage;
            ASSERT_EQ(damage.size(), 1u) << ::testing::PrintToString(damage);
            EXPECT_THAT(damage[0],
                        HasSubstr("a channel's port (record 50) holds the port kind " + std::to_string(kind) +
                                  ", which is not one of the kinds 0 to 5"));
        }
    }
}

}  // namespace
