// The default bodies of the run-time interfaces, the ready results and the lock-order checker.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/CommRT.h"
#include "runtime/ConfigLock.h"
#include "tests/support/runtime/StubControllerRT.h"
#include "tests/support/runtime/Watchdog.h"
#include "tools/tools_src/LockRank.h"
#include "transports/modbus/MBResult.h"

namespace rttest {
namespace {

// Done and success are different answers: 101001 with an empty text against 0 with "Success". Code
// that compares with one does not match the other.
TEST(RunTimeContracts, ReadyResultsCarryTheirCodesAndTexts) {
    EXPECT_EQ(RTDone().code, 101001u);
    EXPECT_STREQ(RTDone().text, "");
    EXPECT_EQ(RTSuccess().code, 0u);
    EXPECT_STREQ(RTSuccess().text, "Success");
    EXPECT_EQ(RTNotImplemented().code, 101007u);
    EXPECT_STREQ(RTNotImplemented().text, "Not Implemented Yet");
    EXPECT_STREQ(RTNotSupported().text, "Not Supported");
}

// The outputs are filled with marker values before the calls, so a default body that cleared or
// wrote them would be noticed even though its code was right.
TEST(RunTimeContracts, ControllerDefaultsAnswerNotImplementedAndLeaveOutputsAlone) {
    StubControllerRT rt;
    uint8_t info[4] = {9, 9, 9, 9};
    PointAddress cord;
    const StatusText pre = rt.DevGetPreconfig(cord, info);
    EXPECT_EQ(pre.code, 101007u);
    EXPECT_STREQ(pre.text, "Not Implemented Yet");
    EXPECT_EQ(info[0], 9);
    // The address 0x1 is only a marker and is not dereferenced. Starting from null would hide a
    // body that sets the pointer to null.
    Blob* blob = reinterpret_cast<Blob*>(0x1);
    EXPECT_EQ(rt.GetHistData(cord, 0, 1, 10, nullptr, &blob).code, 101007u);
    EXPECT_EQ(blob, reinterpret_cast<Blob*>(0x1));
}

// A port that keeps every default body of the interface.
class DefaultPort : public CommRTDevice {
public:
    // The overrides from here on only satisfy the interface; those with an out pointer hand it
    // back without writing to it. MBTransaction, PreConfig, MBScanGetValue, MBWriteSetValue and
    // MBWriteGetState are not overridden, because the next test calls their inherited bodies.
    // Overriding one of them here would make that test check this class instead of the interface.
    int32_t GetCommKind() override { return 0; }
    const char* GetName() override { return "p"; }
    RTIds* GetIds(RTIds* out) override { return out; }
    uint64_t GetIdSum() override { return 0; }
    bool ReplaceIds(uint64_t, uint64_t) override { return false; }
    void ClearDevStatus() override {}
    void SyncComm(CommDef*) override {}
    void SyncDev(DeviceDef*) override {}
    void GetPointList(std::vector<PointAddress*>*) override {}
    int32_t GetCycleTime() override { return 0; }
    RecordSizes* GetRecordSizes(RecordSizes* out) override { return out; }
    StatusText* IdentScan(StatusText* out, int32_t, DevIdent*) override { return out; }
    StatusText* InitUpload(StatusText* out, int32_t, AsyncProgressMonitor*, HwProgBuf*) override {
        return out;
    }
    StatusText* InitFlash(StatusText* out, int32_t, AsyncProgressMonitor*, const uint8_t*, int32_t) override {
        return out;
    }
    StatusText* CancelFlash(StatusText* out) override { return out; }
    StatusText* DevGetStatus(StatusText* out, PointAddress, uint8_t*) override { return out; }
    StatusText* ScanHold(StatusText* out, PointAddress) override { return out; }
    StatusText* ScanRelease(StatusText* out, PointAddress) override { return out; }
    StatusText* GetV(StatusText* out, PointAddress, float*, uint64_t*) override { return out; }
    StatusText* SetV(StatusText* out, PointAddress, float) override { return out; }
    StatusText* SetAutoMan(StatusText* out, PointAddress, uint32_t) override { return out; }
    StatusText* GetAutoMan(StatusText* out, PointAddress, int32_t*, uint8_t*) override { return out; }
    StatusText* ReadReg(StatusText* out, int32_t, int32_t, uint16_t*) override { return out; }
    StatusText* WriteReg(StatusText* out, int32_t, int32_t, uint16_t) override { return out; }
    bool HasDevice(int32_t) override { return false; }
    StatusText* SaveNV(StatusText* out, PointAddress) override { return out; }
    StatusText* ClearNV(StatusText* out, PointAddress) override { return out; }
    StatusText* DirtyNV(StatusText* out, PointAddress, uint8_t*, uint64_t*) override { return out; }
    bool StopScanning() override { return true; }
    StatusText* GetDevScanState(StatusText* out, int32_t, int32_t*) override { return out; }
    StatusText* ChangeAddress(StatusText* out, DeviceAddressMove) override { return out; }
    StatusText* ReadRTC(StatusText* out, PointAddress, SYSTEMTIME*) override { return out; }
    StatusText* WriteRTC(StatusText* out, PointAddress, SYSTEMTIME) override { return out; }
    StatusText* DeviceReset(StatusText* out, int32_t) override { return out; }
    StatusText* SetScanMode(StatusText* out, PointAddress, int32_t) override { return out; }
    int32_t FindBlockIndex(int32_t, const char*) override { return -1; }
};

TEST(RunTimeContracts, PortDefaultsAnswerNotImplementedAndAnErrorResultThatIsNeverNull) {
    DefaultPort port;
    // The caller owns the result, hence the unique_ptr. Even a refusal comes as an object, so
    // callers can read its status and text without a null check.
    std::unique_ptr<MBResult> result(port.MBTransaction(1, nullptr, 0, 1));
    ASSERT_NE(result, nullptr);
    // The status is 0 although nothing was carried out; the error text is what tells the refusal.
    EXPECT_EQ(result->Status(), 0);
    EXPECT_STREQ(result->ErrorText(), "Not Implemented");
    StatusText out;
    uint8_t info[2] = {5, 5};
    // The returned pointer is dereferenced at once, so a default body has to return a usable
    // status, and info must keep its 5.
    EXPECT_EQ(port.PreConfig(&out, 1, info)->code, 101007u);
    EXPECT_EQ(info[0], 5);
    float value = 3;
    EXPECT_EQ(port.MBScanGetValue(&out, &value, nullptr, nullptr)->code, 101007u);
    EXPECT_EQ(port.MBWriteSetValue(&out, 1, nullptr)->code, 101007u);
    EXPECT_EQ(port.MBWriteGetState(&out, nullptr, nullptr, nullptr)->code, 101007u);
    EXPECT_EQ(value, 3);
}

#if TRELVO_LOCK_RANKS_CHECKED
// Covers the accepted cases: ranks taken in the order config, port, image, recorder, and a lock
// taken again by its holder. Port A is accepted a second time even though the image, which comes
// later in the order, is already held, because it is the same object.
TEST(LockRanks, TheOrderAndReentryAreAcceptedAndTheNotesUnwind) {
    // The integers serve only as distinct addresses that tell one lock from another; their values
    // do not matter.
    int config = 0, portA = 0, image = 0, recorder = 0;
    {
        RankNote c(kRankConfig, &config, "config");
        RankNote c2(kRankConfig, &config, "config again");
        RankNote p(kRankPort, &portA, "port A");
        RankNote i(kRankImage, &image, "image");
        RankNote p2(kRankPort, &portA, "port A again");
        RankNote r(kRankRecorder, &recorder, "recorder");
        // Repeated notes count too: two for config, two for port A, one for the image and one for
        // the recorder make 6.
        EXPECT_EQ(HeldLockRankCount(), 6);
    }
    // The block above ended the lifetime of all six notes, in reverse order of their making, so
    // nothing may be left.
    EXPECT_EQ(HeldLockRankCount(), 0);
    ConfigLock lock;
    lock.LockWrite();
    // The same thread already holds the write lock, so this read must be granted at once or the
    // test would hang. Its token goes back to UnlockRead before the write is released.
    const int32_t token = lock.LockRead();  // a read inside the write
    lock.UnlockRead(token);
    lock.UnlockWrite();
    EXPECT_EQ(HeldLockRankCount(), 0);
}

// The two refused cases: a second port lock on another object, which unlike re-entry has a
// different address, and the config lock taken after the image lock.
TEST(LockRanksDeathTest, AnInversionOrASecondPortLockAbortsWithBothStacks) {
    // In this style the child process runs the test binary afresh instead of going on from a plain
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int portA = 0, portB = 0, image = 0;
    // The block runs in a child process, so its abort does not end the test. The pattern is
    // matched against what the child writes to stderr: first the lock being taken, then the ones
    // held.
    EXPECT_DEATH(
        {
            RankNote p(kRankPort, &portA, "port A");
            RankNote p2(kRankPort, &portB, "port B");
        },
        "taking port B .*while holding:\n  port A");
    // The test passes the name commRTconfig_MRLK nowhere, so the match also shows that ConfigLock
    // notes its own rank when it locks.
    EXPECT_DEATH(
        {
            RankNote i(kRankImage, &image, "image");
            ConfigLock lock;
            lock.LockRead();
        },
        "taking commRTconfig_MRLK.*\n  image.*Call stack");
}
#endif

// The join would block for 30 s and the watchdog allows 1 s, so the abort has to come from the
// watchdog. It is made before the join, as nothing after the join would run in time. Without the
// abort the child would simply finish and the death check would fail.
TEST(WatchdogDeathTest, AHangingTestAbortsWithEveryThreadsStack) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread waiter([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
            Watchdog watchdog(1, "hang");
            waiter.join();
        },
        "hang did not finish within 1 s.*--- thread");
}

}  // namespace
}  // namespace rttest
