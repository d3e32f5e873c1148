// How requests of the local controller reach their comm run-time, with the exact result codes and
// texts of every refusal.

#include "tests/support/runtime/LocalControllerFixture.h"
#include "tools/tools_src/Blob.h"
#include "transports/modbus/MBResult.h"

namespace rttest {
namespace {

class RoutingTest : public LocalControllerTest {
protected:
    // Address 2 is on both channels, so it shows the search direction, while 1 and 3 each belong
    // to one channel.
    void SetUp() override { Build({{"COM-A", {1, 2}}, {"COM-B", {2, 3}}}); }
};

struct CordCase {
    const char* what;
    // Builds the cord from the definition when the case runs, so each case starts from current
    // stamps and spoils only the one it is about.
    std::function<PointAddress(ControllerDef*)> cord;
    uint32_t code;
    const char* text;
};

TEST_F(RoutingTest, CordLookupsCheckLevelControllerStampsCommNameAndCommStamps) {
    // Each refusal has its own code and text, which shows the check that stopped the request. The
    // internal device passes, because CommScanIdent accepts its channel name.
    const std::vector<CordCase> cases = {
        {"the running comm", [](ControllerDef* d) { return Cord(d, "COM-A", 1, 4); }, kRTDone, ""},
        {"a controller only", [](ControllerDef* d) { return Cord(d, nullptr); }, kRTNotFound,
         "Cord(Ctl) doesn't specifiy a COMM node"},
        {"an older controller",
         [](ControllerDef* d) {
             PointAddress a = Cord(d, "COM-A", 1, 4);
             // stamps[4] belongs to the controller, so a difference of one gives kRTNotInSync
             // before the comm is looked at.
             a.stamps[4] -= 1;
             return a;
         },
         kRTNotInSync, "Not in-sync"},
        {"an unknown comm", [](ControllerDef* d) { return Cord(d, "COM-X", 1, 4); }, kRTCommNotSynced,
         "Comm name (COM-X) not found"},
        {"an older comm",
         [](ControllerDef* d) {
             PointAddress a = Cord(d, "COM-B", 2, 4);
             // stamps[3] belongs to the comm. The controller part still matches, so the answer
             // names the COMM node and not the whole controller.
             a.stamps[3] += 1;
             return a;
         },
         kRTCommNotSynced, "COMM node(Ctl.COM-B) not synced"},
        {"a device the comm lacks", [](ControllerDef* d) { return Cord(d, "COM-A", 3, 4); },
         kRTDeviceNotFound, "Device(3) not found"},
        {"the internal device", [](ControllerDef* d) { return Cord(d, kInternalCommChannel, 247, 1); },
         kRTDone, ""},
    };
    for (const CordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The cord is built twice only to read the device address from it; both copies are equal.
        const StatusText r = rt->CommScanIdent(c.cord(def.get()), c.cord(def.get()).deviceAddress, nullptr);
        EXPECT_EQ(r.code, c.code);
        EXPECT_STREQ(r.text, c.text);
    }
}

TEST_F(RoutingTest, NameRoutedRequestsReachTheBlockValueAndFailuresPassThrough) {
    float value = 0;
    EXPECT_EQ(rt->DevGetV(Cord(def.get(), "COM-B", 3, 7), &value).code, kRTDone);
    EXPECT_EQ(value, FakeValue(3, 7));
    const StatusText missing = rt->DevGetV(Cord(def.get(), "NOPE", 3, 7), &value);
    EXPECT_EQ(missing.code, kRTCommNotSynced);
    EXPECT_STREQ(missing.text, "Comm name (NOPE) not found");
    EXPECT_EQ(rt->DevSetV(Cord(def.get(), "COM-A", 1, 2), -1.0f).code, kRTDeviceReply);
    MBResult* result = nullptr;
    // kRTDone says only that the port was reached. What the port made of the transaction is in the
    // result, here Not Implemented, and the caller has to delete it.
    EXPECT_EQ(rt->CommMBTransaction(Cord(def.get(), "COM-A"), 1, nullptr, 0, &result, 1).code, kRTDone);
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->ErrorText(), "Not Implemented") << "the default transaction of a port";
    delete result;
    const StatusText listed = rt->CommSendReset(Cord(def.get(), kInternalCommChannel), 247);
    EXPECT_EQ(listed.code, kRTCommNotSynced) << "listed guards never reach the internal device";
}

TEST_F(RoutingTest, AddressLookupsSearchForwardOrBackAndOnlyDeviceFormsReachTheInternalDevice) {
    struct Case {
        const char* what;
        // A function and not a guard, so the lock is taken when the case runs. Guards stored in
        // the table would all be held at once.
        std::function<CommRTGuard()> guard;
        const char* comm;
        uint32_t code;
    };
    // The plain forms search the listed channels only, so 999 fails there and succeeds in the
    // device form.
    const std::vector<Case> cases = {
        {"forward, shared address", [&] { return rt->LockCommByAddress(2); }, "COM-A", kRTLookupOk},
        {"reverse, shared address", [&] { return rt->LockCommByAddressReverse(2); }, "COM-B", kRTLookupOk},
        {"forward, 999", [&] { return rt->LockCommByAddress(999); }, nullptr, kRTNotFound},
        {"device form, 999", [&] { return rt->LockDeviceCommByAddress(999); }, kInternalCommChannel,
         kRTLookupOk},
        {"device form, own address", [&] { return rt->LockDeviceCommByAddressReverse(247); },
         kInternalCommChannel, kRTLookupOk},
        {"device form, unknown", [&] { return rt->LockDeviceCommByAddress(77); }, nullptr, kRTNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommRTGuard g = c.guard();
        EXPECT_EQ(g.status.code, c.code);
        // True for the failed lookups too: not found still holds the lock. Callers therefore have
        // to test comm before using it, not IsLocked.
        EXPECT_TRUE(g.IsLocked());
        if (c.comm) {
            ASSERT_NE(g.comm, nullptr);
            EXPECT_STREQ(g.comm->GetName(), c.comm);
        } else {
            EXPECT_EQ(g.comm, nullptr);
        }
    }
    CommRTGuard g = rt->LockCommByAddress(77);
    EXPECT_STREQ(g.status.text, "Dev address (77) not found");
}

TEST_F(RoutingTest, WhileResetEveryGuardAnswersBusyWithoutTakingTheLock) {
    rt->Reset();
    CommRTGuard g = rt->LockCommByName("COM-A");
    EXPECT_EQ(g.status.code, kRTBusy);
    EXPECT_STREQ(g.status.text, "busy reconfigering");
    // Unlike a lookup that finds nothing, a busy answer holds no lock.
    EXPECT_FALSE(g.IsLocked());
    float value = 0;
    EXPECT_EQ(rt->DevGetV(Cord(def.get(), "COM-A", 1, 1), &value).code, kRTBusy);
    ControllerStatus status;
    EXPECT_EQ(rt->CtrlGetStatus(&status).code, kRTBusy);
    RecInfo info;
    EXPECT_EQ(rt->GetRecInfo(&info).code, kRTDone) << "recording requests still work";
}

TEST_F(LocalControllerTest, WithoutAnInternalChannelItsLookupsFailPlainly) {
    // The false leaves out the internal channel. RoutingTest would already have built a controller
    // that has one, so this test uses the base fixture.
    Build({{"COM-A", {1}}}, false);
    StatusText status;
    EXPECT_EQ(rt->FindCommByName(kInternalCommChannel, &status), nullptr);
    EXPECT_EQ(status.code, kRTCommNotSynced);
    float value = 0;
    const StatusText byCord = rt->DevGetV(Cord(def.get(), kInternalCommChannel, 247, 1), &value);
    EXPECT_EQ(byCord.code, kRTCommNotSynced);
    EXPECT_NE(std::string(byCord.text).find("no internal device"), std::string::npos) << byCord.text;
    EXPECT_EQ(rt->CommScanIdent(Cord(def.get(), kInternalCommChannel), 1, nullptr).code, kRTCommNotSynced);
    CommRTGuard g = rt->LockDeviceCommByAddress(999);
    EXPECT_EQ(g.comm, nullptr);
    // By address the missing internal device is simply an address not found, while the lookups by
    // name above answer kRTCommNotSynced.
    EXPECT_EQ(g.status.code, kRTNotFound);
}

TEST_F(RoutingTest, ValueListsMarkMissingValuesAndBulkReadsRespectTheCallersBuffer) {
    // COM-A has no device 9. The list as a whole still succeeds, and only that entry is marked,
    // with -1e37, so callers must check the values one by one.
    std::vector<PointAddress> points = {Cord(def.get(), "COM-A", 1, 1), Cord(def.get(), "COM-A", 9, 1)};
    float values[2] = {};
    EXPECT_EQ(rt->DevGetVs(&points, values).code, kRTDone);
    EXPECT_EQ(values[0], FakeValue(1, 1));
    EXPECT_EQ(values[1], -1e37f);

    float bulk[3] = {7, 7, 7};
    // Goes in as the room in the buffer and comes back as the number of values written. Three
    // values do not fit into two, so nothing is read, the count becomes 0 and the 7s stay.
    int32_t count = 2;
    StatusText r = rt->DevGetBulkV(Cord(def.get(), "COM-A", 1), {1, 2, 3}, &count, bulk);
    EXPECT_EQ(r.code, kRTNotFound) << "three values asked for a buffer of two";
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bulk[0], 7.0f);
    count = 3;
    EXPECT_EQ(rt->DevGetBulkV(Cord(def.get(), "COM-A", 1), {1, 2, 3}, &count, bulk).code, kRTDone);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(bulk[2], FakeValue(1, 3));
    count = 3;
    r = rt->DevGetBulkV(Cord(def.get(), "NOPE", 1), {1, 2}, &count, bulk);
    EXPECT_EQ(r.code, kRTCommNotSynced);
    EXPECT_EQ(count, 0) << "no value was written";
    const float two[2] = {1, 2};
    // Three blocks but only two values: refused as a whole, not written in part.
    EXPECT_EQ(rt->DevSetBulkV(Cord(def.get(), "COM-A", 1), {1, 2, 3}, 2, two).code, kRTNotFound);
}

TEST_F(RoutingTest, DeviceDefinitionsReachTheirPortAndHistoryWorksWhileReset) {
    // The first device of COM-B, which is address 2, the same one the cords below name.
    DeviceDef* device = def->CommAt(def->IndexOfComm("COM-B"))->DeviceAt(0);
    EXPECT_EQ(rt->DevSyncDef(Cord(def.get(), "COM-B", 2), device).code, kRTDone);
    // The guard is a temporary and lasts to the end of this statement, so the port is read while
    // the guard still exists.
    EXPECT_EQ(static_cast<FakeCommRT*>(rt->LockCommByName("COM-B").comm)->syncDevs.load(), 1);
    PointAddress stale = Cord(def.get(), "COM-B", 2);
    // stamps[5] is checked as well, and a difference of one gives the same kRTNotInSync as a wrong
    // controller stamp.
    stale.stamps[5] += 1;
    EXPECT_EQ(rt->DevSyncDef(stale, device).code, kRTNotInSync);
    rt->Reset();
    Blob* blob = nullptr;
    EXPECT_EQ(rt->GetHistData(Cord(def.get(), "COM-B", 2), 20, 10, 60, nullptr, &blob).code, kRTBusy);
    EXPECT_EQ(blob, nullptr) << "a reversed window writes no blob";
    // The smallest reversed window, 21 to 20. The controller is reset here, yet the windows below
    // succeed in the same state, so kRTBusy comes from the order of the two times.
    EXPECT_EQ(rt->GetHistData(Cord(def.get(), "COM-B", 2), 21, 20, 60, nullptr, &blob).code, kRTBusy);
    // An end equal to the start, 10 to 10, is still accepted, and so is the largest possible end.
    for (const uint64_t to : {uint64_t{20}, uint64_t{10}, ~uint64_t{0}}) {
        ASSERT_EQ(rt->GetHistData(Cord(def.get(), "COM-B", 2), 10, to, 60, nullptr, &blob).code, kRTDone)
            << to;
        ASSERT_NE(blob, nullptr);
        EXPECT_EQ(blob->Size(), 0u);
        delete blob;
        // Cleared so that the next round's null check sees a new blob and not the deleted one.
        blob = nullptr;
    }
}

TEST_F(RoutingTest, StatusSumsTheStampsAndListsCycleTimesInternalDeviceFirst) {
    ControllerStatus status;
    ASSERT_EQ(rt->CtrlGetStatus(&status).code, kRTDone);
    // Rebuilds the sum from its parts: both controller stamps, then the id sum of the internal
    // device and of each channel. A change in any one part normally shows in the total.
    uint64_t sum = rt->ControllerIds().first + rt->ControllerIds().second;
    CommRTGuard internal = rt->LockCommByName(kInternalCommChannel);
    sum += internal.comm->GetIdSum();
    for (const char* name : {"COM-A", "COM-B"}) sum += rt->LockCommByName(name).comm->GetIdSum();
    EXPECT_EQ(status.stampSum, sum);
    EXPECT_EQ(status.flags, 0x60u);
    EXPECT_STREQ(status.version, "V626");
    // One entry each for the internal device, COM-A and COM-B.
    EXPECT_EQ(status.cycleTimes.size(), 3u);
    EXPECT_EQ(status.nvChanged, 1);
    EXPECT_EQ(status.lastNvSave, 0x1234u);
}

}  // namespace
}  // namespace rttest
