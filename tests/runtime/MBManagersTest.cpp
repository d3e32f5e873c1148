// The Modbus scan and write managers against a scripted line, with the injectable clock.

#include <gtest/gtest.h>

#include <cstring>

#include "device_access/DeviceProtocol.h"
#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"
#include "tests/runtime/MBTestKeys.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/ScriptedOvNet.h"

namespace {

using Bytes = std::vector<uint8_t>;

void NoPause(int32_t) {}

using rttest::ScanKey;
using rttest::WriteKey;

// A slave whose register n holds 100 + n and whose coil n is on for odd n; writes are echoed.
Bytes Slave(const Bytes& request) {
    uint16_t reg = static_cast<uint16_t>((request[1] << 8) | request[2]);
    switch (request[0]) {
        case 1:
        case 2:
            return {request[0], 1, static_cast<uint8_t>(reg & 1)};
        case 3:
        case 4: {
            uint16_t v = static_cast<uint16_t>(100 + reg);
            return {request[0], 2, static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        }
        default:
            return request;
    }
}

class MBManagersTest : public ::testing::Test {
protected:
    void SetUp() override { previousPause_ = SetDeviceRequestPause(NoPause); }
    void TearDown() override { SetDeviceRequestPause(previousPause_); }

    // Steps until the pass ends; the number of steps that answered true.
    int ScanPass() {
        int n = 0;
        while (scan->ScanStep(&net)) ++n;
        return n;
    }
    int WritePass() {
        int n = 0;
        while (write->WriteStep(&net)) ++n;
        return n;
    }
    size_t Sent() { return net.Sent().size(); }

    ManualClock clock;
    ScopedActiveClock active{clock};
    RecordingMsgMgr msgs;
    rttest::ScriptedOvNet net;
    std::unique_ptr<MBScanMgr> scan{CreateMBScanMgr()};
    std::unique_ptr<MBWriteMgr> write{CreateMBWriteMgr()};
    DeviceRequestPauseFn previousPause_ = nullptr;
};

TEST_F(MBManagersTest, ValuesOfRegistersAndCoilsAppearAndRecordsAreShared) {
    net.Answer(5, Slave);
    scan->Subscribe(1, ScanKey(5, 3, 10));
    scan->Subscribe(2, ScanKey(5, 3, 10));
    scan->Subscribe(2, ScanKey(5, 1, 4));  // coil 3 (odd): on
    scan->Subscribe(2, ScanKey(5, 2, 5));  // input 4: off
    scan->Subscribe(2, ScanKey(5, 4, 1, "COM2"));
    scan->Subscribe(2, ScanKey(5, 4, 1, "COM3"));  // another comm name: another record

    EXPECT_EQ(ScanPass(), 5);
    EXPECT_EQ(Sent(), 5u);
    EXPECT_EQ(net.Sent()[0].pdu, (Bytes{3, 0, 9, 0, 1}));
    EXPECT_EQ(msgs.Count("MBScan Complete(5)", 9), 1);

    int32_t value = -1;
    uint64_t time = 0;
    MBScanKey holding = ScanKey(5, 3, 10);
    holding.formatCode = 7;  // not part of the key
    ASSERT_TRUE(scan->GetValue(&value, &time, &holding));
    EXPECT_EQ(value, 109);
    EXPECT_EQ(time, clock.NowFileTime());
    MBScanKey coil = ScanKey(5, 1, 4), input = ScanKey(5, 2, 5);
    scan->GetValue(&value, &time, &coil);
    EXPECT_EQ(value, 1);
    scan->GetValue(&value, &time, &input);
    EXPECT_EQ(value, 0);

    scan->Unsubscribe(1);
    EXPECT_TRUE(scan->GetValue(&value, &time, &holding));
    scan->Unsubscribe(2);
    value = -7;
    EXPECT_FALSE(scan->GetValue(&value, &time, &holding));
    EXPECT_EQ(value, -7);
    EXPECT_FALSE(scan->ScanStep(&net));
}

TEST_F(MBManagersTest, ADeviceThatDoesNotAnswerIsLeftAloneForAMinute) {
    net.Answer(5, Slave);  // 6 stays silent
    scan->Subscribe(1, ScanKey(6, 3, 1));
    scan->Subscribe(1, ScanKey(6, 3, 2));
    scan->Subscribe(1, ScanKey(5, 3, 1));
    EXPECT_FALSE(scan->ScanStep(&net));  // no reply ends the pass at once
    EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(6)Reg(1) CommError:no reply (scripted)", 11), 1);
    EXPECT_EQ(ScanPass(), 2);  // 6/2 held off, 5/1 read
    EXPECT_EQ(Sent(), 2u);
    clock.Advance(59000);
    ScanPass();
    EXPECT_EQ(Sent(), 3u);  // only device 5 again
    clock.Advance(1500);
    ScanPass();
    EXPECT_EQ(Sent(), 4u);  // device 6 is asked again
    EXPECT_EQ(net.Sent().back().address, 6);
}

// The minute runs on the steady count: a wall clock set back does not stretch it, nor does one set
// forward cut it short, for reads and writes alike.
TEST_F(MBManagersTest, TheMinuteAloneHoldsWhicheverWayTheWallClockSteps) {
    MBWriteKey key = WriteKey(6, 6, 1);
    write->Subscribe(1, &key);
    scan->Subscribe(1, ScanKey(6, 3, 1));
    // Two passes of each manager visit every record at least once, wherever the last pass ended.
    auto round = [&] {
        for (int i = 0; i < 2; ++i) {
            ScanPass();
            WritePass();
        }
    };
    for (const int32_t hours : {-2, 10}) {
        SCOPED_TRACE(hours);
        write->SetValue(hours, &key);
        const size_t before = Sent();
        round();  // 6 is silent: both records are held off
        ASSERT_EQ(Sent(), before + 2);
        clock.StepWallClock(int64_t{hours} * 3600);
        clock.Advance(59000);
        round();
        EXPECT_EQ(Sent(), before + 2) << "the hold-off ended early";
        clock.Advance(1500);
        round();
        EXPECT_EQ(Sent(), before + 4) << "the hold-off outlasted its minute";
        clock.Advance(61000);  // both records free for the next round
    }
}

TEST_F(MBManagersTest, RepeatedFailuresAreReportedThrottled) {
    net.Answer(5, [](const Bytes& r) { return Bytes{static_cast<uint8_t>(r[0] | 0x80), 2}; });
    scan->Subscribe(1, ScanKey(5, 3, 1));
    for (int i = 0; i < 12; ++i) ScanPass();
    EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(5)Reg(1) Error:Modbus Read response error.", 11),
              2);  // 1st, 12th
}

// A read the busy line kept back never reached the device, and one whose answer may be another
// master's got no value: nothing is reported, the device is not left alone, and the record is read on
// the next pass.
TEST_F(MBManagersTest, AReadKeptBackByABusyLineOrAnotherMasterIsNeitherReportedNorHeldOff) {
    net.Answer(5, Slave);
    scan->Subscribe(1, ScanKey(5, 3, 1));
    const MBScanKey key = ScanKey(5, 3, 1);
    for (std::atomic<int32_t>* keptBack : {&net.lineBusy, &net.otherMaster}) {
        *keptBack = 1;
        ScanPass();
        EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(5)Reg(1) Error:Modbus Read response error.", 11), 0);
        EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(5)Reg(1) CommError:RS485 line is busy", 11), 0);
        EXPECT_EQ(msgs.Count("MB Scan Func(3)Dev(5)Reg(1) CommError:another master asked too", 11), 0);
        EXPECT_EQ(keptBack->load(), 0) << "the pass read the record";
        ScanPass();
        int32_t value = 0;
        uint64_t time = 0;
        ASSERT_TRUE(scan->GetValue(&value, &time, &key));
        EXPECT_EQ(value, 100);
        EXPECT_NE(time, 0u);
    }
}

TEST_F(MBManagersTest, ShortOrForeignRepliesLeaveTheValue) {
    std::vector<Bytes> replies = {{3, 2, 0}, {1, 1}, {4, 2, 0, 1}, {3}};
    MBScanKey keys[] = {ScanKey(5, 3, 1), ScanKey(5, 1, 1), ScanKey(5, 3, 2), ScanKey(5, 3, 3)};
    size_t next = 0;
    net.Answer(5, [&](const Bytes&) { return replies[next++]; });
    for (const MBScanKey& k : keys) scan->Subscribe(1, k);
    ScanPass();
    for (const MBScanKey& k : keys) {
        int32_t value = -1;
        uint64_t time = 0;
        ASSERT_TRUE(scan->GetValue(&value, &time, &k));
        EXPECT_EQ(value, 0) << k.function << "/" << k.mbRegister;  // never read
    }
}

TEST_F(MBManagersTest, StopAfterCommErrorAndNonReadKeys) {
    scan->Subscribe(1, ScanKey(6, 3, 1, "COM1", 1));
    scan->Subscribe(1, ScanKey(6, 16, 1));  // not a read: refused
    scan->Subscribe(1, ScanKey(6, 5, 1));
    int refusals = 0;
    for (const MsgRecord& r : msgs.Records())
        refusals += r.type == 12 && std::strstr(r.text, "refused") ? 1 : 0;
    EXPECT_EQ(refusals, 2);
    ScanPass();
    clock.Advance(120000);
    ScanPass();
    EXPECT_EQ(Sent(), 1u);  // flagged record: never again after the comm error
    scan->Unsubscribe(1);
    scan->Subscribe(1, ScanKey(6, 3, 1, "COM1", 1));
    ScanPass();
    EXPECT_EQ(Sent(), 2u);
}

TEST_F(MBManagersTest, WritesLandOnceWithTheirEncodingAndEcho) {
    Bytes last;
    net.Answer(5, [&](const Bytes& r) {
        last = r;
        return r;
    });
    MBWriteKey coil = WriteKey(5, 5, 8), reg = WriteKey(5, 6, 1);
    write->Subscribe(1, &coil);
    write->Subscribe(1, &reg);
    EXPECT_EQ(WritePass(), 2);  // nothing has a value yet: no traffic
    EXPECT_EQ(Sent(), 0u);

    EXPECT_TRUE(write->SetValue(1, &coil));
    EXPECT_TRUE(write->SetValue(7, &reg));
    EXPECT_TRUE(write->SetValue(-5, &reg));  // only the last value goes out
    WritePass();
    ASSERT_EQ(Sent(), 2u);
    EXPECT_EQ(net.Sent()[0].pdu, (Bytes{5, 0, 7, 0xFF, 0x00}));
    EXPECT_EQ(net.Sent()[1].pdu, (Bytes{6, 0, 0, 0xFF, 0xFB}));
    uint8_t done = 0;
    uint64_t time = 0;
    ASSERT_TRUE(write->GetState(&done, &time, &reg));
    EXPECT_EQ(done, 1);
    EXPECT_EQ(time, clock.NowFileTime());
    write->SetValue(0, &coil);
    WritePass();
    EXPECT_EQ(net.Sent().back().pdu, (Bytes{5, 0, 7, 0x00, 0x00}));
    WritePass();
    EXPECT_EQ(Sent(), 3u);  // done records cost nothing

    MBWriteKey unknown = WriteKey(5, 6, 99);
    EXPECT_FALSE(write->SetValue(1, &unknown));
    done = 9;
    EXPECT_FALSE(write->GetState(&done, &time, &unknown));
    EXPECT_EQ(done, 9);
}

TEST_F(MBManagersTest, AWrongEchoKeepsTheWriteDue) {
    net.Answer(5, [](const Bytes& r) { return Bytes{r[0], r[1], r[2], 0, 1}; });
    MBWriteKey reg = WriteKey(5, 6, 3);
    write->Subscribe(1, &reg);
    write->SetValue(-5, &reg);
    WritePass();
    WritePass();
    uint8_t done = 1;
    uint64_t time = 0;
    write->GetState(&done, &time, &reg);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(msgs.Count("MBWrite Func(6)Dev(5)Reg(3) Error:Modbus Write response error.", 11), 1);
}

// A write the busy line kept back never left, and one whose answer may be another master's tells
// nothing: it is tried again at once, then reported as the line's failure every time, blames no device
// and stays due for the next pass.
TEST_F(MBManagersTest, AWriteKeptBackByABusyLineOrAnotherMasterIsTriedAgainAndBlamesNoDevice) {
    const struct {
        std::atomic<int32_t> rttest::ScriptedOvNet::*keptBack;
        const char* reported;
    } kinds[] = {
        {&rttest::ScriptedOvNet::lineBusy, "MBWrite Func(6)Dev(5)Reg(3) Error:RS485 line is busy"},
        {&rttest::ScriptedOvNet::otherMaster, "MBWrite Func(6)Dev(5)Reg(3) Error:another master asked too"}};
    for (const auto& kind : kinds) {
        for (const int32_t busy : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << kind.reported << ", " << busy);
            rttest::ScriptedOvNet line;
            line.Answer(5, Slave);
            std::unique_ptr<MBWriteMgr> writer(CreateMBWriteMgr());
            MBWriteKey reg = WriteKey(5, 6, 3);
            writer->Subscribe(1, &reg);
            writer->SetValue(7, &reg);
            line.*kind.keptBack = busy;
            while (writer->WriteStep(&line)) {
            }
            uint8_t done = 0;
            uint64_t time = 0;
            writer->GetState(&done, &time, &reg);
            EXPECT_EQ(done, busy == 1 ? 1 : 0) << "one kept back is tried again at once";
            EXPECT_EQ(msgs.Count(kind.reported, 11), busy == 1 ? 0 : 1);
            EXPECT_EQ(msgs.Count("MBWrite Func(6)Dev(5)Reg(3) Error:Modbus Write response error.", 11), 0);
            // No minute alone for the device: the next pass writes.
            while (writer->WriteStep(&line)) {
            }
            writer->GetState(&done, &time, &reg);
            EXPECT_EQ(done, 1);
            EXPECT_EQ(line.Sent().size(), static_cast<size_t>(busy + 1));
        }
    }
}

TEST_F(MBManagersTest, APassVisitsEveryPositionThenReportsComplete) {
    net.Answer(5, [](const Bytes& r) { return r; });
    MBWriteKey keys[] = {WriteKey(5, 6, 1), WriteKey(5, 6, 2), WriteKey(5, 6, 3)};
    for (MBWriteKey& k : keys) {
        write->Subscribe(1, &k);
        write->SetValue(1, &k);
    }
    WritePass();
    write->SetValue(2, &keys[0]);
    EXPECT_TRUE(write->WriteStep(&net));   // writes the first
    EXPECT_FALSE(write->WriteStep(&net));  // visits 2 and 3, both done: pass complete
    EXPECT_EQ(msgs.Count("MBWrite Complete(3)", 9), 2);
}

TEST_F(MBManagersTest, BroadcastIsWrittenOnlyWhenAskedForAndNeedsNoReply) {
    MBWriteKey plain = WriteKey(0, 6, 1), asked = WriteKey(0, 6, 2, 1);
    write->Subscribe(1, &plain);
    EXPECT_FALSE(write->SetValue(3, &plain));  // refused at subscription
    write->Subscribe(1, &asked);
    ASSERT_TRUE(write->SetValue(3, &asked));
    WritePass();
    uint8_t done = 0;
    uint64_t time = 0;
    write->GetState(&done, &time, &asked);
    EXPECT_EQ(done, 1);  // no slave answers a broadcast
    EXPECT_EQ(Sent(), 1u);
}

TEST_F(MBManagersTest, AFailedHandOverIsTriedOnceMoreThenReportedAndStaysDue) {
    net.Answer(5, [](const Bytes& r) { return r; });
    MBWriteKey reg = WriteKey(5, 6, 1);
    write->Subscribe(1, &reg);
    write->SetValue(4, &reg);
    net.notSent = 1;
    WritePass();
    uint8_t done = 0;
    uint64_t time = 0;
    write->GetState(&done, &time, &reg);
    EXPECT_EQ(done, 1);  // the second try went out
    EXPECT_EQ(Sent(), 2u);

    write->SetValue(5, &reg);
    net.notSent = 2;
    WritePass();
    write->GetState(&done, &time, &reg);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(msgs.Count("MBWrite Func(6)Dev(5)Reg(1) Error:not sent (scripted)", 11), 1);
    WritePass();
    write->GetState(&done, &time, &reg);
    EXPECT_EQ(done, 1);
}

TEST_F(MBManagersTest, AWriteToASilentDeviceHoldsItsRecordsOff) {
    MBWriteKey a = WriteKey(6, 6, 1), b = WriteKey(6, 6, 2);
    write->Subscribe(1, &a);
    write->Subscribe(1, &b);
    write->SetValue(1, &a);
    write->SetValue(1, &b);
    EXPECT_FALSE(write->WriteStep(&net));
    EXPECT_EQ(msgs.Count("MBWrite Func(6)Dev(6)Reg(1) CommErr:no reply (scripted)", 11), 1);
    WritePass();
    EXPECT_EQ(Sent(), 1u);
    clock.Advance(61000);
    write->WriteStep(&net);
    EXPECT_EQ(Sent(), 2u);
}

}  // namespace
