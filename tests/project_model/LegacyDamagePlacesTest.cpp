// Damage in a file of the older layout names where it is: the block and its device for damage within a
// block's records, the device for damage within the rest of a device's record (a block's type, which
// the device's reader reads, names the block in its own words), nothing more where the damage lies
// outside every device (a channel's port).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "project_model/ProjectFile.h"
#include "project_model/ProjectMgr.h"
#include "tests/project_model/LegacyProjectWriter.h"

using namespace legacyfile;

namespace {

std::vector<std::string> DamageOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> copy = bytes;
    std::unique_ptr<bStream> stream(CreatebStreamMem(copy.data(), static_cast<uint32_t>(copy.size())));
    ProjectData data;
    ProjectReadNotes notes;
    const char* error = nullptr;
    EXPECT_TRUE(ReadProjectFile(stream.get(), &data, nullptr, nullptr, &error, &notes));
    return notes.damage;
}

// A block of the older layout named `name`, of legacy `type`, whose own records `own` writes.
Fill BlockWith(uint32_t type, const char* name, Fill own) {
    return [=](RecordBuilder& b) {
        Common c;
        c.name = name;
        WriteBlock(b, type, c, own);
    };
}

Fill AvOwnRecord(const std::function<void(RecordBuilder&)>& fields) {
    return [=](RecordBuilder& b) {
        b.Begin(1, 100);
        fields(b);
        b.End();
    };
}

const char kBoiler[] = "the device \"Boiler\" (address 5)";

TEST(LegacyDamagePlaces, EveryDamageNamesTheBlockAndItsDeviceWhereThereIsOne) {
    const struct Case {
        const char* name;
        std::function<void(Device&, Port&)> damage;  // to the device "Boiler" (at 5) or the port
        std::string place;                           // empty: outside every device
        const char* says;                            // in the first damage
    } cases[] = {
        {"remote source missing",
         [](Device& d, Port&) {
             d.blocks.push_back(BlockWith(14, "Far", AvOwnRecord([](RecordBuilder&) {})));
         },
         std::string("the block \"Far\" of ") + kBoiler,
         "the record (type 1) ends where a remote source should follow"},
        {"own record missing", [](Device& d, Port&) { d.blocks.push_back(BlockWith(5, "Set2", nullptr)); },
         std::string("the block \"Set2\" of ") + kBoiler,
         "the record (type 5) ends where a block's own record should follow"},
        {"field past its record",
         [](Device& d, Port&) {
             d.blocks.push_back(BlockWith(5, "Short", AvOwnRecord([](RecordBuilder& o) { o.U8(1).U8(7); })));
         },
         std::string("the block \"Short\" of ") + kBoiler,
         "a field of 4 bytes runs past the end of the record (type 1, version 100), which has 1 bytes left"},
        {"bytes after the last field",
         [](Device& d, Port&) {
             d.blocks.push_back(
                 BlockWith(5, "Long", AvOwnRecord([](RecordBuilder& o) { o.U8(1).U32(7).U32(0); })));
         },
         std::string("the block \"Long\" of ") + kBoiler,
         "4 bytes follow the last field of a record (type 1)"},
        {"block type outside the layout",
         [](Device& d, Port&) {
             d.blocks.push_back(BlockWith(40, "Odd", AvOwnRecord([](RecordBuilder& o) { o.U8(1).U32(7); })));
         },
         kBoiler,
         "the block \"Odd\" (record 40) holds the block type 40, which is not one of the block types 1 to 32 "
         "of the older layout"},
        {"formula longer than its field",
         [](Device& d, Port&) {
             d.blocks.push_back(BlockWith(7, "Fx", [](RecordBuilder& b) {
                 b.Begin(1, 100).Raw(std::vector<uint8_t>(1024, 'a')).End();
             }));
         },
         std::string("the block \"Fx\" of ") + kBoiler,
         "a formula of 1024 characters or more is longer than the 1023 characters it may hold"},
        {"block without a name", [](Device& d, Port&) { d.blocks.push_back(BlockWith(5, "", nullptr)); },
         std::string("a block without a name of ") + kBoiler,
         "the record (type 5) ends where a block's own record should follow"},
        // Read from the device record's header, in the channel's record: it names the device in its own
        // words.
        {"hardware type outside the set", [](Device& d, Port&) { d.hwType = 500; }, "",
         "the device \"Boiler\" (record 500) holds the hardware type 500, which is not one of the hardware "
         "types 0 to 30 and 999"},
        {"history settings cut",
         [](Device& d, Port&) {
             RecordBuilder history;
             history.Begin(2003, 100).U8(1).End();
             d.history = history.Bytes();
         },
         kBoiler,
         "a field of 4 bytes runs past the end of the record (type 2003, version 100), which has 0 bytes "
         "left"},
        {"device without a name",
         [](Device& d, Port&) {
             d.name = "";
             d.blocks.push_back(BlockWith(5, "Set2", nullptr));
         },
         "the block \"Set2\" of the device without a name (address 5)",
         "the record (type 5) ends where a block's own record should follow"},
        {"port kind outside the set", [](Device&, Port& p) { p.kind = 9; }, "",
         "a channel's port (record 50) holds the port kind 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device boiler = DeviceAt(5, 106), pump = DeviceAt(6, 106);
        Port port;
        c.damage(boiler, port);
        const std::vector<std::string> damage = DamageOf(OneChannelFile(150, port, {boiler, pump}));
        ASSERT_FALSE(damage.empty());
        const std::string where = c.place.empty() ? ": " : ", in " + c.place + ": ";
        EXPECT_NE(damage[0].find(where + c.says), std::string::npos) << damage[0];
        EXPECT_EQ(damage[0].rfind("at offset ", 0), 0u) << damage[0];
        // What follows the first damage lies in the same place.
        for (const std::string& more : damage) {
            if (c.place.empty())
                EXPECT_EQ(more.find(", in "), std::string::npos) << more;
            else
                EXPECT_NE(more.find(where), std::string::npos) << more;
        }
    }
}

// As the tools and the upload's log tell it: one line, the damage with its place.
TEST(LegacyDamagePlaces, TheLoadWarningNamesTheBlockAndItsDevice) {
    Device boiler = DeviceAt(5, 106);
    boiler.blocks.push_back(BlockWith(14, "Far", AvOwnRecord([](RecordBuilder&) {})));
    const std::vector<uint8_t> bytes = OneChannelFile(150, Port(), {boiler, DeviceAt(6, 106)});
    std::unique_ptr<ProjectMgr> project(CreateProjectMgr());
    ASSERT_TRUE(project->LoadFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr));
    const std::vector<std::string> damage = project->LoadDamage();
    ASSERT_EQ(damage.size(), 1u);
    const std::string told = damage[0];
    EXPECT_EQ(told.rfind("the project is damaged at offset ", 0), 0u) << told;
    EXPECT_NE(
        told.find(", in the block \"Far\" of the device \"Boiler\" (address 5): the record (type 1) ends "
                  "where a remote source should follow; the project was loaded "
                  "as far as it goes"),
        std::string::npos)
        << told;
}

}  // namespace
