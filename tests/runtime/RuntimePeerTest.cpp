// The Modbus managers and a device run-time against independent peers: a libmodbus RTU slave on a
// pty, a libmodbus TCP server on loopback, and fieldsim on a pty, through the real transports.

#include <gtest/gtest.h>

#include <cstring>

#include "device_access/CommNetImpl.h"
#include "device_access/DeviceProtocol.h"
#include "fieldsim/FieldSim.h"
#include "runtime/DevRTImpl.h"
#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"
#include "tests/runtime/LibmodbusTcpPeer.h"
#include "tests/runtime/MBTestKeys.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/DevRTFakes.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/Watchdog.h"
#include "tests/support/serial/PtyPair.h"

namespace {

using rttest::ScanKey;
using rttest::WriteKey;

// The -1 survives only when the manager has no record for the key, since GetValue then leaves the
// value alone. A record that exists but was never read gives 0, so the two cases can be told
// apart.
int32_t ValueOf(MBScanMgr* scan, const MBScanKey& key) {
    int32_t value = -1;
    uint64_t time = 0;
    scan->GetValue(&value, &time, &key);
    return value;
}

// One pass also ends at a device that does not reply, so records after it may have to wait for the
// next call.
void Pass(MBScanMgr* scan, ovNet* net) {
    while (scan->ScanStep(net)) {
    }
}

void Pass(MBWriteMgr* write, ovNet* net) {
    while (write->WriteStep(net)) {
    }
}

TEST(RuntimePeer, ModbusManagersOverASerialLineToALibmodbusSlave) {
    rttest::Watchdog watchdog(60, "Modbus managers on a pty");
    PtyPair pty;
    ASSERT_TRUE(pty.Ok()) << pty.Error();
    // The slave works on the pty's master end while the transport opens the other end by its path.
    // The pty is declared first so that it outlives both.
    RtuSlave slave(pty.MasterFd(), 5);
    ASSERT_TRUE(slave.Start());
    CommNetImpl net;
    net.Configure(pty.SlavePath().c_str(), 19200, 200, 'N');

    std::unique_ptr<MBScanMgr> scan(CreateMBScanMgr());
    scan->Subscribe(1, ScanKey(5, 3, 3));
    scan->Subscribe(1, ScanKey(5, 4, 8));
    Pass(scan.get(), &net);
    // Keys count registers from 1 and the line counts from 0: register 3 is asked for as 2 and
    // holds 0x1002, register 8 as 7.
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(5, 3, 3)), 0x1002);
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(5, 4, 8)), 0x1007);

    std::unique_ptr<MBWriteMgr> write(CreateMBWriteMgr());
    MBWriteKey reg = WriteKey(5, 6, 3);
    write->Subscribe(1, &reg);
    write->SetValue(-5, &reg);
    Pass(write.get(), &net);
    // -5 goes out as its 16-bit two's complement, 0xFFFB, and lands at index 2 for register 3.
    EXPECT_EQ(slave.Mapping()->tab_registers[2], 0xFFFB);
    uint8_t done = 0;
    uint64_t time = 0;
    write->GetState(&done, &time, &reg);
    EXPECT_EQ(done, 1);
    Pass(scan.get(), &net);
    // The scan takes the 16 bits as signed, so 0xFFFB comes back as -5 and not as 65531.
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(5, 3, 3)), -5);

    // A device nobody answers for: the pass ends at it and it is left alone afterwards.
    RecordingMsgMgr msgs;
    // With the only subscriber gone its records go too, which leaves device 9 alone in the passes
    // that follow.
    scan->Unsubscribe(1);
    scan->Subscribe(2, ScanKey(9, 3, 1));
    // The first pass sends the request and waits out the 200 ms given to Configure. The other
    // three fall within the minute the device is left alone, so they send nothing.
    for (int i = 0; i < 4; ++i) Pass(scan.get(), &net);
    EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(9)Reg(1) CommError:COMM Receive timeout after(200ms).", 11), 1);
    EXPECT_EQ(msgs.Count("COMM Receive timeout after(200ms).", 11), 1);  // one request only
    // 0 means subscribed but never read; -1 would mean that the record had been dropped.
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(9, 3, 1)), 0);
}

TEST(RuntimePeer, ModbusManagersOverTcpToALibmodbusServer) {
    rttest::Watchdog watchdog(60, "Modbus managers over TCP");
    rttest::LibmodbusTcpServer server;
    ASSERT_TRUE(server.Ok());
    rttest::LibmodbusTcpNet net(server.Port());
    ASSERT_TRUE(net.Ok());

    std::unique_ptr<MBScanMgr> scan(CreateMBScanMgr());
    // Only the first entry names std::pair; the list takes its element type from it, so that entry
    // must keep the name.
    for (auto [function, reg] : {std::pair{1, 4}, {1, 5}, {2, 6}, {3, 10}})
        scan->Subscribe(1, ScanKey(1, function, reg));
    Pass(scan.get(), &net);
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(1, 1, 4)), 1);  // coil 3
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(1, 1, 5)), 0);
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(1, 2, 6)), 1);
    // Register 10 is number 9 on the server, which starts out as 0x2000 + 9.
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(1, 3, 10)), 0x2009);

    std::unique_ptr<MBWriteMgr> write(CreateMBWriteMgr());
    // Coil 5 was just read as off, so the 1 read at the end can only come from the write.
    MBWriteKey coil = WriteKey(1, 5, 5), reg = WriteKey(1, 6, 10);
    write->Subscribe(1, &coil);
    write->Subscribe(1, &reg);
    write->SetValue(1, &coil);
    write->SetValue(1234, &reg);
    Pass(write.get(), &net);
    EXPECT_EQ(server.Mapping()->tab_bits[4], 1);
    EXPECT_EQ(server.Mapping()->tab_registers[9], 1234);
    Pass(scan.get(), &net);
    EXPECT_EQ(ValueOf(scan.get(), ScanKey(1, 1, 5)), 1);
}

TEST(RuntimePeer, ADeviceRunTimeScansAFieldsimDeviceOnAPty) {
    rttest::Watchdog watchdog(60, "device run-time against fieldsim");
    auto def = rttest::MakeDeviceDef(5, {1, 5, 1}, kScanAlways, 0x0102030405060708);
    fieldsim::DeviceSetup setup;
    setup.address = 5;
    // The simulated device carries the same address and program id as the definition above; change
    // them together.
    setup.programId = 0x0102030405060708;
    setup.scanSize = 12;  // three floats
    setup.overrideSize = 4;
    fieldsim::SimOptions options;
    options.devices = {setup};
    std::string error;
    auto sim = fieldsim::StartPtyFieldSim(options, &error);
    ASSERT_TRUE(sim) << error;
    CommNetImpl net;
    net.Configure(sim->SlavePath().c_str(), 19200, 300, 'N');

    rttest::FakeDevRTParent parent;
    rttest::RecordingDevHistory history;
    PointAddress comm;
    comm.Init("Ctl", "COM1", -1, nullptr);
    StatusText refused;
    std::unique_ptr<DevRT> device(CreateDevRT(def.get(), &parent, comm, 1, &refused));
    ASSERT_TRUE(device);
    device->ScanStep(&net);
    std::vector<uint8_t> area;
    // The area is copied after the scan, so the comparison holds only while the simulator leaves
    // these bytes alone in between.
    sim->WithDevice(5, [&](fieldsim::SimDevice& d) { area = d.ScanArea(); });
    PointAddress block;
    block.Init("Ctl", "COM1", 5, nullptr);
    // Init was given a device but no block, so the level and the block number are filled in by
    // hand; the loop then changes only the number.
    block.level = kLevelBlock;
    for (int32_t i = 0; i < 3; ++i) {
        block.blockNumber = i;
        float v = 0, expected = 0;
        uint64_t time = 0;
        ASSERT_EQ(device->ReadBlockValue(block, &v, &time).code, 101001u) << i;
        // Block i takes four bytes from offset 4 * i, so block 2 is bytes 8 to 11. Copying them
        // avoids reading a float through a byte pointer.
        std::memcpy(&expected, &area[4 * i], 4);
        EXPECT_EQ(v, expected) << i;
    }
    block.blockNumber = device->FindBlockIndex("B1");
    ASSERT_EQ(device->WriteBlockValue(&net, block, 19.25f).code, 101001u);
    device->ScanStep(&net);
    float v = 0;
    uint64_t time = 0;
    device->ReadBlockValue(block, &v, &time);
    EXPECT_EQ(v, 19.25f);  // read back from the device
    // The count matches the two ScanStep calls; the write between them adds no sample.
    EXPECT_EQ(history.SampleCount(), 2);
}

}  // namespace
