// The remote value blocks of a device on a local controller, reading and writing through the
// controller's data interface: a fieldsim device on one serial line (its blocks by point address) and
// a libmodbus RTU slave on another (its registers through the port's Modbus managers).

#include <cstring>

#include "project_model/RemoteBlocks.h"
#include "runtime/sim/SimBlockFactory.h"
#include "runtime/sim/SimRemoteReadBlock.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/serial/PtyPair.h"

namespace remote_blocks_peer_test {

using porttest::RunCycles;

constexpr float kValues[] = {1.5f, -2.25f, 300.0f};
constexpr int32_t kSlaveAddress = 5;

template <typename Def>
Def* AddRemote(DeviceDef* host, Def* def, uint32_t kind, const char* comm, const char* block, uint32_t reg) {
    def->remote.sourceKind = kind;
    def->remote.device = kSlaveAddress;
    def->remote.mbRegister = reg;
    std::strcpy(def->remote.comm, comm);
    std::strcpy(def->remote.block, block);
    host->AddBlock(BlockHandle(def));
    return def;
}

// A write block that writes `value` at once: enable 1, deadband 0, interval 10 s.
WRVFncBlkDef* Writing(WRVFncBlkDef* def, double value) {
    def->input1 = BlockInputRef("", value, 0, def->input1.kind);
    def->input2 = BlockInputRef("", 1.0, 0, def->input2.kind);
    return def;
}

class RemoteBlocksPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim = porttest::StartSimWithValues(kSlaveAddress, kValues, &error);
        ASSERT_TRUE(sim) << error;
        ASSERT_TRUE(pty.Ok()) << pty.Error();
        ASSERT_TRUE(slave.Start());
        def = porttest::MakeControllerDef();
        CommDef* fieldLine = porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {kSlaveAddress});
        porttest::AddSerialChannel(def.get(), "MB", pty.SlavePath(), {});

        // The device whose blocks are simulated: never scanned itself.
        auto owned = rttest::MakeDeviceDef(9, {}, kScanOff);
        host = owned.get();
        AddRemote(host, new RAVFncBlkDef("RF"), 0, "COM1", "B0", 0);
        AddRemote(host, Writing(new WAVFncBlkDef("WF"), 19.25), 0, "COM1", "B1", 0);
        AddRemote(host, new RAVFncBlkDef("RM"), 1, "MB", "", 3)->valueFormat.formatIndex = 1;
        AddRemote(host, Writing(new WAVFncBlkDef("WM"), -5.0), 1, "MB", "", 4);
        fieldLine->InsertDevice(DeviceHandle(owned.release()), -1);

        rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
        ASSERT_EQ(maker.ports.size(), 2u);
        ASSERT_TRUE(RunCycles(clock, maker.ports[0], 1));

        values.assign(static_cast<size_t>(SimBlockSlotCount(host)), kSimNoValue);
        for (int32_t i = 0; i < SimBlockSlotCount(host); ++i) {
            StatusText status;
            blocks.push_back(createSimBlock(host, i, &status, rt.get()));
            ASSERT_STREQ(status.text, "");
        }
    }
    void TearDown() override {
        blocks.clear();
        rt.reset();
    }

    void Step() {
        for (auto& b : blocks) b->Execute(values.data());
    }
    // The block of that name of the fieldsim device as the port last scanned it.
    float ScannedValue(const char* name) {
        DeviceDef* target = def->CommAt(def->IndexOfComm("COM1"))->DeviceByAddress(kSlaveAddress);
        const int32_t block = target->IndexOfBlockByName(name);
        float value = 0;
        EXPECT_EQ(rt->DevGetV(porttest::BlockCord(def.get(), "COM1", kSlaveAddress, block), &value).code,
                  kRTDone);
        return value;
    }
    float Value(const char* name) { return values.at(static_cast<size_t>(host->IndexOfBlockByName(name))); }
    bool Cycle(int port, int cycles = 1) {
        return RunCycles(clock, maker.ports.at(static_cast<size_t>(port)), cycles);
    }

    rttest::Watchdog watchdog{120, "remote value blocks against fieldsim and libmodbus"};
    WaitersClock clock;
    ScopedActiveClock useClock{clock};
    porttest::RealRequestPause pause;
    PtyPair pty;
    RtuSlave slave{pty.MasterFd(), kSlaveAddress};
    std::unique_ptr<fieldsim::FieldSim> sim;
    std::unique_ptr<ControllerDef> def;
    DeviceDef* host = nullptr;
    porttest::RecordingPortMaker maker{&clock};
    std::unique_ptr<ControllerRTLocalImpl> rt;
    std::vector<SimBlockHandle> blocks;
    std::vector<float> values;
};

TEST_F(RemoteBlocksPeer, BlocksOfASiblingDeviceAreReadAndWrittenOverTheLine) {
    Step();  // the first enabled step writes
    EXPECT_EQ(Value("WF"), 19.25f);
    ASSERT_TRUE(Cycle(0, 2));
    EXPECT_EQ(ScannedValue("B1"), 19.25f) << "written to the device and scanned back";

    Step();  // a value newer than the block ends its local state
    EXPECT_EQ(Value("RF"), kSimNoValue);
    ASSERT_TRUE(Cycle(0));
    Step();
    EXPECT_EQ(Value("RF"), 1.5f);
}

TEST_F(RemoteBlocksPeer, ModbusRegistersAreReadScaledAndWrittenThroughThePortsManagers) {
    const MBScanKey& key =
        dynamic_cast<OVRVBlkImpl*>(blocks[host->IndexOfBlockByName("RM")].Get())->ScanKey();
    uint32_t raw = 0;
    uint64_t time = 1;
    const StatusText early = rt->MBScanGetValue(&raw, &time, &key);
    EXPECT_EQ(early.code, kRTBusy) << "not read yet: no value rather than a fresh 0";
    EXPECT_NE(std::strstr(early.text, "has no value yet"), nullptr) << early.text;
    EXPECT_EQ(time, 0u);

    Step();  // hands -5 to the write manager
    ASSERT_TRUE(Cycle(1, 2));
    EXPECT_EQ(slave.Mapping()->tab_registers[3], 0xFFFB);
    EXPECT_EQ(rt->MBScanGetValue(&raw, &time, &key).code, 0u);
    EXPECT_EQ(raw, 0x1002u);

    Step();  // ends the local state, and learns that the write is done
    EXPECT_EQ(Value("WM"), -5.0f);
    ASSERT_TRUE(Cycle(1));
    Step();
    EXPECT_FLOAT_EQ(Value("RM"), 409.8f) << "0x1002 with one decimal";
}

}  // namespace remote_blocks_peer_test
