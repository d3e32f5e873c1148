// The remote read and write blocks against a controller data interface whose answers each test sets,
// stepped over the manual clock.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/RemoteBlocks.h"
#include "runtime/sim/SimRemoteReadBlock.h"
#include "runtime/sim/SimRemoteTarget.h"
#include "runtime/sim/SimRemoteWriteBlock.h"
#include "tests/runtime/sim/FakeRTdata.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/diag/RecordingMsgMgr.h"

namespace {

// Builds remote read and write blocks on a small test device, lets them talk to a fake data
// interface, and checks what they ask of it and what value they show. A test first fills in
// definitions, then builds, since building is where targets are bound and Modbus subscriptions
// made. After that it sets the fake's answer or a source value, moves the manual clock and steps
// the device. Results are read from the device's value slots, the fake's lists of requests and the
// recorded messages. Clock advances count in milliseconds, wall-clock steps in seconds.
constexpr uint64_t kSecond = 1000;

// Fills in the address part of a remote definition. The comm is set to COM1 and the block to T1
// whatever the kind, so a caller that needs another name has to copy it in after this call.
void Target(RemoteInput& remote, uint32_t kind, int32_t device, uint32_t reg, uint32_t function = 0) {
    remote.sourceKind = kind;
    remote.device = device;
    remote.mbRegister = reg;
    remote.function = function;
    std::strcpy(remote.comm, "COM1");
    std::strcpy(remote.block, "T1");
}

// A WAV block on `device` writing source "V" (10) to the internal comm: enable 1, the deadband given,
// interval 10 s.
WRVFncBlkDef* AddWriteBlock(SimTestDevice& device, uint32_t kind, double deadband) {
    device.AddSource("V", 10.0f);
    auto* def = device.Add(new WAVFncBlkDef("W"));
    Target(def->remote, kind, 7, 40);
    // Replaces the COM1 that Target has just written, so the order of these two lines matters.
    std::strcpy(def->remote.comm, "InternalComm");
    Wire(def->input1, "V");
    Constant(def->input2, 1.0);
    Constant(def->input3, deadband);
    Constant(def->input4, 10.0);
    return def;
}

class RemoteRead : public ::testing::Test {
protected:
    // An analog read block on the internal comm (addressed by name), maximum age 10 s, default 99.
    RVFncBlkDef* AddRead(uint32_t kind = 0, int32_t type = 14) {
        // The casts give both arms of the conditional one common type. Any type other than 14
        // makes a digital read block.
        RVFncBlkDef* def = type == 14 ? static_cast<RVFncBlkDef*>(new RAVFncBlkDef("R"))
                                      : static_cast<RVFncBlkDef*>(new RDVFncBlkDef("R"));
        Target(def->remote, kind, 7, 40);
        // The odd letter case is deliberate: a later test checks that the name is still taken as
        // the internal comm and passed on as written. Other kinds keep COM1.
        if (kind == 0) std::strcpy(def->remote.comm, "internalCOMM");
        // Input 2 is the default value. Input 1, the maximum age, is left as the definition
        // constructs it, and the 10 s the stale tests count on come from there.
        Constant(def->input2, 99.0);
        return dev.Add(def);
    }
    // The interface has to be set before the device is built, because blocks with a Modbus target
    // subscribe through it during the build.
    void Build() {
        dev.rt = &rt;
        dev.Build();
    }
    // A remote value that arrives now.
    void Arrive(float value, uint32_t raw = 0) {
        // The value is stamped with the clock's present time, and a block takes a value with an
        // unchanged time for the old one. Tests therefore advance the clock between two arrivals.
        rt.read.status = StatusText(0, "%s", "Success");
        rt.read.value = value;
        rt.read.raw = raw;
        rt.read.time = dev.clock.NowFileTime();
    }
    OVRVBlkImpl* Block() { return dynamic_cast<OVRVBlkImpl*>(dev.Block("R")); }

    RecordingMsgMgr messages;
    FakeRTdata rt;  // outlives the blocks, which unsubscribe from it
    SimTestDevice dev;
};

// Function 0 lets the block choose by its type: 3 for the analog block, 2 for the digital one. A
// function that is given, 4 or 1 here, is kept. The label goes on showing the configured number,
// so it reads 0 where 3 or 2 was subscribed.
TEST_F(RemoteRead, ModbusTargetsSubscribeWithAReadFunctionAndUnsubscribeOnDestruction) {
    struct Case {
        int32_t type;
        uint32_t function;
        int32_t subscribed;
    } cases[] = {{14, 0, 3}, {15, 0, 2}, {14, 4, 4}, {15, 1, 1}};
    for (const Case& c : cases) {
        // Declared before the device, so it is destroyed after the blocks that unsubscribe from
        // it.
        FakeRTdata data;
        SimTestDevice device;
        auto* def = device.Add(c.type == 14 ? static_cast<RVFncBlkDef*>(new RAVFncBlkDef("R"))
                                            : static_cast<RVFncBlkDef*>(new RDVFncBlkDef("R")));
        Target(def->remote, 1, 7, 40, c.function);
        def->remote.netFlag = 1;
        def->valueFormat.formatIndex = 2;
        device.rt = &data;
        device.Build();
        ASSERT_EQ(data.scanSubscriptions.size(), 1u) << c.type << "/" << c.function;
        const auto& [id, key] = data.scanSubscriptions[0];
        EXPECT_EQ(key.function, c.subscribed);
        EXPECT_EQ(key.device, 7);
        EXPECT_EQ(key.mbRegister, 40);
        EXPECT_EQ(key.formatCode, 2);
        EXPECT_EQ(key.registerFlag, 1);
        EXPECT_STREQ(key.comm, "COM1");
        EXPECT_STREQ(dynamic_cast<OVRVBlkImpl*>(device.Block("R"))->Label(),
                     ("MB-NetParam(COM1,Dev(7),MBFnuc(" + std::to_string(c.function) + ") Reg(40))").c_str());
        // Destroying the blocks is what triggers the unsubscription, which has to carry the id
        // handed out for this subscription.
        device.blocks.clear();
        ASSERT_EQ(data.scanUnsubscribed.size(), 1u);
        EXPECT_EQ(data.scanUnsubscribed[0], id);
    }
}

// Four targets that cannot be read: device address 0, register 0, and functions 6 and 16, which
// are write functions. The refusal happens during the build and leaves a note holding both the
// reason and the block's label.
TEST_F(RemoteRead, ModbusTargetsThatCannotBeReadAreRefusedWithAReasonAndDoNothing) {
    struct Case {
        int32_t device;
        uint32_t reg;
        uint32_t function;
        const char* reason;
    } cases[] = {{0, 40, 3, "broadcast address"},
                 {7, 0, 3, "registers count from 1"},
                 {7, 40, 6, "does not read"},
                 {7, 40, 16, "does not read"}};
    for (const Case& c : cases) {
        FakeRTdata data;
        SimTestDevice device;
        Target(device.Add(new RAVFncBlkDef("R"))->remote, 1, c.device, c.reg, c.function);
        device.rt = &data;
        device.Build();
        EXPECT_TRUE(data.scanSubscriptions.empty()) << c.reason;
        EXPECT_NE(device.notes[0].find(c.reason), std::string::npos) << device.notes[0];
        EXPECT_NE(device.notes[0].find("MB-NetParam(COM1"), std::string::npos) << device.notes[0];
        EXPECT_FALSE(dynamic_cast<OVRVBlkImpl*>(device.Block("R"))->Resolved());
        // The marker value shows whether the slot is touched. Sixty seconds is well past the
        // maximum age, so a bound block would have gone to its default by now.
        device.values[0] = 3.0f;
        device.StepAfter(60 * kSecond);
        EXPECT_EQ(device.values[0], 3.0f) << "an unbound block leaves its slot alone";
        device.blocks.clear();
        EXPECT_TRUE(data.scanUnsubscribed.empty());
    }
}

// The format index sets the decimal places of the raw register: 1234 shows as 123.4 with index 1,
// as 1.234 with index 6 and unchanged with index 0.
TEST_F(RemoteRead, RegisterValuesAreScaledAndTheFirstValueAfterConstructionOnlyEndsTheLocalState) {
    for (auto [format, shown] : {std::pair{1, 123.4f}, {6, 1.234f}, {0, 1234.0f}}) {
        FakeRTdata data;
        SimTestDevice device;
        auto* def = device.Add(new RAVFncBlkDef("R"));
        Target(def->remote, 1, 7, 40);
        def->valueFormat.formatIndex = format;
        device.rt = &data;
        device.Build();
        data.read.raw = 1234;
        // The clock has not moved since the build, so one tick is added to make this value newer
        // than the block's construction.
        data.read.time = device.clock.NowFileTime() + 1;
        device.StepAfter(kSecond);
        EXPECT_EQ(device.values[0], kSimNoValue) << "the first value is not shown";
        // Stamped one second after construction and so newer than the first value. The local state
        // is over by now, and this value is shown.
        data.read.time = device.clock.NowFileTime();
        EXPECT_TRUE(device.StepAfter(kSecond)) << "a settable block reports its new value";
        EXPECT_FLOAT_EQ(device.values[0], shown) << "format " << format;
        EXPECT_FALSE(device.StepAfter(kSecond)) << "the same value time changes nothing";
    }
}

TEST_F(RemoteRead, ALocalSetHoldsUntilANewerRemoteValueArrives) {
    AddRead();
    Build();
    ASSERT_STREQ(Block()->Label(), "OV-NetParam(internalCOMM,Dev(7),T1)");
    // Building a block on the internal comm reads nothing; the first read comes with the first
    // step.
    ASSERT_EQ(rt.reads.size(), 0u);
    dev.clock.Advance(kSecond);
    Arrive(1.0f);
    dev.Step();  // ends the state of construction
    ASSERT_EQ(rt.reads.size(), 1u);
    EXPECT_EQ(rt.reads[0].level, kLevelBlock);
    EXPECT_STREQ(rt.reads[0].commName, "internalCOMM") << "any letter case is the internal comm";
    EXPECT_STREQ(rt.reads[0].blockName, "T1");
    // The block is addressed by its name, so its number stays at -1.
    EXPECT_EQ(rt.reads[0].blockNumber, -1);
    dev.clock.Advance(kSecond);
    Arrive(2.0f);
    dev.Step();
    EXPECT_EQ(dev.Value("R"), 2.0f);

    dev.clock.Advance(kSecond);
    // One tick before the set, yet almost a second after the last value shown. The block can
    // reject it only by comparing with the time of the set, not with that of the previous value.
    const uint64_t beforeSet = dev.clock.NowFileTime() - 1;
    Block()->SetValue(5.0f);
    EXPECT_EQ(messages.Count("rvSETV 5.000000", kMsgInfo), 1);
    Block()->SetValue(6.0f);
    EXPECT_EQ(Block()->GetValue(), 5.0f) << "a second set before a newer value changes nothing";
    rt.read.value = 3.0f;
    rt.read.time = beforeSet;
    dev.StepAfter(kSecond);
    EXPECT_EQ(Block()->GetValue(), 5.0f) << "a value stamped before the set is ignored";
    // Stamped a second after the set, so it ends the local state, but 4.0 itself is not shown. The
    // next arrival, 4.5, is the first to replace the 5.0.
    Arrive(4.0f);
    dev.StepAfter(0);
    EXPECT_EQ(Block()->GetValue(), 5.0f) << "the newer value only ends the local state";
    dev.clock.Advance(kSecond);
    Arrive(4.5f);
    dev.Step();
    EXPECT_EQ(Block()->GetValue(), 4.5f);
}

// A value is stale once its age exceeds the maximum: at 10 s nothing happens, at 11 s the default
// 99 is shown. Before any value has arrived, the age counts from construction.
TEST_F(RemoteRead, AStaleValueFallsBackToTheDefaultAndIsReportedOncePerStalePeriod) {
    AddRead();
    Build();
    const std::string stale = "OV-NetParam(internalCOMM,Dev(7),T1) Set to default Age:11 MaxAge:10";
    dev.StepAfter(10 * kSecond);
    EXPECT_EQ(messages.Count(stale), 0);
    dev.StepAfter(kSecond);
    EXPECT_EQ(dev.Value("R"), 99.0f);
    EXPECT_EQ(messages.Count(stale, kMsgWarningReport), 1);
    // Overwrites the slot to tell a default written again from one merely left standing. The
    // message count must stay at 1 meanwhile.
    dev.values[0] = 0.0f;
    dev.Step();
    EXPECT_EQ(dev.Value("R"), 99.0f) << "the default is written at every stale step";
    EXPECT_EQ(messages.Count(stale), 1);

    Arrive(1.0f);
    dev.StepAfter(kSecond);  // ends the local state
    dev.clock.Advance(kSecond);
    Arrive(2.0f);
    dev.Step();
    EXPECT_EQ(dev.Value("R"), 2.0f);
    // Exactly 11 s, because the expected message text contains the age.
    dev.StepAfter(11 * kSecond);
    EXPECT_EQ(dev.Value("R"), 99.0f);
    EXPECT_EQ(messages.Count(stale), 2) << "a new stale period is reported again";
}

// Ages count on the steady clock: a wall clock set forward makes no fresh value stale, one set back
// neither keeps a value fresh for longer nor holds a local set past the next remote value.
TEST_F(RemoteRead, AWallClockStepNeitherAgesNorRejuvenatesAValue) {
    AddRead();
    Build();
    dev.clock.Advance(kSecond);
    Arrive(0.5f);
    dev.Step();  // ends the state of construction
    dev.clock.Advance(kSecond);
    Arrive(1.0f);
    dev.Step();
    ASSERT_EQ(dev.Value("R"), 1.0f);

    // Ten hours forward. By wall-clock stamps the value would be far past its 10 s limit, while on
    // the steady clock it is 1 s old at the next step.
    dev.clock.StepWallClock(10 * 3600);
    dev.StepAfter(kSecond);
    EXPECT_EQ(dev.Value("R"), 1.0f) << "a value read a second ago is not ten hours old";

    // Twelve hours back, which leaves the wall clock two hours behind where it started. The value
    // is 10 s old after the next step and 11 s after the one that follows.
    dev.clock.StepWallClock(-12 * 3600);
    dev.StepAfter(9 * kSecond);
    EXPECT_EQ(dev.Value("R"), 1.0f) << "10 s old: not stale yet";
    dev.StepAfter(kSecond);
    EXPECT_EQ(dev.Value("R"), 99.0f) << "no new value for 11 s is stale, however the wall clock moved";

    // This stamp lies about two hours before that of the last value shown, yet the value has to
    // count as new.
    Arrive(1.5f);
    dev.StepAfter(kSecond);  // ends the state the default left
    dev.clock.Advance(kSecond);
    Arrive(2.0f);
    dev.Step();
    ASSERT_EQ(dev.Value("R"), 2.0f);
    Block()->SetValue(5.0f);
    // Puts the next stamps two hours before the local set. If stamps alone decided, 3.0 and 3.5
    // would be ignored as older than the set and 5.0 would stay.
    dev.clock.StepWallClock(-2 * 3600);
    dev.clock.Advance(kSecond);
    Arrive(3.0f);
    dev.Step();
    dev.clock.Advance(kSecond);
    Arrive(3.5f);
    dev.Step();
    EXPECT_EQ(Block()->GetValue(), 3.5f) << "a value read after the set ends the local state";
}

TEST_F(RemoteRead, AMaximumAgeWithoutAValueNeverGoesStale) {
    auto* def = AddRead();
    // No source has this name, so the maximum age has no value. The block then has no limit: even
    // after 100000 s it shows the missing mark and not its default.
    Wire(def->input1, "MISSING");
    Build();
    dev.StepAfter(100000 * kSecond);
    EXPECT_EQ(dev.Value("R"), kSimNoValue);
}

TEST_F(RemoteRead, RepeatedFailuresAreReportedAtTheFirstAndThenEveryEleventh) {
    AddRead(1);
    Build();
    Arrive(1.0f);
    dev.StepAfter(kSecond);
    rt.read.status = FakeRTdata::Failure("no answer");
    // Twelve is the smallest count that reaches the second report: failures 1 and 12 are reported,
    // 2 to 11 are not. The steps add up to 1.2 s, so the value does not go stale meanwhile.
    for (int i = 0; i < 12; ++i) dev.StepAfter(100);
    int reports = 0;
    for (const MsgRecord& r : messages.Records())
        if (std::strstr(r.text, "MB-NetParam(COM1,Dev(7),MBFnuc(0) Reg(40)) no answer  age:")) ++reports;
    EXPECT_EQ(reports, 2);
}

TEST_F(RemoteRead, AValueNotReadYetKeepsTheBlockOnItsDefaultRatherThanAFreshZero) {
    AddRead(1);
    Build();
    // A failed status comes with whatever number the reply holds, and that number must not be
    // shown. The age keeps counting from construction, so the default appears at 11 s.
    rt.read.status = StatusText(101008, "%s", "has no value yet");
    dev.StepAfter(5 * kSecond);
    EXPECT_EQ(dev.Value("R"), kSimNoValue) << "nothing is shown";
    dev.StepAfter(6 * kSecond);
    EXPECT_EQ(dev.Value("R"), 99.0f) << "the default after the maximum age";
}

TEST(RemoteTarget, ASiblingBlockIsBoundByItsPointAddressAndAMissingOneLeavesTheBlockUnbound) {
    CommHandle comm(new CommDefImpl(kPortSerial, 1, "COM1"));
    auto* host = new DeviceDefImpl(1, "Host", 3, 0);
    auto* target = new DeviceDefImpl(1, "Target", 7, 0);
    target->AddBlock(BlockHandle(new AVFncBlkDef("T1")));
    // The comm takes ownership of both devices here. The raw pointers remain usable for as long as
    // it lives.
    comm->InsertDevice(DeviceHandle(host), -1);
    comm->InsertDevice(DeviceHandle(target), -1);

    RemoteInput remote;
    Target(remote, 0, 7, 0);
    PointAddress bound;
    ASSERT_TRUE(BindRemotePoint(host, remote, &bound));
    EXPECT_EQ(bound.level, kLevelBlock);
    EXPECT_EQ(bound.deviceAddress, 7);
    // Binding turns the name into the block's index in its device, unlike a target on the internal
    // comm, which keeps the name and -1.
    EXPECT_EQ(bound.blockNumber, target->IndexOfBlockByName("T1"));
    EXPECT_STREQ(bound.commName, "COM1");

    std::strcpy(remote.block, "NOPE");
    EXPECT_FALSE(BindRemotePoint(host, remote, &bound));
    remote.device = 8;
    std::strcpy(remote.block, "T1");
    EXPECT_FALSE(BindRemotePoint(host, remote, &bound));
}

TEST(RemoteTarget, TimesInTheirUnitsBecomeWholeSeconds) {
    struct Case {
        float value;
        uint32_t unit;
        int32_t seconds;
    } cases[] = {{10, 1, 600}, {100000, 0, 200000000}, {2, 0, 7200},         {4e6f, 1, 200000000},
                 {9.9f, 2, 9}, {-3.7f, 2, -3},         {5e9f, 2, 2147483647}};
    for (const Case& c : cases)
        EXPECT_EQ(RemoteSecondsInUnit(c.value, c.unit), c.seconds) << c.value << " " << c.unit;
}

class RemoteWrite : public ::testing::Test {
protected:
    WRVFncBlkDef* AddWrite(uint32_t kind = 0) { return AddWriteBlock(dev, kind, 0.5); }
    void Build() {
        dev.rt = &rt;
        dev.Build();
    }
    OVWRVblkImpl* Block() { return dynamic_cast<OVWRVblkImpl*>(dev.Block("W")); }

    RecordingMsgMgr messages;
    FakeRTdata rt;  // outlives the blocks, which unsubscribe from it
    SimTestDevice dev;
};

TEST_F(RemoteWrite, WritesAtOnceThenOnlyPastTheDeadbandAndTheInterval) {
    AddWrite();
    Build();
    EXPECT_STREQ(Block()->Label(), "OV-WRV InternalComm.(7).(-1)");
    EXPECT_EQ(dev.Value("W"), kSimNoValue);
    dev.Step();
    ASSERT_EQ(rt.written, (std::vector<float>{10.0f})) << "the first step writes whatever the interval";
    EXPECT_STREQ(rt.writtenTo[0].blockName, "T1");
    EXPECT_EQ(dev.Value("W"), 10.0f);

    dev.Set("V", 10.4f);
    // The interval of 10 s is long over, so the deadband alone holds this write back: 10.4 differs
    // from the written 10 by less than 0.5.
    dev.StepAfter(20 * kSecond);
    EXPECT_EQ(rt.written.size(), 1u) << "inside the deadband";
    // A change of exactly the deadband, 0.5, is enough. No time needs to pass, as the interval has
    // already run out.
    dev.Set("V", 10.5f);
    dev.StepAfter(0);
    ASSERT_EQ(rt.written.size(), 2u);
    EXPECT_EQ(rt.written[1], 10.5f);

    dev.Set("V", 20.0f);
    // Now the deadband is passed and the interval decides: 3 s and 6 s make 9 s since the last
    // write, and the following second completes the 10.
    dev.StepAfter(3 * kSecond);
    dev.StepAfter(6 * kSecond);
    EXPECT_EQ(rt.written.size(), 2u) << "the interval is not over";
    dev.StepAfter(kSecond);
    EXPECT_EQ(rt.written.size(), 3u);
    EXPECT_EQ(dev.Value("W"), 20.0f);
}

// The wall clock set back an hour after a write: the interval runs on the steady count, so the next
// write comes after the interval as always, not an hour later.
TEST_F(RemoteWrite, AWallClockSetBackDoesNotHoldTheNextWrite) {
    AddWrite();
    Build();
    dev.Step();
    ASSERT_EQ(rt.written.size(), 1u);
    // Measured by the wall clock, the last write would now lie an hour in the future.
    dev.clock.StepWallClock(-3600);
    dev.Set("V", 20.0f);
    dev.StepAfter(9 * kSecond);
    EXPECT_EQ(rt.written.size(), 1u) << "the interval is not over";
    dev.StepAfter(kSecond);
    EXPECT_EQ(rt.written.size(), 2u) << "the interval is over on the steady count";
}

TEST_F(RemoteWrite, DisablingShowsTheMissingMarkAndEnablingWritesAtOnce) {
    auto* def = AddWrite();
    dev.AddSource("EN", 1.0f);
    // Replaces the constant enable that AddWriteBlock put in, so that the test can switch it.
    Wire(def->input2, "EN");
    Build();
    dev.Step();
    ASSERT_EQ(rt.written.size(), 1u);
    dev.Set("EN", 0.0f);
    dev.StepAfter(kSecond);
    EXPECT_EQ(dev.Value("W"), kSimNoValue);
    EXPECT_EQ(rt.written.size(), 1u);
    dev.Set("EN", 1.0f);
    dev.StepAfter(kSecond);
    EXPECT_EQ(rt.written.size(), 2u) << "enabled again: written at once, inside the interval and deadband";
}

// Four requests are expected for either kind: 10 at the first step, 12 after 20 s, 14 which fails,
// and 14 again one second later. The fake records a request even when it answers with a failure.
TEST_F(RemoteWrite, AFailedWriteIsMadeAgainAtTheNextStep) {
    for (uint32_t kind : {0u, 1u}) {
        FakeRTdata data;
        // A recorder for each pass, so that the single warning expected is counted for one kind at
        // a time.
        RecordingMsgMgr log;
        SimTestDevice device;
        AddWriteBlock(device, kind, 0.5);
        device.rt = &data;
        device.Build();
        device.Step();
        device.Set("V", 12.0f);
        device.StepAfter(20 * kSecond);
        data.writeStatus = FakeRTdata::Failure("line busy");
        device.Set("V", 14.0f);
        device.StepAfter(20 * kSecond);
        EXPECT_EQ(device.Value("W"), kSimNoValue) << kind;
        EXPECT_EQ(log.Count(std::string(kind == 0 ? "OV-WRV InternalComm.(7).(-1)"
                                                  : "MB-WRV InternalComm.(7).(40)") +
                                " line busy",
                            kMsgWarningReport),
                  1)
            << kind;
        data.writeStatus = StatusText(0, "%s", "Success");
        device.StepAfter(kSecond);
        const size_t requests = kind == 0 ? data.written.size() : data.rawWritten.size();
        EXPECT_EQ(requests, 4u) << "kind " << kind
                                << ": the failed value is asked for again inside the interval";
    }
}

// With a deadband of 0 an unchanged value still counts as changed enough for kind 0. Four steps of
// 10 s thus give four writes, while a Modbus target gets its value once and no repeats.
TEST_F(RemoteWrite, KindZeroRepeatsAnUnchangedValueEachIntervalAndModbusOnlyOnce) {
    for (uint32_t kind : {0u, 1u}) {
        FakeRTdata data;
        SimTestDevice device;
        AddWriteBlock(device, kind, 0.0);
        device.rt = &data;
        device.Build();
        data.state.done = 1;
        for (int i = 0; i < 4; ++i) {
            data.state.time = device.clock.NowFileTime();
            device.StepAfter(10 * kSecond);
        }
        const size_t requests = kind == 0 ? data.written.size() : data.rawWritten.size();
        EXPECT_EQ(requests, kind == 0 ? 4u : 1u) << kind;
    }
}

// For a Modbus target a step only hands over a request. The block shows the missing mark until the
// state it queries says done, and then stops querying. Format index 2 scales by 100, so 12.34 goes
// out as 1234.
TEST_F(RemoteWrite, AModbusTargetShowsItsValueOnlyOnceTheManagerReportsTheWriteDone) {
    auto* def = AddWrite(1);
    def->valueFormat.formatIndex = 2;
    Build();
    dev.Set("V", 12.34f);
    ASSERT_EQ(rt.writeSubscriptions.size(), 1u);
    const auto& [id, key] = rt.writeSubscriptions[0];
    EXPECT_EQ(key.function, 6);
    EXPECT_EQ(key.device, 7);
    EXPECT_EQ(key.mbRegister, 40);
    EXPECT_EQ(key.allowBroadcast, 0);
    dev.Step();
    ASSERT_EQ(rt.rawWritten, (std::vector<int32_t>{1234}));
    EXPECT_EQ(dev.Value("W"), kSimNoValue) << "not done yet";
    dev.StepAfter(kSecond);
    EXPECT_EQ(dev.Value("W"), kSimNoValue);
    rt.state.done = 1;
    rt.state.time = dev.clock.NowFileTime();
    dev.StepAfter(kSecond);
    EXPECT_FLOAT_EQ(dev.Value("W"), 12.34f);
    const int queries = rt.stateQueries;
    dev.StepAfter(kSecond);
    EXPECT_EQ(rt.stateQueries, queries) << "a write reported done is not asked about again";

    // Scaled by 100 this is 40000, more than a signed 16-bit register holds, so the largest value,
    // 32767, is sent.
    dev.Set("V", 400.0f);
    dev.StepAfter(10 * kSecond);
    EXPECT_EQ(rt.rawWritten.back(), 32767) << "saturated";
    dev.blocks.clear();
    EXPECT_EQ(rt.writeUnsubscribed, (std::vector<uint32_t>{id}));
}

// The digital type 37 writes with function 5 and the analog type 36 with function 6. Device
// address 0 and register 0 are refused during the build: nothing is subscribed and a note is left.
TEST_F(RemoteWrite, DigitalBlocksWriteCoilsAndUnservableTargetsAreRefused) {
    struct Case {
        int32_t type;
        int32_t device;
        uint32_t reg;
        int32_t function;  // 0: refused
    } cases[] = {{37, 7, 40, 5}, {36, 7, 40, 6}, {36, 0, 40, 0}, {37, 7, 0, 0}};
    for (const Case& c : cases) {
        FakeRTdata data;
        SimTestDevice device;
        auto* def = device.Add(c.type == 36 ? static_cast<WRVFncBlkDef*>(new WAVFncBlkDef("W"))
                                            : static_cast<WRVFncBlkDef*>(new WDVFncBlkDef("W")));
        Target(def->remote, 1, c.device, c.reg);
        // A value and an enable are given so that a step has something to write; for a refused
        // target the empty request list then comes from the refusal.
        Constant(def->input1, 1.0);
        Constant(def->input2, 1.0);
        device.rt = &data;
        device.Build();
        if (c.function == 0) {
            EXPECT_TRUE(data.writeSubscriptions.empty());
            EXPECT_NE(device.notes[0].find("is not connected"), std::string::npos) << device.notes[0];
            device.Step();
            EXPECT_TRUE(data.rawWritten.empty());
            continue;
        }
        ASSERT_EQ(data.writeSubscriptions.size(), 1u);
        EXPECT_EQ(data.writeSubscriptions[0].second.function, c.function);
    }
}

}  // namespace
