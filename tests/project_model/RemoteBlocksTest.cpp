// Remote value blocks: the remote input record and its versions, targets, and following renames.

#include <gtest/gtest.h>

#include <cstring>

#include "project_model/ModelClock.h"
#include "project_model/RemoteBlocks.h"
#include "tests/project_model/BlockFixtures.h"

using blockfix::As;
using blockfix::Base;
using blockfix::Input;
using blockfix::Kind;
using modeltest::Container;
using modeltest::Done;

namespace {

// Blocks built while one of these is alive get id 42, so expected bytes can be fixed. Declare it
// before the first block. The destructor clears the source even when a failed ASSERT leaves the
// test early, so the setting does not leak into later tests.
struct IdSource {
    IdSource() {
        SetBlockIdSource([] { return 42u; });
    }
    ~IdSource() { SetBlockIdSource(nullptr); }
};

// Builds the old and new addresses passed to SetRemoteTarget. The level is written after Init so
// that the caller's value stands; it tells how much of the address takes part in the match.
PointAddress Address(int32_t level, const char* comm, int32_t device, const char* block) {
    PointAddress a;
    a.Init("C", comm, device, block);
    a.level = level;
    return a;
}

}  // namespace

// Checks both directions against one hand-built byte image: the saved block must equal it, and the
// block is then read back from the image rather than from the writer's output. The remote fields
// get distinct values where possible, so that two swapped fields show up as a byte difference.
TEST(RemoteInput, GoldenRecordAtCurrentVersion) {
    IdSource ids;
    RAVFncBlkDef rav("R1");
    RemoteInput& r = rav.remote;
    std::strcpy(r.comm, "Line1");
    r.device = 7;
    r.sourceKind = 1;
    r.mbRegister = 40001;
    std::strcpy(r.block, "T1");
    r.function = 4;
    r.netFlag = 1;
    std::strcpy(r.netName, "net");
    r.netPort = 6000;
    std::strcpy(r.netHost, "example.host");
    std::strcpy(r.extText1, "e1");
    std::strcpy(r.extText2, "e2");
    std::strcpy(r.extText3, "e3");
    std::strcpy(r.extText4, "e4");
    std::strcpy(r.extText5, "e5");
    r.extPort = 1884;
    r.netOption = 3;
    r.extFlag = 1;

    auto b = Container();
    b.Begin(1114, 126);
    Base(b, [] {
        blockfix::BaseFields f;
        f.name = "R1";
        // Must equal the id handed out by IdSource, which the block received when it was made.
        f.blockId = 42;
        return f;
    }());
    // The block's own part repeats type 1114 inside the outer 1114 record, after the base part.
    // Each level carries its own version number.
    b.Begin(1114, 126);
    // Field order here is the stored order, not the order of the assignments above: extText3 comes
    // before extText2. Writing them in numeric order would still round-trip, but would swap the
    // two texts in existing records.
    b.Begin(1004, 126)
        .Fixed("Line1", 32)
        .U32(7)
        .U32(1)
        .U32(40001)
        .Name16("T1")
        .U32(4)
        .U8(1)
        .String("net")
        .U32(6000)
        .String("example.host")
        .String("e1")
        .String("e3")
        .String("e2")
        .String("e4")
        .String("e5")
        .U32(1884)
        .U32(3)
        .U8(1)
        .End();
    // The inputs were not touched, so these are the constructor's defaults. The kind of the first
    // input sits between the two input records, not after both.
    Input(b, "--none--", 10.0f, 0);
    Kind(b, 2);
    Input(b, "--none--", 0.0f, 0);
    b.End().End();
    auto expected = Done(b);
    EXPECT_BYTES_EQ(expected, blockfix::Saved(&rav));
    auto read = blockfix::Read(expected);
    auto* back = As<RAVFncBlkDef>(read);
    ASSERT_NE(back, nullptr);
    EXPECT_STREQ(back->remote.extText3, "e3");
    EXPECT_STREQ(back->remote.netHost, "example.host");
}

TEST(RemoteInput, Version122KeepsLaterDefaults) {
    IdSource ids;
    auto b = Container();
    b.Begin(1115, 126);
    Base(b);
    // An RDV block has outer type 1115 but keeps its remote part in an inner 1114 record, the same
    // as a RAV block.
    b.Begin(1114, 126);
    // This record stops after the function field, so the fields gated at 123 and later have no
    // bytes at all and must come out as defaults.
    b.Begin(1004, 122).Fixed("Line1", 32).U32(3).U32(0).U32(0).Name16("T").U32(9).End();
    b.End().End();
    auto read = blockfix::Read(Done(b));
    auto* rdv = As<RDVFncBlkDef>(read);
    ASSERT_NE(rdv, nullptr);
    const RemoteInput& r = rdv->remote;
    EXPECT_EQ(r.function, 9u);
    EXPECT_EQ(r.netFlag, 0);
    EXPECT_STREQ(r.netName, "");
    EXPECT_STREQ(r.netHost, "");
    EXPECT_EQ(r.netPort, 5002u);
    EXPECT_EQ(r.extPort, 1883u);
    EXPECT_EQ(r.netOption, 1u);
    // A newly made block starts with netOption 0, while reading a record older than 125 gives 1.
    // The two defaults differ and must stay separate.
    RAVFncBlkDef fresh("new");
    EXPECT_EQ(fresh.remote.netOption, 0u);
}

// Record 1004 with every field at each version around its gates: a field is taken from its gate on,
// and below it keeps its default although the bytes are there.
TEST(RemoteInput, FieldsAreReadFromTheirGateOn) {
    IdSource ids;
    // The versions straddle the gates at 107, 123, 124, 125 and 126. At 124, for example, the port
    // is read as 6000, but extPort stays 1883 although 1884 is in the bytes.
    for (const uint32_t version : {106u, 107u, 122u, 123u, 124u, 125u, 126u}) {
        SCOPED_TRACE(version);
        auto b = Container();
        b.Begin(1115, 126);
        Base(b);
        b.Begin(1114, 126);
        b.Begin(1004, version).Fixed("Line1", 32).U32(3).U32(0).U32(0).Name16("T").U32(9).U8(1);
        b.String("net").U32(6000).String("host");
        b.String("e1").String("e3").String("e2").String("e4").String("e5").U32(1884).U32(3).U8(1).End();
        // The inner record ends without any input records, and the block must still load.
        b.End().End();
        auto read = blockfix::Read(Done(b));
        auto* rdv = As<RDVFncBlkDef>(read);
        ASSERT_NE(rdv, nullptr);
        const RemoteInput& r = rdv->remote;
        EXPECT_EQ(r.device, 3);
        EXPECT_EQ(r.function, version >= 107 ? 9u : 0u);
        EXPECT_EQ(r.netFlag, version >= 123 ? 1 : 0);
        EXPECT_STREQ(r.netHost, version >= 124 ? "host" : "");
        EXPECT_EQ(r.netPort, version >= 124 ? 6000u : 5002u);
        EXPECT_STREQ(r.extText3, version >= 125 ? "e3" : "");
        EXPECT_EQ(r.extPort, version >= 125 ? 1884u : 1883u);
        EXPECT_EQ(r.netOption, version >= 125 ? 3u : 1u);
        EXPECT_EQ(r.extFlag, version >= 126 ? 1 : 0);
    }
}

// The remote blocks' first input carries its kind from own-record version 110 on.
TEST(RemoteInput, InputKindFromVersion110) {
    IdSource ids;
    for (const uint32_t version : {109u, 110u}) {
        SCOPED_TRACE(version);
        auto b = Container();
        b.Begin(1114, 126);
        Base(b);
        // Only this inner version varies; the outer record and record 1004 stay at 126, which
        // shows that the gate depends on the inner record alone.
        b.Begin(1114, version);
        b.Begin(1004, 126).Fixed("Line1", 32).U32(3).U32(0).U32(0).Name16("T").U32(9).U8(0);
        b.String("").U32(5002).String("").String("").String("").String("").String("").String("");
        b.U32(1883).U32(0).U8(0).End();
        Input(b, "In1", 10.0f, 1);
        // A reader that expected the kind at 109 would take the second input for it, and one that
        // ignored it at 110 would read the kind as the second input. Without the record, the kind
        // stays at its default of 2.
        if (version >= 110) Kind(b, 1);
        Input(b, "In2", 3.0f, 1);
        b.End().End();
        auto read = blockfix::Read(Done(b));
        auto* rav = As<RAVFncBlkDef>(read);
        ASSERT_NE(rav, nullptr);
        EXPECT_STREQ(rav->input1.source, "In1");
        EXPECT_EQ(rav->input1.kind, version >= 110 ? 1 : 2);
        EXPECT_STREQ(rav->input2.source, "In2") << "the second input follows the kind record";
    }
}

TEST(RemoteInput, LongStringsAreCutAndReadingGoesOn) {
    IdSource ids;
    std::string longName(100, 'n');
    auto b = Container();
    b.Begin(1114, 126);
    Base(b);
    b.Begin(1114, 126);
    b.Begin(1004, 124).Fixed("K", 32).U32(1).U32(0).U32(0).Name16("T").U32(0).U8(1);
    // The name is stored as 101 bytes with its terminator, but only 63 characters and a terminator
    // are kept. The reader must still move past the whole string, or the port would be taken from
    // leftover letters instead of 777.
    b.String(longName.c_str()).U32(777).String("h").End();
    b.End().End();
    auto read = blockfix::Read(Done(b));
    const RemoteInput& r = As<RAVFncBlkDef>(read)->remote;
    EXPECT_EQ(std::string(r.netName), std::string(63, 'n'));
    EXPECT_EQ(r.netPort, 777u);
    EXPECT_STREQ(r.netHost, "h");
}

TEST(RemoteTargets, KindsByBlockType) {
    IdSource ids;
    RDVFncBlkDef rdv("D");
    rdv.remote.sourceKind = 1;
    rdv.remote.mbRegister = 12;
    rdv.remote.device = 4;
    // One target is reused for the calls below, so each call must also reset fields left by the
    // previous one, such as block and formatIndex.
    RemoteTarget t;
    rdv.GetRemoteTarget(&t);
    EXPECT_EQ(t.kind, 1);
    EXPECT_EQ(t.function, 2);
    EXPECT_EQ(t.mbRegister, 12);

    // With sourceKind 1 the function follows from the block type: 2 for RDV above, 3 for RAV here.
    // The block's own format index is passed along too.
    RAVFncBlkDef rav("A");
    rav.remote.sourceKind = 1;
    rav.valueFormat.formatIndex = 5;
    rav.GetRemoteTarget(&t);
    EXPECT_EQ(t.function, 3);
    EXPECT_EQ(t.formatIndex, 5);
    EXPECT_STREQ(t.block, "");

    // With sourceKind 0 the channel name decides the kind, and the format index is reported as 0
    // although the block still has 5.
    rav.remote.sourceKind = 0;
    std::strcpy(rav.remote.comm, "internalcomm");
    std::strcpy(rav.remote.block, "T");
    rav.remote.device = 9;
    rav.GetRemoteTarget(&t);
    EXPECT_EQ(t.kind, 0);  // the internal channel's name is compared with its case
    EXPECT_EQ(t.device, 9);
    EXPECT_EQ(t.formatIndex, 0);
    // The exact name gives kind 2 and device 0, even though remote.device is still 9; the function
    // is passed through unchanged.
    std::strcpy(rav.remote.comm, "InternalComm");
    rav.remote.function = 0x1234;
    rav.GetRemoteTarget(&t);
    EXPECT_EQ(t.kind, 2);
    EXPECT_EQ(t.device, 0);
    EXPECT_EQ(t.function, 0x1234);
    EXPECT_STREQ(t.block, "T");

    // For a WAV block the device number decides, not the channel name: device 5 gives kind 0 even
    // on InternalComm, and device 0 gives kind 2 on Line1.
    WAVFncBlkDef wav("W");
    std::strcpy(wav.remote.comm, "InternalComm");
    wav.remote.device = 5;
    wav.GetRemoteTarget(&t);
    EXPECT_EQ(t.kind, 0);
    std::strcpy(wav.remote.comm, "Line1");
    wav.remote.device = 0;
    wav.GetRemoteTarget(&t);
    EXPECT_EQ(t.kind, 2);
    EXPECT_TRUE(GetBlockRemoteTarget(&wav, &t));
    EXPECT_FALSE(GetBlockRemoteTarget(nullptr, &t));
}

// The steps build on each other: the block goes from Line1/3/T1 to Line2/3/T1, Line3/6/T1 and
// Line3/6/Renamed, so each old address must match the result of the step before.
TEST(RemoteTargets, ReadBlocksFollowRenames) {
    IdSource ids;
    RAVFncBlkDef rav("A");
    std::strcpy(rav.remote.comm, "Line1");
    rav.remote.device = 3;
    std::strcpy(rav.remote.block, "T1");

    rav.SetRemoteTarget(Address(kLevelDevice, "Line1", 4, nullptr),
                        Address(kLevelDevice, "Line2", 8, nullptr));
    EXPECT_STREQ(rav.remote.comm, "Line1");  // another device: no change
    // At channel level the device number is not compared: the address says 0, the block has 3, and
    // it still follows.
    rav.SetRemoteTarget(Address(kLevelComm, "Line1", 0, nullptr), Address(kLevelComm, "Line2", 0, nullptr));
    EXPECT_STREQ(rav.remote.comm, "Line2");
    // At device level both channel and device must match, and both are replaced.
    rav.SetRemoteTarget(Address(kLevelDevice, "Line2", 3, nullptr),
                        Address(kLevelDevice, "Line3", 6, nullptr));
    EXPECT_STREQ(rav.remote.comm, "Line3");
    EXPECT_EQ(rav.remote.device, 6);
    rav.SetRemoteTarget(Address(kLevelBlock, "Line3", 6, "T1"), Address(kLevelBlock, "Line3", 6, "Renamed"));
    EXPECT_STREQ(rav.remote.block, "Renamed");
    rav.SetRemoteTarget(Address(kLevelBlock, "Line3", 6, "renamed"), Address(kLevelBlock, "Line3", 6, "X"));
    EXPECT_STREQ(rav.remote.block, "Renamed");  // block names compared with their case

    WAVFncBlkDef wav("W");
    std::strcpy(wav.remote.comm, "Line1");
    // The same channel rename that moved the RAV block leaves a WAV block as it was.
    wav.SetRemoteTarget(Address(kLevelComm, "Line1", 0, nullptr), Address(kLevelComm, "Line2", 0, nullptr));
    EXPECT_STREQ(wav.remote.comm, "Line1");
}

TEST(RemoteTargets, InputRenamesAndPins) {
    IdSource ids;
    WAVFncBlkDef wav("W");
    std::strcpy(wav.remote.block, "src");
    std::strcpy(wav.input1.source, "SRC");
    // Input sources are matched without regard to case, unlike the block names in SetRemoteTarget:
    // "Src" finds both "src" and "SRC". A WAV block's remote.block is renamed along with its
    // inputs.
    wav.RenameInputSource("Src", "New");
    EXPECT_STREQ(wav.remote.block, "New");
    EXPECT_STREQ(wav.input1.source, "New");
    InputPinList pins;
    wav.GetInputPins(&pins);
    ASSERT_EQ(pins.size(), 2u);  // input1 and input2 are connected by default
    EXPECT_DOUBLE_EQ(pins[0]->position, 0.22);
    EXPECT_DOUBLE_EQ(pins[1]->position, 0.42);
}
