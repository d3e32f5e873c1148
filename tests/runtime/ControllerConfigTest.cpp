// The local controller's configuration: comm run-times made, kept, dropped and re-kinded by SyncDef
// and CommSyncDef, stops before drops, passwords and the recording period.

#include <future>
#include <thread>

#include "tests/support/diag/RecordingMsgMgr.h"
#include "tests/support/runtime/LocalControllerFixture.h"
#include "tests/support/runtime/RecordingProgress.h"

namespace rttest {
namespace {

// The maker logs each run-time as name/kind, where 0 is physical, 1 internal and 2 simulated. The
// internal channel is not in the list given to MakeDef, yet its device is made; it is missing from
// CommNames because it is held apart from the ports.
TEST_F(LocalControllerTest, SyncDefMakesOneRunTimePerChannelByKindAndTheInternalDeviceApart) {
    def = MakeDef({{"COM-A", {1, 2}}, {"SIM", {3}, kPortSimulation}});
    rt = std::make_unique<ControllerRTLocalImpl>(&maker);
    RecordingProgress progress;
    EXPECT_EQ(rt->SyncDef(def.get(), &progress).code, kRTDone);
    EXPECT_EQ(rt->CommNames(), (CommList{{"COM-A", kCommPhysical}, {"SIM", kCommSimulated}}));
    EXPECT_TRUE(rt->HasInternalDevice());
    // The order matters as well: ports in channel order, then the internal device. The resync test
    // below relies on the internal device being last.
    EXPECT_EQ(maker.Made(), (std::vector<std::string>{"COM-A/0", "SIM/2", "InternalComm/1"}));
    EXPECT_EQ(progress.Reports(), (std::vector<std::string>{"progress 1/1", "done"}));
    EXPECT_EQ(rt->OwnAddress(), 247) << "the first device of the first channel";
    EXPECT_EQ(rt->ControllerIds().first, 0x1111u);
    EXPECT_FALSE(rt->IsReconfiguring());
    EXPECT_EQ(rt->GetConnState(), 1);
}

TEST_F(LocalControllerTest, ApplyingTheSameDefinitionKeepsEveryPortAndRebuildsOnlyTheInternalDevice) {
    Build({{"COM-A", {1}}, {"COM-B", {2}}});
    EXPECT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    // The log covers both rounds. The first three entries come from Build, and the second SyncDef
    // adds just one more InternalComm.
    EXPECT_EQ(maker.Made(),
              (std::vector<std::string>{"COM-A/0", "COM-B/0", "InternalComm/1", "InternalComm/1"}));
    EXPECT_EQ(maker.book.Conflicts(), 0);
}

// Each case changes the definition after a first SyncDef and names the ports that must run then and
// the run-times made by the second SyncDef.
struct ResyncCase {
    const char* what;
    // Edits the definition in place between the two SyncDef calls.
    std::function<void(ControllerDef*)> change;
    CommList after;
    // Leaves out the internal device, which the test strips from the log before comparing.
    std::vector<std::string> madeAgain;
    // Names in the port book, such as port:Ctl.COM-A, that must no longer be open after the second
    // SyncDef.
    std::vector<std::string> closedPorts;
};

// Ports are matched by name and kind. A rename therefore acts as a removal and an addition: COM-B
// is closed and COM-Z is made. Simulating the controller makes both ports again under their old
// names, because their kind goes from 0 to 2. A channel that bears the internal channel's name
// does not become a port.
TEST_F(LocalControllerTest, SyncDefFollowsAddedRemovedRenamedAndRekindedChannels) {
    const std::vector<ResyncCase> cases = {
        {"added",
         [](ControllerDef* d) {
             AddChannel(d, {"COM-C", {5}});
         },
         {{"COM-A", 0}, {"COM-B", 0}, {"COM-C", 0}},
         {"COM-C/0"},
         {}},
        {"removed",
         [](ControllerDef* d) { d->DeleteComm(d->IndexOfComm("COM-A")); },
         {{"COM-B", 0}},
         {},
         {"port:Ctl.COM-A"}},
        {"renamed",
         [](ControllerDef* d) { d->CommAt(d->IndexOfComm("COM-B"))->SetName("COM-Z"); },
         {{"COM-A", 0}, {"COM-Z", 0}},
         {"COM-Z/0"},
         {"port:Ctl.COM-B"}},
        {"simulated",
         [](ControllerDef* d) { d->SetSimulated(1); },
         {{"COM-A", 2}, {"COM-B", 2}},
         {"COM-A/2", "COM-B/2"},
         {}},
        {"internal channel named like a port",
         [](ControllerDef* d) {
             AddChannel(d, {kInternalCommChannel, {9}});
         },
         {{"COM-A", 0}, {"COM-B", 0}},
         {},
         {}},
    };
    for (const ResyncCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A maker for each case, so that its log and port book start empty.
        FakeCommRTMaker fresh;
        def = MakeDef({{"COM-A", {1}}, {"COM-B", {2}}});
        rt = std::make_unique<ControllerRTLocalImpl>(&fresh);
        rt->SyncDef(def.get(), nullptr);
        // Marks where the second round begins. In the "added" case the first round logs COM-A,
        // COM-B and InternalComm, so first is 3; the second adds COM-C and InternalComm. Erasing 3
        // entries and popping the last leaves COM-C/0.
        const size_t first = fresh.Made().size();
        c.change(def.get());
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
        EXPECT_EQ(rt->CommNames(), c.after);
        std::vector<std::string> made = fresh.Made();
        made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(first));
        made.pop_back();  // the internal device, rebuilt every time
        EXPECT_EQ(made, c.madeAgain);
        for (const std::string& port : c.closedPorts) EXPECT_FALSE(fresh.book.IsOpen(port)) << port;
        EXPECT_EQ(fresh.book.Conflicts(), 0) << "a re-kinded port is closed before its successor opens";
        // The controller holds a pointer to fresh, which ends with this pass of the loop, so the
        // controller has to go first.
        rt.reset();
    }
}

TEST_F(LocalControllerTest, APortIsAskedToStopAtMostThreeTimesBeforeItIsDropped) {
    RecordingMsgMgr messages;
    FakeCommRT* stubborn = nullptr;
    // Must be set before Build, since Build is what makes the ports. It also keeps a pointer to
    // COM-A's run-time for use further down.
    maker.onMake = [&](FakeCommRT* comm) {
        if (std::string(comm->GetName()) == "COM-A") {
            stubborn = comm;
            // Five refusals are more than the controller will sit through, so the limit ends the
            // attempts and not a port that gives in.
            comm->stopRefusals = 5;
            comm->onStop = [] {};
        }
    };
    Build({{"COM-A", {1}}, {"COM-B", {2}}});
    ASSERT_NE(stubborn, nullptr);
    std::atomic<int32_t> calls{0};
    // Installed only after Build, so the counter sees just the stops made by the SyncDef that
    // drops the port.
    stubborn->onStop = [&] { ++calls; };
    def->DeleteComm(def->IndexOfComm("COM-A"));
    rt->SyncDef(def.get(), nullptr);
    // Three requests go with two error messages, so the messages are not a count of the attempts.
    // The port is dropped although it still refuses.
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(messages.Count("Comm(COM-A) !StopScanning();", kMsgError), 2);
    EXPECT_EQ(rt->CommNames(), (CommList{{"COM-B", 0}}));
}

TEST_F(LocalControllerTest, ADefinitionWithoutTheInternalChannelDropsTheOldInternalDevice) {
    Build({{"COM-A", {1}}});
    ASSERT_TRUE(rt->HasInternalDevice());
    // MakeDef puts the internal channel in by itself, so it has to be deleted to get a definition
    // without one.
    def->DeleteComm(def->IndexOfComm(kInternalCommChannel));
    rt->SyncDef(def.get(), nullptr);
    EXPECT_FALSE(rt->HasInternalDevice());
    // With the internal channel gone, the own address is that of COM-A's first device, 1.
    EXPECT_EQ(rt->OwnAddress(), 1);
    ControllerStatus status;
    EXPECT_EQ(rt->CtrlGetStatus(&status).code, kRTDone);
    EXPECT_EQ(status.cycleTimes.size(), 1u) << "one port, no internal device";
    EXPECT_EQ(status.nvChanged, 0) << "nothing to ask without the internal device";
    EXPECT_EQ(rt->CalcRecordPeriod(), 1);
}

// CommSyncDef also takes a channel the controller has not seen yet and makes its port. Unlike
// SyncDef it leaves the internal device alone unless the internal channel is the one passed.
TEST_F(LocalControllerTest, CommSyncDefRebuildsOneChannelAndLeavesTheInternalDeviceRunning) {
    Build({{"COM-A", {1}}});
    // This changes only the definition; the running controller learns of the channel through the
    // CommSyncDef call below.
    CommDef* added = AddChannel(def.get(), {"COM-N", {4}});
    EXPECT_EQ(rt->CommSyncDef(Cord(def.get(), "COM-N"), added, nullptr).code, kRTDone);
    EXPECT_EQ(rt->CommNames(), (CommList{{"COM-A", 0}, {"COM-N", 0}}));
    EXPECT_EQ(maker.Made().back(), "COM-N/0") << "the internal device was not rebuilt";

    CommDef* internal = def->CommAt(def->IndexOfComm(kInternalCommChannel));
    EXPECT_EQ(rt->CommSyncDef(Cord(def.get(), kInternalCommChannel), internal, nullptr).code, kRTDone);
    EXPECT_EQ(maker.Made().back(), "InternalComm/1");
    EXPECT_EQ(rt->CommNames().size(), 2u) << "InternalComm never joins the port list";
}

// Holds one SyncDef in mid-flight: dropping COM-A calls onStop, which reports through inStop and
// then blocks on release. Meanwhile the main thread tries both kinds of configuration.
TEST_F(LocalControllerTest, AConfigurationRefusesWhileAnotherRunsAndAfterAResetOnlySyncDefWorks) {
    std::promise<void> inStop;
    std::promise<void> release;
    // The handler is stored as a copyable function object, so it needs a shared_future; a plain
    // future can only be moved.
    std::shared_future<void> released = release.get_future().share();
    maker.onMake = [&](FakeCommRT* comm) {
        if (std::string(comm->GetName()) == "COM-A")
            comm->onStop = [&, released] {
                // A promise can be set only once and a second call throws, so this test must stop
                // COM-A a single time.
                inStop.set_value();
                released.wait();
            };
    };
    Build({{"COM-A", {1}}});
    def->DeleteComm(def->IndexOfComm("COM-A"));
    std::thread first([&] { rt->SyncDef(def.get(), nullptr); });
    // Without this wait the main thread's SyncDef could run before the other thread's and be
    // accepted.
    inStop.get_future().wait();
    const StatusText again = rt->SyncDef(def.get(), nullptr);
    // COM-A has been deleted, so the internal channel is the only one left and has index 0.
    CommDef* internal = def->CommAt(0);
    const StatusText comm = rt->CommSyncDef(Cord(def.get(), kInternalCommChannel), internal, nullptr);
    // Both answers were obtained while the first SyncDef was still held, so a call that waited its
    // turn instead of refusing would hang before this line.
    release.set_value();
    first.join();
    EXPECT_EQ(again.code, kRTBusy);
    EXPECT_STREQ(again.text, "busy reconfigering");
    EXPECT_EQ(comm.code, kRTBusy);

    EXPECT_EQ(rt->Reset().code, kRTDone);
    // After a Reset one channel cannot be configured on its own, even with no other configuration
    // running. A full SyncDef has to come first, and it ends the busy state.
    EXPECT_EQ(rt->CommSyncDef(Cord(def.get(), kInternalCommChannel), internal, nullptr).code, kRTBusy);
    EXPECT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    EXPECT_FALSE(rt->IsReconfiguring());
}

struct PasswordStep {
    const char* op;  // "set" or "check"
    // The password to test for "check", the current password for "set".
    const char* a;
    // The new password for "set"; "check" does not use it.
    const char* b;
    uint32_t code;
};

// The steps share one controller and depend on their order. While no password is stored, any old
// one is accepted, and a blank new one such as " , " stores none. Once "Secret" is set, case
// matters: "secret" fails both the check and the change, and the refused change leaves "Secret" in
// force. Setting null clears it, so a blank check passes again.
TEST_F(LocalControllerTest, PasswordsFollowTheStoredOneAndBlankMeansNone) {
    Build({});
    const std::vector<PasswordStep> steps = {
        {"check", "", nullptr, kRTDone},           {"check", "anything", nullptr, kRTDone},
        {"set", "wrong", " , ", kRTDone},          {"check", "", nullptr, kRTDone},
        {"set", "whatever", "Secret", kRTDone},    {"check", "", nullptr, kRTBadPassword},
        {"check", " \t", nullptr, kRTBadPassword}, {"check", "secret", nullptr, kRTBadPassword},
        {"check", "Secret", nullptr, kRTDone},     {"set", "secret", "other", kRTBadPassword},
        {"check", "Secret", nullptr, kRTDone},     {"set", "Secret", nullptr, kRTDone},
        {"check", "", nullptr, kRTDone},
    };
    for (const PasswordStep& s : steps) {
        SCOPED_TRACE(std::string(s.op) + " " + s.a);
        const StatusText r =
            std::string(s.op) == "set" ? rt->SetPassword(s.a, s.b) : rt->ValidatePassword(s.a);
        EXPECT_EQ(r.code, s.code);
        if (r.code == kRTBadPassword) {
            EXPECT_STREQ(r.text, std::string(s.op) == "set" ? "Invalid password for this Kirrel"
                                                            : "Invalid password for this Network Controller");
        }
    }
}

struct PeriodCase {
    int32_t rate;
    // The size each port reports per device; five devices of 10,000 make the sum of 50,000 in the
    // first case.
    int32_t recordSize;
    std::vector<int32_t> devicesPerChannel;
    int32_t period;
};

// Both the sum and the largest record count: 50,000 spread over five devices gives 1, but in a
// single device it gives 2. With the sum at 100,000, going from rate 10 to 60 raises the period
// from 2 to 12. Rate 0 and an empty definition still give 1.
TEST_F(LocalControllerTest, TheRecordingPeriodGrowsWithTheRecordSizesAndTheRate) {
    const std::vector<PeriodCase> cases = {
        {10, 10000, {5}, 1},      // sum 50,000, largest 10,000
        {10, 20000, {5}, 2},      // sum 100,000
        {10, 50000, {1}, 2},      // one device of 50,000: the largest decides
        {60, 20000, {3, 2}, 12},  // sum 100,000 over two channels at rate 60
        {0, 50000, {4}, 1},       // rate 0
        {10, 0, {}, 1},           // nothing recorded
    };
    for (const PeriodCase& c : cases) {
        // Packs both inputs into one readable number: rate 10 and size 20,000 show as 10020000.
        SCOPED_TRACE(c.rate * 1000000 + c.recordSize);
        FakeCommRTMaker sized;
        sized.onMake = [&](FakeCommRT* comm) {
            // The internal device reports 0, so only the listed devices add to the sum.
            comm->recordSize = comm->GetCommKind() == kCommInternal ? 0 : c.recordSize;
        };
        std::vector<ChannelSpec> channels;
        int32_t address = 1;
        for (int32_t n : c.devicesPerChannel) {
            // Addresses run on across the channels and each channel is named after its first one,
            // which keeps the names distinct: {3, 2} gives C1 with 1 to 3 and C4 with 4 and 5.
            ChannelSpec spec{"C" + std::to_string(address), {}};
            for (int32_t i = 0; i < n; ++i) spec.addresses.push_back(address++);
            channels.push_back(spec);
        }
        def = MakeDef(channels);
        ControllerRTLocalImpl local(&sized);
        local.SyncDef(def.get(), nullptr);
        local.SetRecordingRate(c.rate, kNoStampChange, kNoStampChange);
        EXPECT_EQ(local.CalcRecordPeriod(), c.period);
    }
}

}  // namespace
}  // namespace rttest
