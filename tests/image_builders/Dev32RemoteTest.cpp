// DEV32 remote references and network tables on one fixture: a controller whose channel "Line1" holds
// the DEV32 device under test and two siblings; the device carries a nested controller with its internal
// port 0, a port 1 with two devices and a port 2 with one.

#include <gtest/gtest.h>

#include <cstring>

#include "project_model/ControlBlocks.h"
#include "project_model/PointAddress.h"
#include "project_model/ProgParent.h"
#include "project_model/RemoteBlocks.h"
#include "project_model/ValueBlocks.h"
#include "tests/image_builders/Dev32TestSupport.h"
#include "tools/tools_src/ByteOrder.h"
#include "tools/tools_src/TextBasics.h"

using namespace imagetest;

namespace {

template <typename T>
T* Target(DeviceDef* d, const char* name, uint32_t kind, const char* comm, int32_t address,
          const char* block) {
    auto* b = Add(d, new T(name));
    b->remote.sourceKind = kind;
    CopyText(b->remote.comm, comm);
    b->remote.device = address;
    CopyText(b->remote.block, block);
    return b;
}

PointAddress Published(const char* controller, const char* comm, int32_t address, const char* block) {
    PointAddress a;
    a.Init(controller, comm, address, block);
    return a;
}

class Dev32Remote : public ::testing::Test {
protected:
    void SetUp() override {
        gw = MakeDevice(26, "Gw", 1);
        DeviceHandle sib = MakeDevice(27, "Sib", 2);
        DeviceHandle third = MakeDevice(29, "Third", 3);
        Add(sib.Get(), new DVFncBlkDef("Q"));
        Add(sib.Get(), new AVFncBlkDef("T"));
        DeviceDef* d = gw.Get();
        Target<RAVFncBlkDef>(d, "Rs", 0, "Line1", 2, "t");
        internalRef = Target<RAVFncBlkDef>(d, "Ri", 0, "InternalComm", 99, "");
        Target<RAVFncBlkDef>(d, "R1", 1, "Bus", 4, "")->remote.mbRegister = 7;
        Target<RAVFncBlkDef>(d, "R1b", 1, "Bus", 9, "")->remote.mbRegister = 3;
        CopyText(Target<RAVFncBlkDef>(d, "R2", 2, "Line9", 6, "Z")->remote.netHost, "Other");
        for (const char* name : {"R3a", "R3b"}) {
            auto* r = Target<RAVFncBlkDef>(d, name, 3, "", 5, "");
            CopyText(r->remote.netName, "srv");
            r->remote.netPort = 502;
            r->remote.mbRegister = name[2] == 'a' ? 10 : 11;
        }
        auto* mq = Target<RAVFncBlkDef>(d, "R4", 4, "", 0, "");
        CopyText(mq->remote.extText1, "mq.example");
        CopyText(mq->remote.extText4, "t/1");
        mq->remote.extPort = 1883;
        auto* w = Target<WAVFncBlkDef>(d, "W", 3, "", 5, "");
        CopyText(w->remote.netName, "srv");
        w->remote.netPort = 502;

        line = MakeController({gw, sib, third});

        nested = MakeNested("Inner", {"Bus", "Aux"});
        CommDef* bus = nested->CommAt(1);
        CommDef* aux = nested->CommAt(2);
        DeviceHandle child = MakeDevice(20, "Child", 4);
        Add(child.Get(), new AVFncBlkDef("V"))->reg = 7;
        Add(child.Get(), new DVFncBlkDef("D"));
        DeviceDef* inner = nested->CommAt(0)->DeviceAt(0);
        ASSERT_TRUE(inner);
        BlockHandle innerBlock;
        inner->BlockAt(&innerBlock, 0);
        ASSERT_TRUE(innerBlock);
        innerName = innerBlock->GetName();
        innerId = innerBlock->blockId;
        Target<RDVFncBlkDef>(child.Get(), "In", 0, "InternalComm", 0, innerName.c_str());
        bus->InsertDevice(child, -1);
        DeviceHandle modbus = MakeDevice(21, "Meter", 8);
        bus->InsertDevice(modbus, -1);
        DeviceHandle far = MakeDevice(20, "Far", 5);
        Target<RAVFncBlkDef>(far.Get(), "P", 1, "Aux", 12, "")->remote.mbRegister = 40;
        aux->InsertDevice(far, -1);
        ControllerExtraSettings extra;
        CopyText(extra.text1, "broker");
        CopyText(extra.text4, "  site");
        nested->SetExtraSettings(extra);
        nested->AssignRecordPoints({Published("Inner", "Bus", 4, "V"), Published("Inner", "Bus", 4, "Nope"),
                                    Published("Inner", "Bus", 4, "D")});
        d->SetNestedController(nested.get());
        // The block of the controller's internal device that "Ri" names.
        DeviceDef* io = d->GetInternalDevice();
        ASSERT_TRUE(io);
        BlockHandle first;
        io->BlockAt(&first, 0);
        ASSERT_TRUE(first);
        CopyText(internalRef->remote.block, first->GetName());
        ioBlockId = first->blockId;
    }

    std::vector<uint8_t> Reference(const std::vector<uint8_t>& b, const char* name) {
        const std::vector<uint8_t> r = Dev32Record(b, static_cast<size_t>(gw->IndexOfBlockByName(name)));
        return Slice(r, 0, 5);
    }

    DeviceHandle gw;
    RAVFncBlkDef* internalRef = nullptr;
    std::unique_ptr<ControllerDef> line;
    std::unique_ptr<ControllerDef> nested;
    std::string innerName;
    uint32_t innerId = 0;
    uint32_t ioBlockId = 0;
};

TEST_F(Dev32Remote, TargetReferences) {
    auto image = Build(gw.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // Sibling "T" (analog index 0, after 4 bytes of digital data): page 5, offset 4; request 1.
    EXPECT_EQ(Reference(b, "Rs"), Hand().U8(1).U8(5).U8(2).U16(1).Bytes());
    // The internal channel names the controller's own device although address 99 was recorded.
    EXPECT_EQ(Reference(b, "Ri"), Hand().U8(1).U8(6).U8(99).U16(2).Bytes());
    EXPECT_EQ(Reference(b, "R1"), Hand().U8(4).U8(0).U8(4).U16(0).Bytes());
    EXPECT_EQ(Reference(b, "R1b"), Hand().U8(5).U8(0).U8(0).U16(1).Bytes());
    EXPECT_EQ(Reference(b, "R2"), Hand().U8(6).U8(0).U8(0).U16(1).Bytes());
    EXPECT_EQ(Reference(b, "R3a"), Hand().U8(8).U8(0).U8(0).U16(1).Bytes());
    EXPECT_EQ(Reference(b, "R3b"), Hand().U8(8).U8(0).U8(0).U16(2).Bytes());
    EXPECT_EQ(Reference(b, "R4"), Hand().U8(9).U8(0).U8(0).U16(0).Bytes());

    // WAV on a server: code 1, address, register less 1, decimals, the server name and port.
    const std::vector<uint8_t> w = Dev32Record(b, static_cast<size_t>(gw->IndexOfBlockByName("W")));
    ASSERT_EQ(w.size(), 76u);
    EXPECT_EQ(Slice(w, 28, 44), Hand().U8(1).U8(5).U16(0xFFFF).U32(0).Fixed("srv", 32).U32(502).Bytes());

    // Table A: registers 10 and 11 merge into {first 9, count 2}.
    EXPECT_EQ(DirField(b, 19), 1u);
    EXPECT_EQ(Slice(b, DirField(b, 17), 52),
              Hand().U32(3).Fixed("srv", 32).U32(502).U32(5).U16(9).U16(2).U32(0).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 20), 12), Hand().U16(1).U16(0).U16(0).U16(2).U16(0).U16(1).Bytes());
    // Table B: the code-5 request, then the plain request of the device on port 2.
    EXPECT_EQ(DirField(b, 25), 2u);
    EXPECT_EQ(Slice(b, DirField(b, 23), 52),
              Hand().U32(3).Fixed("COM1", 32).U32(5002).U32(9).U16(2).U16(1).U32(0).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 23) + 52, 52),
              Hand().U32(3).Fixed("COM1", 32).U32(5002).U32(12).U16(39).U16(1).U32(0).Bytes());
    // Group table 1: one group for "localhost":8150, address 6, path Other.Line9.6.Z.
    EXPECT_EQ(DirField(b, 31), 1u);
    const size_t groups = DirField(b, 29);
    EXPECT_EQ(DirField(b, 30), 8u + 44u + 196u);
    EXPECT_EQ(Slice(b, groups, 8 + 44),
              Hand().U32(8).U32(44 + 196).Fixed("localhost", 32).U32(8150).U32(6).U32(0).Bytes());
    EXPECT_EQ(Slice(b, groups + 52, 4 + 48 * 2), Hand().I32(4).Fixed("Other", 48).Fixed("Line9", 48).Bytes());
    // Device read plan by address: device 2 page 5, then the internal device page 6.
    EXPECT_EQ(DirField(b, 58), 2u);
    EXPECT_EQ(DirField(b, 64), 2u);
    DeviceDef* io = gw->GetInternalDevice();
    const size_t items = DirField(b, 62);
    EXPECT_EQ(Slice(b, DirField(b, 56), 20),
              Hand().U16(2).U32(1).U32(0).U16(static_cast<uint16_t>(io->GetAddress())).U32(1).U32(1).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 59), 24), Hand().I32(5).I32(1).I32(0).I32(6).I32(1).I32(1).Bytes());
    EXPECT_EQ(Slice(b, items, 9), Hand().U8(0).U32(4).U32(1).Bytes());
    EXPECT_EQ(Slice(b, items + 9, 9), Hand().U8(0).U32(Fold32To16(ioBlockId) & 0xFFFF).U32(2).Bytes());
    // Distinct servers: "srv502" once; the published and server tables count the broker and mq.example.
    EXPECT_EQ(Usage(*image)[kUsageDev32], 1.0f + 1.0f + 2.0f);
}

TEST_F(Dev32Remote, NetworkAndGatewayTables) {
    auto image = Build(gw.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);
    // Server target table and its run; the code-9 reference numbers the sorted record.
    EXPECT_EQ(DirField(b, 54), 1u);
    EXPECT_EQ(Slice(b, DirField(b, 53), 108),
              Hand().Fixed("t/1", 64).Fixed("", 32).U32(0).U32(0).U32(0).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 47), 12), Hand().U32(0).U32(0).U32(1).Bytes());
    // Servers: the target's host, then the extra host.
    EXPECT_EQ(DirField(b, 87), 2u);
    EXPECT_EQ(Slice(b, DirField(b, 85), 64), Hand().Fixed("mq.example", 64).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 85) + 196, 64), Hand().Fixed("broker", 64).Bytes());
    // Published points V and D of Child; "Nope" names no block and is dropped.
    EXPECT_EQ(DirField(b, 92), 2u);
    EXPECT_EQ(DirField(b, 89), 1u);
    const size_t device = DirField(b, 88);
    EXPECT_EQ(Slice(b, device, 4 + 64 + 32), Hand().U32(1).Fixed("site", 64).Fixed("Child(04)", 32).Bytes());
    EXPECT_EQ(Slice(b, device + 180, 8), Hand().U32(0).U32(2).Bytes());
    // Gateway: Child only (the Modbus meter of type 21 is left out), with its three point descriptions.
    EXPECT_EQ(DirField(b, 81), 1u);
    EXPECT_EQ(DirField(b, 84), 3u);
    EXPECT_EQ(Slice(b, DirField(b, 79) + 8, 48), Hand().Fixed("Child(04)", 48).Bytes());
    // Internal references: the nested internal block that "In" reads.
    EXPECT_EQ(DirField(b, 67), 1u);
    EXPECT_EQ(Slice(b, DirField(b, 65), 2), Hand().U16(static_cast<uint16_t>(Fold32To16(innerId))).Bytes());
}

TEST_F(Dev32Remote, SameProjectSameBytes) {
    auto first = Build(gw.Get(), 27);
    auto second = Build(gw.Get(), 27);
    EXPECT_EQ(Bytes(*first), Bytes(*second));
    // A nested look-up build resolves nothing further.
    DEV32ProgImpl lookUp("", gw.Get(), 27, 1, nullptr, "", 1);
    std::vector<uint8_t> b(lookUp.Data(), lookUp.Data() + lookUp.Size());
    EXPECT_EQ(Slice(Dev32Record(b, static_cast<size_t>(gw->IndexOfBlockByName("Rs"))), 0, 5),
              Hand().U8(0).U8(0).U8(2).U16(0).Bytes());
    EXPECT_EQ(DirField(b, 81), 0u);
}

}  // namespace

namespace {

// Published points in hash order A(4), B(5), D(4) are grouped by device: A and D, then B. Server targets
// filed as "mq" then "amqp" sort by host, and each code-9 reference carries its sorted place.
TEST(Dev32Network, PublishedDevicesGroupedAndServerTargetsNumberedAfterTheSort) {
    std::unique_ptr<ControllerDef> nested = MakeNested("N", {"Bus"});
    CommDef* bus = nested->CommAt(1);
    DeviceHandle four = MakeDevice(20, "Four", 4);
    Add(four.Get(), new AVFncBlkDef("A"));
    Add(four.Get(), new AVFncBlkDef("D"));
    DeviceHandle five = MakeDevice(20, "Five", 5);
    Add(five.Get(), new AVFncBlkDef("B"));
    bus->InsertDevice(four, -1);
    bus->InsertDevice(five, -1);
    nested->AssignRecordPoints(
        {Published("N", "Bus", 4, "D"), Published("N", "Bus", 5, "B"), Published("N", "Bus", 4, "A")});

    DeviceHandle d = MakeDevice(29);
    for (const char* host : {"mq", "amqp"}) {
        auto* r = Target<RAVFncBlkDef>(d.Get(), host, 4, "", 0, "");
        CopyText(r->remote.extText1, host);
    }
    d->SetNestedController(nested.get());
    auto image = Build(d.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);

    EXPECT_EQ(DirField(b, 92), 3u);
    const size_t points = DirField(b, 91);
    EXPECT_EQ(Slice(b, points, 16), Hand().Fixed("A", 16).Bytes());
    EXPECT_EQ(Slice(b, points + 24, 16), Hand().Fixed("D", 16).Bytes());
    EXPECT_EQ(Slice(b, points + 48, 16), Hand().Fixed("B", 16).Bytes());
    EXPECT_EQ(DirField(b, 89), 2u);
    const size_t devices = DirField(b, 88);
    EXPECT_EQ(Slice(b, devices + 180, 8), Hand().U32(0).U32(2).Bytes());
    EXPECT_EQ(Slice(b, devices + 188 + 180, 8), Hand().U32(2).U32(1).Bytes());

    auto number = [&](const char* block) {
        return U16(Dev32Record(b, static_cast<size_t>(d->IndexOfBlockByName(block))), 3);
    };
    EXPECT_EQ(number("amqp"), 0);
    EXPECT_EQ(number("mq"), 1);
    EXPECT_EQ(Slice(b, DirField(b, 53) + 104, 4), Hand().U32(0).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 53) + 108 + 104, 4), Hand().U32(1).Bytes());
    // Two servers, two runs of one target each.
    EXPECT_EQ(DirField(b, 87), 2u);
    EXPECT_EQ(DirField(b, 48), 2u);
}

}  // namespace

namespace {

// Without a nested controller a server target has no server tables to be listed in: the run and target
// tables are empty and no record carries an image offset for a server index.
TEST(Dev32Network, ServerTargetWithoutNestedControllerLeavesTheTablesEmpty) {
    for (int32_t type : {26, 29}) {
        DeviceHandle d = MakeDevice(type);
        CopyText(Target<RAVFncBlkDef>(d.Get(), "R4", 4, "", 0, "")->remote.extText1, "mq.example");
        auto image = Build(d.Get(), 27);
        const std::vector<uint8_t> b = Bytes(*image);
        SCOPED_TRACE(type);
        EXPECT_EQ(Slice(Dev32Record(b, 0), 0, 5), Hand().U8(9).U8(0).U8(0).U16(0).Bytes());
        for (int field : {48, 49, 51, 52, 54, 55, 86, 87}) EXPECT_EQ(DirField(b, field), 0u) << field;
        EXPECT_EQ(DirField(b, 47), DirField(b, 53));
        EXPECT_EQ(DirField(b, 53), DirField(b, 56));
        EXPECT_EQ(Usage(*image)[kUsageDev32], 0.0f);
        ASSERT_EQ(image->Warnings().size(), 1u);
        EXPECT_EQ(image->Warnings()[0],
                  "Block \"R4\": its server target (host \"mq.example\") has no place in the image, as the "
                  "device has no controller of its own to hold it, so the device finds no target for it");
    }
    // With a controller of its own the target has its table from format 26 on.
    std::unique_ptr<ControllerDef> nested = MakeNested("Inner", {"Bus"});
    for (int32_t version : {25, 26}) {
        DeviceHandle d = MakeDevice(26);
        d->SetNestedController(nested.get());
        CopyText(Target<RAVFncBlkDef>(d.Get(), "R4", 4, "", 0, "")->remote.extText1, "mq.example");
        auto image = Build(d.Get(), version);
        SCOPED_TRACE(version);
        ASSERT_EQ(image->Warnings().size(), version < 26 ? 1u : 0u);
        if (version < 26) {
            EXPECT_NE(
                image->Warnings()[0].find("as format 25 has no server target table (26 or later has one)"),
                std::string::npos)
                << image->Warnings()[0];
        }
    }
}

// Server requests of table A: consecutive registers of one target join a record; a gap, another
// server port or another byte option starts one.
TEST(Dev32Requests, MergingIntoRegisterRanges) {
    struct Req {
        uint32_t reg, port;
        uint8_t option;
    };
    struct Case {
        std::vector<Req> requests;
        std::vector<std::vector<uint16_t>> records;  // {first, count}
        std::vector<std::vector<uint16_t>> index;    // {request, record, position}
    };
    const Case cases[] = {
        {{{10, 502, 0}, {11, 502, 0}}, {{9, 2}}, {{1, 0, 0}, {2, 0, 1}}},
        {{{10, 502, 0}, {12, 502, 0}}, {{9, 1}, {11, 1}}, {{1, 0, 0}, {2, 1, 0}}},
        // Sorted by register before merging: 12, 11, 10 filed give one range 9..11.
        {{{12, 502, 0}, {11, 502, 0}, {10, 502, 0}}, {{9, 3}}, {{3, 0, 0}, {2, 0, 1}, {1, 0, 2}}},
        {{{10, 502, 0}, {11, 503, 0}}, {{9, 1}, {10, 1}}, {{1, 0, 0}, {2, 1, 0}}},
        {{{10, 502, 0}, {11, 502, 1}}, {{9, 1}, {10, 1}}, {{1, 0, 0}, {2, 1, 0}}},
    };
    for (const Case& c : cases) {
        DeviceHandle d = MakeDevice(29);
        int n = 0;
        for (const Req& r : c.requests) {
            auto* b = Target<RAVFncBlkDef>(d.Get(), ("R" + std::to_string(n++)).c_str(), 3, "", 5, "");
            CopyText(b->remote.netName, "srv");
            b->remote.netPort = r.port;
            b->remote.mbRegister = r.reg;
            b->remote.netFlag = r.option;
        }
        auto image = Build(d.Get(), 27);
        const std::vector<uint8_t> b = Bytes(*image);
        SCOPED_TRACE(c.requests.size());
        ASSERT_EQ(DirField(b, 19), c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            EXPECT_EQ(U16(b, DirField(b, 17) + 52 * i + 44), c.records[i][0]);
            EXPECT_EQ(U16(b, DirField(b, 17) + 52 * i + 46), c.records[i][1]);
        }
        ASSERT_EQ(DirField(b, 22), c.index.size());
        for (size_t i = 0; i < c.index.size(); ++i)
            for (size_t k = 0; k < 3; ++k) EXPECT_EQ(U16(b, DirField(b, 20) + 6 * i + 2 * k), c.index[i][k]);
    }
}

}  // namespace

namespace {

// The parent that knows one controller, whose alternate host is set.
class OneController : public ovProgParent {
public:
    bool GetControllerSettings(const char* name, ControllerServerSettings* out) override {
        if (std::strcmp(name, "Far") != 0) return false;
        CopyText(out->host, "far.example");
        out->port = 9000;
        CopyText(out->connectName, "backup.example");
        return true;
    }
};

// A type-29 device: register targets go to the register read plan; a controller request with the
// alternate flag goes to group table 2 on port 10, without it to table 1 with the controller's settings.
TEST(Dev32Requests, RegisterPlanAndBothGroupTables) {
    DeviceHandle d = MakeDevice(29);
    const uint32_t registers[][3] = {
        {7, 3, 40}, {7, 4, 2}, {3, 3, 5}, {7, 3, 12}};  // address, function, register
    int n = 0;
    for (const auto& r : registers) {
        auto* b = Target<RAVFncBlkDef>(d.Get(), ("M" + std::to_string(n++)).c_str(), 1, "Line1",
                                       static_cast<int32_t>(r[0]), "");
        b->remote.function = r[1];
        b->remote.mbRegister = r[2];
    }
    for (uint8_t alternate : {0, 1}) {
        auto* b = Target<RAVFncBlkDef>(d.Get(), alternate ? "Alt" : "Main", 2, "Line2", 9, "Q");
        CopyText(b->remote.netHost, "Far");
        b->remote.extFlag = alternate;
    }
    FixStamps(d.Get());
    OneController parent;
    std::string error;
    std::unique_ptr<ovHwProg> image(CreateHwProg("p", d.Get(), 27, &parent, &error));
    ASSERT_TRUE(image) << error;
    const std::vector<uint8_t> b = Bytes(*image);

    EXPECT_EQ(Slice(Dev32Record(b, static_cast<size_t>(d->IndexOfBlockByName("M1"))), 0, 5),
              Hand().U8(3).U8(4).U8(7).U16(2).Bytes());
    // Devices 3 and 7; functions 3 of device 3, then 3 and 4 of device 7; items by register.
    EXPECT_EQ(DirField(b, 70), 2u);
    EXPECT_EQ(Slice(b, DirField(b, 68), 20), Hand().U16(3).U32(1).U32(0).U16(7).U32(2).U32(1).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 71), 36),
              Hand().I32(3).I32(1).I32(0).I32(3).I32(2).I32(1).I32(4).I32(1).I32(3).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 74), 32),
              Hand().U32(5).U32(3).U32(12).U32(4).U32(40).U32(1).U32(2).U32(2).Bytes());

    EXPECT_EQ(Slice(Dev32Record(b, static_cast<size_t>(d->IndexOfBlockByName("Main"))), 0, 5),
              Hand().U8(6).U8(0).U8(0).U16(1).Bytes());
    EXPECT_EQ(Slice(Dev32Record(b, static_cast<size_t>(d->IndexOfBlockByName("Alt"))), 0, 5),
              Hand().U8(7).U8(0).U8(0).U16(1).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 29) + 8, 40), Hand().Fixed("far.example", 32).U32(9000).U32(9).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 35) + 8, 40), Hand().Fixed("backup.example", 32).U32(10).U32(9).Bytes());
    EXPECT_EQ(DirField(b, 37), 1u);
    EXPECT_EQ(Slice(b, DirField(b, 38), 6), Hand().U16(1).U16(0).U16(0).Bytes());
    // One group in table 1 counts as a network resource.
    EXPECT_EQ(Usage(*image)[kUsageDev32], 1.0f);
}

}  // namespace

namespace {

// Display formats 8 to 15 put bit 7 into an analog block's format byte; a sibling's analog values must
// still be read as analog: at index 3 from page 5 after the digital bytes, at index 40 from page 70.
TEST(Dev32Requests, SiblingAnalogBlocksOfWideFormatsAreReadAsAnalog) {
    DeviceHandle gw = MakeDevice(26, "Gw", 1);
    DeviceHandle sib = MakeDevice(27, "Sib", 2);
    Add(sib.Get(), new DVFncBlkDef("Q"));
    for (int i = 0; i <= 40; ++i)
        Add(sib.Get(), new AVFncBlkDef(("A" + std::to_string(i)).c_str()))->valueFormat.formatIndex = 9;
    Target<RAVFncBlkDef>(gw.Get(), "R3", 0, "Line1", 2, "A3");
    Target<RAVFncBlkDef>(gw.Get(), "R40", 0, "Line1", 2, "A40");
    Add(gw.Get(), new SCANFncBlkDef("Scan"));
    Add(gw.Get(), new SCANFncBlkDef("Scan2"));
    std::unique_ptr<ControllerDef> line = MakeController({gw, sib});
    auto image = Build(gw.Get(), 27);
    const std::vector<uint8_t> b = Bytes(*image);

    EXPECT_EQ(Slice(Dev32Record(b, 0), 0, 5), Hand().U8(1).U8(5).U8(2).U16(1).Bytes());
    EXPECT_EQ(Slice(Dev32Record(b, 1), 0, 5), Hand().U8(1).U8(70).U8(2).U16(2).Bytes());
    // One device, pages 5 and 70, an analog item each: 4 digital bytes + 4 x 3, and 4 x (40 - 28).
    EXPECT_EQ(DirField(b, 58), 1u);
    EXPECT_EQ(Slice(b, DirField(b, 59), 24), Hand().I32(5).I32(1).I32(0).I32(70).I32(1).I32(1).Bytes());
    EXPECT_EQ(Slice(b, DirField(b, 62), 18), Hand().U8(0).U32(16).U32(1).U8(0).U32(48).U32(2).Bytes());
    // The SCAN record lists both pages of device 2.
    const std::vector<uint8_t> scan = Dev32Record(b, 2);
    ASSERT_EQ(scan.size(), 27u + 8u);
    EXPECT_EQ(U16(scan, 21), 2u);
    EXPECT_EQ(Slice(scan, 27, 8), Hand().U8(2).U8(5).U16(0).U8(2).U8(70).U16(0).Bytes());
    // Every SCAN record lists them, each with data of its own.
    const std::vector<uint8_t> second = Dev32Record(b, 3);
    EXPECT_EQ(Slice(second, 21, 2), Slice(scan, 21, 2));
    EXPECT_EQ(Slice(second, 27, 8), Slice(scan, 27, 8));
    EXPECT_EQ(U32(second, 23), U32(scan, 23) + 10);
}

}  // namespace
