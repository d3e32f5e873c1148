// The controller's data interface over fake ports that say which of them answered: the search order
// over repeated addresses, the internal device's addresses, the success code, the broadcast, the
// Modbus-key operations and the answers while the controller reconfigures.

#include <gtest/gtest.h>

#include <string>

#include "runtime/ScanReqDB.h"
#include "tests/support/runtime/LocalControllerFixture.h"
#include "tools/tools_src/TextBasics.h"
#include "transports/modbus/MBResult.h"

namespace {

using rttest::ChannelSpec;
using rttest::Cord;

// A fake port that answers register reads with its own mark and names itself in its results.
class MarkedPort : public rttest::FakeCommRT {
public:
    MarkedPort(CommDef* channel, int32_t kind, uint16_t mark)
        : FakeCommRT(channel, kind, nullptr), mark_(mark) {}

    // Done decides whether the address is accepted. Only then is the mark stored, so on a refusal
    // this port leaves the caller's value alone and any other value must come from the controller.
    StatusText* ReadReg(StatusText* out, int32_t address, int32_t, uint16_t* value) override {
        // The internal device answers every address it is reached by.
        if (Done(out, GetCommKind() == kCommInternal ? -1 : address)->code == kRTDone) {
            *value = mark_;
            // Replaces the text Done left with the port's name, so a case can tell COM1 from COM2
            // even when both list the address.
            out->Set(kRTDone, "read on %s", GetName());
        }
        return out;
    }
    // Puts name, address and reply flag into the text, for example COM1:3:1, so one string shows
    // which port was asked, for whom and whether a reply was expected. The request bytes are
    // ignored. The result is allocated here and the caller has to delete it.
    MBResult* MBTransaction(int32_t address, const uint8_t*, int32_t, uint8_t expectReply) override {
        char text[64];
        FormatText(text, sizeof text, "%s:%d:%d", GetName(), address, expectReply);
        return new MBResultError(kMBComplete, text);
    }
    // The mode is written before Done judges the address, so it is set even on a refusal. Device 5
    // is the one with scanning off, which gives the scan state test two different answers from one
    // channel.
    StatusText* GetDevScanState(StatusText* out, int32_t address, int32_t* mode) override {
        *mode = address == 5 ? kScanOff : kScanAlways;
        return Done(out, address);
    }
    void MBScanSubscribe(uint32_t id, const void*) override { subscribed = static_cast<int32_t>(id); }
    // Answers a negative whole number as a float, to show how the controller turns it into the
    // 32-bit value its own caller receives.
    StatusText* MBScanGetValue(StatusText* out, float* value, uint64_t* time, const void*) override {
        *value = -2.0f;
        *time = 9;
        *out = StatusText(0, "Success");
        return out;
    }

    int32_t subscribed = 0;

private:
    // What a successful ReadReg stores: the creation number for a channel's port, 99 for the
    // internal device.
    uint16_t mark_;
};

class MarkingMaker : public rttest::FakeCommRTMaker {
public:
    // The count goes up before it is used, so the first channel's port gets mark 1 and the second
    // mark 2. The register cases rely on channels being made in definition order.
    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata*, PointAddress, double) override {
        auto* port = new MarkedPort(channel, kind, static_cast<uint16_t>(++made));
        ports.push_back(port);
        return port;
    }
    // Neither counted nor listed, so the internal device cannot shift the marks of the channels
    // and ports[0] is the first channel's port.
    CommRT* MakeInternal(CommDef* channel, DeviceDef*, RTdata*, PointAddress, double) override {
        return new MarkedPort(channel, kCommInternal, 99);
    }
    int made = 0;
    // Plain pointers for looking into the ports; nothing here deletes them. The list is not
    // cleared either, so after a second Build it still begins with the ports of the first
    // controller.
    std::vector<MarkedPort*> ports;
};

class ControllerDataTest : public ::testing::Test {
protected:
    // Can be called again within a test, which replaces both the definition and the controller.
    // The ASSERT leaves only this function when it fails; the test body would go on.
    void Build(const std::vector<ChannelSpec>& channels) {
        def = rttest::MakeDef(channels);
        rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    }
    // Hands out the controller as its RTdata base, so the tests see just what a user of that
    // interface can call.
    RTdata& Data() { return *rt; }

    rttest::ScopedNullRecorder recorder;
    MarkingMaker maker;
    std::unique_ptr<ControllerDef> def;
    // Declared last and so destroyed first: the controller was given plain pointers to maker and
    // def, which must still exist while it is torn down.
    std::unique_ptr<ControllerRTLocalImpl> rt;
};

TEST_F(ControllerDataTest, RegisterAccessSearchesFromEitherEndAndReachesTheInternalDevice) {
    Build({{"COM1", {3, 4}}, {"COM2", {3}}});
    EXPECT_EQ(Data().GetOwnAddress(), 247);
    struct Case {
        int32_t address;
        uint8_t fromLast;
        uint32_t code;
        const char* text;
        uint16_t value;
    };
    // Address 3 is on both channels, so the direction decides: from the front COM1 with mark 1,
    // from the back COM2 with mark 2. Address 4 is only on COM1, so the backward search has to
    // pass COM2. 999 and the controller's own 247 both lead to the internal device.
    const Case cases[] = {
        {3, 0, 0, "read on COM1", 1},
        {3, 1, 0, "read on COM2", 2},
        {4, 1, 0, "read on COM1", 1},
        {999, 0, 0, "read on InternalComm", 99},
        {247, 1, 0, "read on InternalComm", 99},
        {42, 0, kRTNotFound, "Dev address (42) not found", 0x8001},
    };
    for (const Case& c : cases) {
        // Starts at 7 so that the unknown address 42 shows the failure value 0x8001 being written,
        // not the variable being left as it was.
        uint16_t value = 7;
        const StatusText result = Data().ReadRegValue(c.address, 1, &value, c.fromLast);
        EXPECT_EQ(result.code, c.code) << c.address;
        EXPECT_STREQ(result.text, c.text) << c.address;
        EXPECT_EQ(value, c.value) << c.address;
    }
    EXPECT_EQ(Data().WriteRegValue(4, 1, 5, 0).code, 0u);
    EXPECT_EQ(Data().WriteRegValue(42, 1, 5, 0).code, kRTNotFound);
}

TEST_F(ControllerDataTest, BlockValuesAnswerPlainSuccessAndPassFailuresOnWithNoTime) {
    Build({{"COM1", {3}}});
    float value = 0;
    // A start value that is neither the 1 of a good read nor the 0 of a failed one, so both writes
    // are visible.
    uint64_t time = 5;
    StatusText result = Data().GetValue(&value, &time, Cord(def.get(), "COM1", 3, 2));
    EXPECT_EQ(result.code, 0u);
    EXPECT_STREQ(result.text, "Success");
    EXPECT_EQ(value, rttest::FakeValue(3, 2));
    EXPECT_EQ(time, 1u);
    result = Data().GetValue(&value, &time, Cord(def.get(), "COM1", 8, 2));
    EXPECT_EQ(result.code, kRTDeviceNotFound);
    EXPECT_STREQ(result.text, "Device(8) not found");
    EXPECT_EQ(time, 0u);
    result = Data().GetValue(&value, &time, Cord(def.get(), "COM9", 3, 2));
    EXPECT_EQ(result.code, kRTCommNotSynced);
    EXPECT_STREQ(result.text, "Comm name (COM9) not found");
    EXPECT_EQ(Data().SetValue(1.0f, Cord(def.get(), "COM1", 3, 2)).code, 0u);
    // Same block as the line before with only the value changed, so the refusal comes from the
    // port and its code is passed on as it is.
    EXPECT_EQ(Data().SetValue(-1.0f, Cord(def.get(), "COM1", 3, 2)).code, kRTDeviceReply);
}

TEST_F(ControllerDataTest, ScanStateOfBroadcastOwnAndListedAddresses) {
    Build({{"COM1", {3, 5}}});
    struct Case {
        int32_t address;
        uint32_t code;
        int32_t state;
    };
    // 0 and 247 are answered with the fixed states 1 and 2, though no channel lists them. 999
    // reaches the internal device for register reads but is not found here, and both failures set
    // the state to 0.
    for (const Case& c : {Case{0, 0, 1}, Case{247, 0, 2}, Case{3, 0, 2}, Case{5, 0, 1},
                          Case{999, kRTNotFound, 0}, Case{42, kRTNotFound, 0}}) {
        int32_t state = -1;
        EXPECT_EQ(Data().GetDevScanState(c.address, &state, 0).code, c.code) << c.address;
        EXPECT_EQ(state, c.state) << c.address;
    }
    // While the controller reconfigures only the two fixed answers come.
    rt->Reset();
    int32_t state = -1;
    EXPECT_EQ(Data().GetDevScanState(247, &state, 0).code, 0u);
    EXPECT_EQ(state, 2);
    // Device 3 was found before the reset; now the answer is busy and the state is still
    // overwritten, from 2 to 0.
    EXPECT_EQ(Data().GetDevScanState(3, &state, 0).code, kRTBusy);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(Data().FindBlockIndex("COM1", 3, "B0"), -1);
}

TEST_F(ControllerDataTest, TransactionsGoToOneChannelOrBroadcastOnAll) {
    Build({{"COM1", {3}}, {"COM2", {3, 6}}});
    const uint8_t pdu[] = {3, 0, 0, 0, 1};
    struct Case {
        int32_t address;
        uint8_t fromLast;
        int32_t status;
        const char* text;
    };
    // Address 3 again shows the direction of the search, and a single device is asked with the
    // reply flag 1. Address 0 is sent with the flag 0, since nobody replies to a broadcast.
    const Case cases[] = {
        {3, 0, kMBComplete, "COM1:3:1"},
        {3, 1, kMBComplete, "COM2:3:1"},
        {0, 0, kMBComplete, "COM2:0:0"},  // the last channel's result
        {42, 0, kMBError, "Dev address (42) not found"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MBResult> result(Data().MBTransaction(c.address, pdu, 5, c.fromLast));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->Status(), c.status) << c.address;
        EXPECT_STREQ(result->ErrorText(), c.text) << c.address;
    }
    Build({});
    // With no channel there is no last result to hand back, yet the caller still gets an object to
    // own, not null.
    std::unique_ptr<MBResult> none(Data().MBTransaction(0, pdu, 5, 0));
    EXPECT_EQ(none->Status(), 0);
    EXPECT_STREQ(none->ErrorText(), "no comms defined");
}

TEST_F(ControllerDataTest, ModbusKeysReachOnlyListedChannels) {
    Build({{"COM1", {3}}});
    MBScanKey key;
    CopyText(key.comm, "COM1");
    Data().MBScanSubscribe(17, &key);
    EXPECT_EQ(maker.ports[0]->subscribed, 17);
    uint32_t value = 0;
    uint64_t time = 0;
    // The port's -2.0 becomes the integer -2, whose 32 bits are 0xFFFFFFFE. Copying the float's
    // own bits would give 0xC0000000.
    EXPECT_EQ(Data().MBScanGetValue(&value, &time, &key).code, 0u);
    EXPECT_EQ(value, 0xFFFFFFFEu);  // the register's bits, not a float's
    EXPECT_EQ(time, 9u);

    CopyText(key.comm, kInternalCommChannel);
    Data().MBScanSubscribe(18, &key);
    // The subscription for the internal device must not end up at the first channel, so the
    // earlier 17 has to remain.
    EXPECT_EQ(maker.ports[0]->subscribed, 17);
    const StatusText internal = Data().MBScanGetValue(&value, &time, &key);
    EXPECT_EQ(internal.code, kRTCommNotSynced);
    EXPECT_STREQ(internal.text, "Comm name (InternalComm) not found");
    MBWriteKey writeKey;
    CopyText(writeKey.comm, "COM1");
    EXPECT_EQ(Data().MBWriteSetValue(5, &writeKey).code, kRTNotImplemented);  // the fake keeps the default
    EXPECT_EQ(Data().FindBlockIndex("COM1", 3, "B0"), 0);
    EXPECT_EQ(Data().FindBlockIndex("COM1", 4, "B0"), -1);
    // The internal device is not searched by name here, not even with its own address 247.
    EXPECT_EQ(Data().FindBlockIndex(kInternalCommChannel, 247, "B0"), -1);
}

}  // namespace
