// The BC scan manager: one entry per distinct binding with its subscribers, one send per step, the
// request bytes, and what a blank name, a failed read and a refused send do.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "device_access/DeviceProtocol.h"
#include "runtime/BCScanMgr.h"
#include "runtime/RTdata.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/DevRTTestDefs.h"
#include "tests/support/runtime/ScriptedOvNet.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"

namespace {

// Internal-device values by block name; everything else is unused by the manager.
class BlockValues : public RTdata {
public:
    StatusText GetValue(float* value, uint64_t* time, PointAddress point) override {
        ++reads;
        lastCord = point;
        auto it = values.find(point.blockName);
        if (it == values.end()) return StatusText(101006, "Block(%s) not found", point.blockName);
        *value = it->second;
        *time = 1;
        return StatusText(0, "Success");
    }
    int32_t GetOwnAddress() override { return 247; }

    StatusText ReadRegValue(int32_t, int32_t, uint16_t*, uint8_t) override { return {}; }
    StatusText WriteRegValue(int32_t, int32_t, int32_t, uint8_t) override { return {}; }
    StatusText SetValue(float, PointAddress) override { return {}; }
    void MBScanSubscribe(uint32_t, const MBScanKey*) override {}
    void MBScanUnsubscribe(uint32_t, MBScanKey) override {}
    void MBWriteSubscribe(uint32_t, const MBWriteKey*) override {}
    void MBWriteUnsubscribe(uint32_t, MBWriteKey) override {}
    StatusText MBScanGetValue(uint32_t*, uint64_t*, const MBScanKey*) override { return {}; }
    StatusText MBWriteSetValue(uint32_t, const MBWriteKey*) override { return {}; }
    StatusText MBWriteGetState(uint8_t*, uint64_t*, const MBWriteKey*) override { return {}; }
    StatusText GetDevScanState(int32_t, int32_t*, uint8_t) override { return {}; }
    MBResult* MBTransaction(int32_t, const uint8_t*, int32_t, uint8_t) override { return nullptr; }
    int32_t FindBlockIndex(const char*, int32_t, const char*) override { return -1; }

    std::map<std::string, float> values;
    int reads = 0;
    PointAddress lastCord;
};

BCBinding Binding(const char* block, uint32_t reg) {
    BCBinding b;
    CopyText(b.comm, "InternalComm");
    CopyText(b.block, block);
    b.reg = reg;
    return b;
}

class NoPause {
public:
    NoPause() : previous_(SetDeviceRequestPause([](int32_t) {})) {}
    ~NoPause() { SetDeviceRequestPause(previous_); }

private:
    DeviceRequestPauseFn previous_;
};

class BCScanMgrTest : public ::testing::Test {
protected:
    // Answers of ScanStep until (and including) the first false, at most `limit`.
    std::string Pass(size_t limit = 10) {
        std::string answers;
        while (answers.size() < limit) {
            const bool more = mgr->ScanStep(&net);
            answers += more ? 'T' : 'F';
            if (!more) break;
        }
        return answers;
    }

    NoPause noPause;
    BlockValues data;
    rttest::ScriptedOvNet net;
    std::unique_ptr<BCScanMgr> mgr{CreateBCScanMgr(&data)};
};

TEST_F(BCScanMgrTest, SendsTheSourceValueToTheOwnAddressWithoutWaitingForAReply) {
    data.values["Setpoint"] = 1.5f;
    mgr->SubscribeAll(7, {Binding("Setpoint", 0x0102)});
    EXPECT_EQ(Pass(), "TF");
    ASSERT_EQ(net.Sent().size(), 1u);
    EXPECT_EQ(net.Sent()[0].address, 247);
    EXPECT_EQ(net.Sent()[0].pdu, (std::vector<uint8_t>{0x46, 0x0D, 0x01, 0x02, 0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_STREQ(data.lastCord.commName, "InternalComm");
    EXPECT_EQ(data.lastCord.deviceAddress, 0);
    EXPECT_EQ(data.lastCord.stamps[1], -1);
    // Only the low 16 bits of a register go out.
    uint8_t pdu[8];
    MakeBCWritePdu(0x12345, -2.0f, pdu);
    EXPECT_EQ(std::vector<uint8_t>(pdu, pdu + 8),
              (std::vector<uint8_t>{0x46, 0x0D, 0x23, 0x45, 0, 0, 0, 0xC0}));
}

TEST_F(BCScanMgrTest, ABindingSharedByDevicesIsOneEntryUntilItsLastSubscriberLeaves) {
    data.values = {{"A", 1}, {"B", 2}, {"C", 3}};
    mgr->SubscribeAll(1, {Binding("A", 1), Binding("B", 2)});
    mgr->SubscribeAll(2, {Binding("B", 2), Binding("C", 3), Binding("C", 3)});
    mgr->SubscribeAll(2, {Binding("C", 3)});  // an id already there stays once
    // Same block, other register; other source: separate bindings.
    BCBinding otherSource = Binding("A", 1);
    otherSource.source = 4;
    mgr->SubscribeAll(3, {Binding("A", 9), otherSource});
    EXPECT_EQ(Pass(), "TTTTTF");
    EXPECT_EQ(Pass(), "TTTTTF");  // the next pass starts over

    mgr->Unsubscribe(3);
    mgr->Unsubscribe(1);  // A goes, B stays with device 2
    net.notSent = 0;
    const size_t before = net.Sent().size();
    EXPECT_EQ(Pass(), "TTF");
    ASSERT_EQ(net.Sent().size(), before + 2);
    EXPECT_EQ(net.Sent()[before].pdu[3], 2);  // B first: the order of insertion holds
    EXPECT_EQ(net.Sent()[before + 1].pdu[3], 3);
    mgr->Unsubscribe(2);
    EXPECT_EQ(Pass(), "F");
}

TEST_F(BCScanMgrTest, UnsubscribingInMidPassNeitherRepeatsNorSkipsPastTheEnd) {
    data.values = {{"A", 1}, {"B", 2}, {"C", 3}};
    mgr->SubscribeAll(1, {Binding("A", 1)});
    mgr->SubscribeAll(2, {Binding("B", 2), Binding("C", 3)});
    EXPECT_TRUE(mgr->ScanStep(&net));
    EXPECT_TRUE(mgr->ScanStep(&net));
    mgr->Unsubscribe(2);  // the index now points past the one entry left
    EXPECT_EQ(Pass(), "F");
    EXPECT_EQ(Pass(), "TF");
}

TEST_F(BCScanMgrTest, NothingIsSentForABlankNameAFailedReadOrWithoutALine) {
    RecordingMsgMgr messages;
    data.values["Setpoint"] = 4;
    mgr->SubscribeAll(1, {Binding(" , ", 1), Binding("", 2), Binding("Missing", 3)});
    EXPECT_EQ(Pass(), "TTTF");
    EXPECT_EQ(data.reads, 1);  // blank names are not even read
    EXPECT_TRUE(net.Sent().empty());
    EXPECT_EQ(messages.Count("BCScan-GetV Err(Block(Missing) not found)(0,Missing)", 11), 1);

    mgr->Unsubscribe(1);
    mgr->SubscribeAll(1, {Binding("Setpoint", 5)});
    EXPECT_TRUE(mgr->ScanStep(nullptr));  // a port without a line still steps
    EXPECT_TRUE(net.Sent().empty());

    net.notSent = 1;
    EXPECT_FALSE(mgr->ScanStep(&net));
    EXPECT_TRUE(mgr->ScanStep(&net));
    EXPECT_EQ(messages.Count("BCScan Err(not sent (scripted))(0,Setpoint,4.000000)", 11), 1);

    std::unique_ptr<BCScanMgr> withoutData(CreateBCScanMgr(nullptr));
    withoutData->SubscribeAll(1, {Binding("Setpoint", 5)});
    EXPECT_TRUE(withoutData->ScanStep(&net));
    EXPECT_EQ(messages.Count("BCScan _rtdata == 0", 12), 1);
}

TEST(BCBindings, ADeviceBindsEachRemoteBlockOfTheInternalDevice) {
    auto def = rttest::MakeDeviceDef(3, {1});
    rttest::AddInternalRead(def.get(), "Setpoint", 0x0102);
    rttest::AddInternalRead(def.get(), "Limit", 7);
    rttest::AddRemoteRead(def.get(), 5, "COM1");  // a block of another device: not a binding
    const BCBindingList bindings = CollectBCBindings(def.get());
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_STREQ(bindings[0].block, "Limit");
    EXPECT_EQ(bindings[0].reg, 7u);
    EXPECT_STREQ(bindings[1].comm, "InternalComm");
    EXPECT_STREQ(bindings[1].block, "Setpoint");
    EXPECT_EQ(bindings[1].reg, 0x0102u);
    EXPECT_EQ(bindings[1].source, 0u);
}

}  // namespace
