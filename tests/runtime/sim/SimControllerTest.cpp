// A controller that runs without hardware: simulated ports and the internal device made by the
// ordinary port maker, reached through the controller's requests.

#include <filesystem>
#include <future>

#include "device_access/DeviceProtocol.h"

#include "project_model/RemoteBlocks.h"
#include "runtime/RuntimeFactory.h"
#include "runtime/sim/CommRTNCInt.h"
#include "runtime/sim/CommRTSim.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "runtime/sim/SimNVFile.h"
#include "tests/runtime/sim/SimControllerFixture.h"
#include "tools/tools_src/TextBasics.h"

namespace simtest {
namespace {

// Runs controllers and ports without hardware and checks what their requests answer. The first
// tests sync a definition through Start, write a source value such as SP, and move manual time
// until a derived value such as HI or RD follows. Later ones construct CommRTSim or CommRTNCInt
// directly, which gives access to register reads, stamps and step counts. A port computes blocks
// on its own thread, so a value just written is read back at once, while a computed one has to be
// polled with Eventually.
TEST_F(SimControllerTest, ValuesAreReadAndWrittenAndBlocksComputeOnThePortsThread) {
    auto def = MakeDef();
    Start(def.get());
    // The internal channel is not in the list of names; it shows only through HasInternalDevice.
    EXPECT_EQ(rt->CommNames(), (std::vector<std::pair<std::string, int32_t>>{{"Sim1", kCommSimulated}}));
    EXPECT_TRUE(rt->HasInternalDevice());

    // SP can be read back at once, but HI needs a step of the port: 7 > 5 turns it to 1, then 2
    // turns it back to 0. Going both ways rules out a detector that sticks at its first result.
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), 7.0f).code, kRTDone);
    EXPECT_EQ(Value("Sim1", 3, "SP"), 7.0f);
    EXPECT_TRUE(Eventually([&] { return Value("Sim1", 3, "HI") == 1.0f; }));
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), 2.0f).code, kRTDone);
    EXPECT_TRUE(Eventually([&] { return Value("Sim1", 3, "HI") == 0.0f; }));

    // Starts at the opposite of the expected answer, so an output left untouched fails the check.
    uint8_t scanning = 0;
    ASSERT_EQ(rt->DevGetStatus(Point("Sim1", 3, nullptr), &scanning).code, kRTDone);
    EXPECT_EQ(scanning, 1);

    // The internal device answers for its own blocks.
    DeviceDef* internal = def->CommAt(def->IndexOfComm(kInternalCommChannel))->DeviceAt(0);
    BlockHandle first;
    // Takes a block from the definition instead of naming one, so the test holds whichever blocks
    // the default controller creates, as long as there is one.
    internal->BlockAt(&first, 0);
    ASSERT_TRUE(first);
    float v = 0;
    EXPECT_EQ(rt->DevGetV(Point(kInternalCommChannel, kInternalAddress, first->GetName()), &v).code, kRTDone);

    // No device of Sim1 has address 9. The text must give the whole path: controller, channel and
    // address.
    const StatusText missing = rt->DevGetV(Point("Sim1", 9, "SP"), &v);
    EXPECT_EQ(missing.code, kRTDeviceNotFound);
    EXPECT_STREQ(missing.text, "Device node(Ctl.Sim1.DevAddr(9)) not found");
}

// A remote value block reads a block of a sibling device through the controller, and the blocks of
// another port read its value in turn.
TEST_F(SimControllerTest, ARemoteValueBlockReadsASiblingDevicesBlock) {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    CommDef* comm = AddSimChannel(def.get(), "Sim1", {3, 4});
    auto* reader = new RAVFncBlkDef("RD");
    FormatText(reader->remote.comm, sizeof reader->remote.comm, "%s", "Sim1");
    reader->remote.device = 3;
    FormatText(reader->remote.block, sizeof reader->remote.block, "%s", "SP");
    // Index 1 is the device at address 4, the second in the list above; its RD names SP of the
    // device at address 3.
    comm->DeviceAt(1)->AddBlock(BlockHandle(reader));
    def->CompareAndSetStamp(-1, 0x1111);
    Start(def.get());

    // Value starts from -1 before it asks, so neither 7.5 nor -2 can be mistaken for a failed
    // read. The second value shows that RD follows its source and does not keep its first reading.
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), 7.5f).code, kRTDone);
    EXPECT_TRUE(Eventually([&] { return Value("Sim1", 4, "RD") == 7.5f; }));
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), -2.0f).code, kRTDone);
    EXPECT_TRUE(Eventually([&] { return Value("Sim1", 4, "RD") == -2.0f; }));
}

TEST_F(SimControllerTest, SettableValuesSurviveARestartAndAReSync) {
    auto def = MakeDef();
    // Gives the internal device a settable value as well, so both kinds of port have something to
    // save. It goes in before Start, which builds the runtime from the definition.
    def->CommAt(def->IndexOfComm(kInternalCommChannel))
        ->DeviceAt(0)
        ->AddBlock(BlockHandle(new AVFncBlkDef("SP")));
    Start(def.get());
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), 7.0f).code, kRTDone);
    ASSERT_EQ(rt->DevSetV(Point(kInternalCommChannel, kInternalAddress, "SP"), 5.0f).code, kRTDone);
    rt.reset();  // the port saves its devices' values as it goes
    // The file name is made from controller, channel and address, so another device on the channel
    // would get a file of its own.
    const std::filesystem::path file = home.DataFolder() / (SimNVFileName("Ctl", "Sim1", 3) + ".bin");
    EXPECT_TRUE(std::filesystem::exists(file));

    // Start makes a new ControllerRTLocalImpl, so 7 and 5 can only come from what outlived the
    // first one.
    Start(def.get());
    EXPECT_EQ(Value("Sim1", 3, "SP"), 7.0f);
    EXPECT_EQ(Value(kInternalCommChannel, kInternalAddress, "SP"), 5.0f);

    // A value set just before a re-sync is saved before its device is replaced.
    ASSERT_EQ(rt->DevSetV(Point("Sim1", 3, "SP"), 9.0f).code, kRTDone);
    ASSERT_EQ(rt->DevSetV(Point(kInternalCommChannel, kInternalAddress, "SP"), 6.0f).code, kRTDone);
    // Follows the writes with no time moved in between. If the new devices loaded before the old
    // ones had saved, the reads below would give the earlier 7 and 5 instead of 9 and 6.
    ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    EXPECT_EQ(Value("Sim1", 3, "SP"), 9.0f);
    EXPECT_EQ(Value(kInternalCommChannel, kInternalAddress, "SP"), 6.0f);
    // Nothing lands outside the data folder.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
        // The walk also yields the data folder itself, whose parent is the home folder; without
        // this skip it would fail the check.
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(entry.path().parent_path(), home.DataFolder()) << entry.path();
    }
}

TEST_F(SimControllerTest, ARemoteControllerSetToSimulateRunsLocallyOnSimulatedPorts) {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeRemote, 1, "Ctl"));
    CommHandle serial(new CommDefImpl(kPortSerial, 1, "COM1"));
    serial->InsertDevice(DeviceHandle(MakeSimDevice(5)), -1);
    def->AddComm(serial, -1);
    // Set before the factory sees the definition: with it, a remote controller gets the local
    // runtime and its serial channel a simulated port that keeps the name COM1.
    def->SetSimulated(1);
    RuntimeFactory factory(nullptr, DefaultCommRTMaker());
    RefHolder<ControllerRT> made = factory.CreateControllerRT(def.get());
    auto* local = dynamic_cast<ControllerRTLocalImpl*>(made.Get());
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->CommNames(), (std::vector<std::pair<std::string, int32_t>>{{"COM1", kCommSimulated}}));
    ASSERT_EQ(made->DevSetV(Point("COM1", 5, "SP"), 6.0f).code, kRTDone);
    // Asks through `made` and not through Value, because Value uses the fixture's rt, which stays
    // null when Start is not called. SP is 6, above the limit of 5, so HI must become 1.
    EXPECT_TRUE(Eventually([&] {
        float v = 0;
        return made->DevGetV(Point("COM1", 5, "HI"), &v).code == kRTDone && v == 1.0f;
    }));
    // Hands the controller back to the factory that made it while the definition still exists.
    factory.RetireControllerRT(made.Get());
}

TEST_F(SimControllerTest, TheSimulatedPortAnswersWhatAFieldLineWouldAnswerOrSaysWhyNot) {
    auto def = MakeDef();
    CommDef* channel = def->CommAt(def->IndexOfComm("Sim1"));
    PointAddress cord = Point("Sim1", -1, nullptr);
    // Point marks an address without a block as device level, so the level of a whole channel has
    // to be set by hand.
    cord.level = kLevelComm;
    CommRTSim port(channel, nullptr, cord, 1.0);
    StatusText status;
    // A recognisable value: the refused read must leave the caller's word as it was.
    uint16_t word = 0x1234;
    port.ReadReg(&status, 3, 10, &word);
    EXPECT_EQ(status.code, kRTNotFound);
    EXPECT_STREQ(status.text,
                 "Comm(Sim1) is simulated: register 10 of device 3 cannot be read on it; read the block's "
                 "value instead");
    EXPECT_EQ(word, 0x1234);
    port.WriteReg(&status, 3, 10, 1);
    EXPECT_EQ(status.code, kRTNotFound);

    struct Lookup {
        int32_t level;
        int32_t address;
        int64_t stamp;
        uint32_t code;
        const char* text;
    };
    // Each row spoils one part of an otherwise valid point: the level, the address, then the
    // stamp. The first row keeps address 3, which exists, so its failure comes from the level
    // alone.
    const Lookup lookups[] = {
        {kLevelComm, 3, -1, kRTNotFound, "Cord(Ctl.Sim1) doesn't specifiy a Device node"},
        {kLevelBlock, 4, -1, kRTDeviceNotFound, "Device node(Ctl.Sim1.DevAddr(4)) not found"},
        {kLevelBlock, 3, 12345, kRTDeviceNotSynced, "Device node(Ctl.Sim1.DevAddr(3)) not synced"},
    };
    for (const Lookup& l : lookups) {
        PointAddress p = Point("Sim1", l.address, "SP");
        p.level = l.level;
        p.stamps[1] = l.stamp;
        float v = 0;
        uint64_t t = 0;
        port.GetV(&status, p, &v, &t);
        EXPECT_EQ(status.code, l.code) << l.text;
        EXPECT_STREQ(status.text, l.text);
        // The port also keeps the outcome of the request as its last status.
        EXPECT_STREQ(port.LastStatus().text, l.text);
    }
    RecordSizes sizes;
    // The channel has a single device, so the largest record and the sum are the same, 74.
    port.GetRecordSizes(&sizes);
    EXPECT_EQ(sizes.largest, 12 * 2 + 50);
    EXPECT_EQ(sizes.sum, 12 * 2 + 50);
    DevIdent ident;
    port.IdentScan(&status, 8, &ident);
    EXPECT_STREQ(status.text, "Device at Address(8) not found");
    EXPECT_TRUE(port.HasDevice(3));
    // Blocks count from 0 in the order MakeSimDevice adds them: SP is 0, HI is 1.
    EXPECT_EQ(port.FindBlockIndex(3, "HI"), 1);
    EXPECT_TRUE(port.StopScanning());
}

TEST_F(SimControllerTest, ARequestNeverWaitsOutThePortsPause) {
    auto def = MakeDef();
    PointAddress cord = Point("Sim1", -1, nullptr);
    cord.level = kLevelComm;
    CommRTSim port(def->CommAt(def->IndexOfComm("Sim1")), nullptr, cord, 1.0);
    // After the first step the thread goes into its pause. Nothing moves the manual clock from
    // here on, so only the request itself can get it out.
    ASSERT_TRUE(Eventually([&] { return port.Steps() >= 1; }));
    // Simulated time stands still: the thread sits in the pause after its step for good.
    auto request = std::async(std::launch::async, [&] {
        StatusText status;
        port.SetV(&status, Point("Sim1", 3, "SP"), 4.0f);
        return status.code;
    });
    // These ten seconds are real time, not manual time; they are an upper limit, and a request
    // that is served promptly ends the wait early.
    ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the request waited for the pause";
    EXPECT_EQ(request.get(), kRTDone);
}

TEST_F(SimControllerTest, ADeviceSwitchedOffKeepsItsValuesWhileItsNeighbourSteps) {
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    CommDef* channel = AddSimChannel(def.get(), "Sim1", {3, 4});
    PointAddress cord = Point("Sim1", -1, nullptr);
    cord.level = kLevelComm;
    CommRTSim port(channel, nullptr, cord, 1.0);
    StatusText status;
    // Switched off before SP is written, so no step can compute HI from the 8 first.
    port.SetScanMode(&status, Point("Sim1", 3, nullptr), 2);
    for (int32_t address : {3, 4}) port.SetV(&status, Point("Sim1", address, "SP"), 8.0f);
    // HI of device 4 turning to 1 proves that the port has stepped since the writes. Without that,
    // the check on device 3 would also pass on a port that had not stepped yet.
    EXPECT_TRUE(Eventually([&] {
        float v = 0;
        uint64_t t = 0;
        port.GetV(&status, Point("Sim1", 4, "HI"), &v, &t);
        return v == 1.0f;
    }));
    float v = 0;
    uint64_t t = 0;
    port.GetV(&status, Point("Sim1", 3, "HI"), &v, &t);
    EXPECT_NE(v, 1.0f) << "a device whose scan mode is off does not compute";
    // Starts at 1 because the expected answer is 0.
    uint8_t scanning = 1;
    port.DevGetStatus(&status, Point("Sim1", 3, nullptr), &scanning);
    EXPECT_EQ(scanning, 0);
}

TEST_F(SimControllerTest, TheInternalDeviceAnswersItsIdentityAndChecksTheCordsStamp) {
    auto def = MakeDef();
    CommDef* channel = def->CommAt(def->IndexOfComm(kInternalCommChannel));
    PointAddress cord = Point(kInternalCommChannel, -1, nullptr);
    cord.level = kLevelComm;
    cord.stamps[3] = 77;
    CommRTNCInt internal(channel, channel->DeviceAt(0), nullptr, cord, 1.0);
    StatusText status;
    DevIdent ident;
    // Asks for address 5, which is not the internal address, and still gets the internal device's
    // identity.
    internal.IdentScan(&status, 5, &ident);
    EXPECT_STREQ(ident.secondText, "Kelo");
    EXPECT_EQ(static_cast<uint64_t>(ident.programId), internal.Device()->Ids().second);
    EXPECT_FALSE(internal.HasDevice(kInternalAddress));
    // The cord carries 77, so 76 is refused and 77 accepted. The refused call comes first because
    // a successful one replaces the stamp it is compared with.
    EXPECT_FALSE(internal.ReplaceIds(76, 1));
    EXPECT_TRUE(internal.ReplaceIds(77, 78));
    uint8_t scanning = 0;
    PointAddress stale = Point(kInternalCommChannel, kInternalAddress, nullptr);
    // Replaces the -1 that Point leaves, which fits a device of any stamp, by one that does not
    // match.
    stale.stamps[1] = 5;
    internal.DevGetStatus(&status, stale, &scanning);
    EXPECT_EQ(status.code, kRTDeviceNotSynced);
    EXPECT_STREQ(status.text, "NC Device not synced");
    // A second step shows that the thread carries on after its first pause.
    EXPECT_TRUE(Eventually([&] { return internal.Steps() >= 2; }));
    EXPECT_TRUE(internal.StopScanning());
    internal.DevGetStatus(&status, Point(kInternalCommChannel, kInternalAddress, nullptr), &scanning);
    EXPECT_EQ(scanning, 0);
}

}  // namespace
}  // namespace simtest
