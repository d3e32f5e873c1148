// Recording operations of the local controller over the process recorder: stamp pairs, the flag that
// follows what the recorder did, and controllers that share the recorder.

#include "runtime/RecorderUsers.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/LocalControllerFixture.h"

namespace rttest {
namespace {

TEST_F(LocalControllerTest, RecordingFromTheDefinitionStartsTheRecorderWithTheControllersPeriod) {
    def = MakeDef({{"COM-A", {1}}});
    // Has to be set before SyncDef, which reads it and starts the recorder; no StartRecord call
    // follows. That is why this test does not use Build.
    def->SetRecordingQuiet(1);
    rt = std::make_unique<ControllerRTLocalImpl>(&maker);
    rt->SyncDef(def.get(), nullptr);
    EXPECT_TRUE(rt->IsRecording());
    EXPECT_TRUE(recorder->running);
    EXPECT_EQ(recorder->lastFlag.load(), 0u);
    RecInfo info;
    rt->GetRecInfo(&info);
    EXPECT_EQ(info.recording, 1);
    ControllerStatus status;
    rt->CtrlGetStatus(&status);
    // The routing tests expect 0x60 from a controller that does not record, so recording adds the
    // bit 0x80.
    EXPECT_EQ(status.flags, 0xE0u);
}

TEST_F(LocalControllerTest, TheRecordingFlagIsSetOnlyWhenTheRecorderReallyStarted) {
    // Set before the first SyncDef so that both ways of starting meet the refusal: the
    // definition's own start, and the explicit StartRecord below, which also reports it.
    recorder->refuseStart = true;
    def = MakeDef({{"COM-A", {1}}});
    def->SetRecordingQuiet(1);
    rt = std::make_unique<ControllerRTLocalImpl>(&maker);
    rt->SyncDef(def.get(), nullptr);
    EXPECT_FALSE(rt->IsRecording());
    const StatusText r = rt->StartRecord(kNoStampChange, kNoStampChange);
    EXPECT_EQ(r.code, kRTNotFound);
    EXPECT_STREQ(r.text, "StartRecord Err");
    EXPECT_FALSE(rt->IsRecording());
}

// The recorder stops on its own (it could not trim): the controller no longer reports recording, and
// a start starts the recorder again instead of answering success and changing nothing.
TEST_F(LocalControllerTest, TheRecordingFlagFollowsARecorderThatStoppedOnItsOwn) {
    Build({});
    ASSERT_EQ(rt->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    ASSERT_TRUE(rt->IsRecording());
    // Stops the recorder behind the controller's back. The controller gets no StopRecord call and
    // has to notice from the recorder's state.
    recorder->Stop();
    EXPECT_FALSE(rt->IsRecording());
    RecInfo info;
    rt->GetRecInfo(&info);
    EXPECT_EQ(info.recording, 0);
    ControllerStatus status;
    rt->CtrlGetStatus(&status);
    EXPECT_EQ(status.flags & kStatusFlagRecording, 0u);
    // The counter tells a real second start from a StartRecord that only answers success because
    // it believes it is still recording.
    const int32_t starts = recorder->starts.load();
    EXPECT_EQ(rt->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    EXPECT_EQ(recorder->starts.load(), starts + 1);
    EXPECT_TRUE(recorder->running);
    EXPECT_TRUE(rt->IsRecording());
}

TEST_F(LocalControllerTest, StartRecordBefore2019RefusesAndLeavesTheStamps) {
    Build({});
    ManualClock clock(131000000000000000ull);  // 2016
    // Installed after Build, so the controller was set up under the normal clock and only the
    // calls below see 2016.
    ScopedActiveClock active(clock);
    const uint64_t before = rt->ControllerIds().first;
    // Names the current first stamp correctly, so an accepted call would change it to 42. Only
    // then does the unchanged stamp prove that the refusal comes before the stamps are touched.
    const StatusText r = rt->StartRecord(before, 42);
    EXPECT_EQ(r.code, kRTNotFound);
    EXPECT_STREQ(r.text, "unable to set device clock, can not record history without valid time index.");
    EXPECT_EQ(rt->ControllerIds().first, before);
    EXPECT_FALSE(rt->IsRecording());
}

TEST_F(LocalControllerTest, StampPairsReplaceTheFirstStampOnlyWhenTheOldOneIsNamed) {
    Build({});
    const uint64_t first = rt->ControllerIds().first;
    struct Case {
        uint64_t oldStamp;
        uint64_t newStamp;
        uint64_t expected;
    };
    // All cases run on one controller, so the one that matches must stay last: after it the stamp
    // is 77 and the others would no longer find first. Zero is not a wildcard, and a stamp that is
    // off by one does not match.
    const std::vector<Case> cases = {
        {kNoStampChange, kNoStampChange, first}, {0, 5, first}, {first + 1, 5, first}, {first, 77, 77}};
    for (const Case& c : cases) {
        rt->SetRecordingRate(20, c.oldStamp, c.newStamp);
        EXPECT_EQ(rt->ControllerIds().first, c.expected);
        EXPECT_EQ(rt->RecordRate(), 20) << "the rate changes whatever the stamps do";
    }
}

TEST_F(LocalControllerTest, StoppingOrReconfiguringOneControllerKeepsTheOthersRecording) {
    Build({{"COM-A", {1}}});
    ASSERT_EQ(rt->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    auto otherDef = MakeDef({{"COM-B", {2}}});
    otherDef->SetName("Other");
    FakeCommRTMaker otherMaker;
    // Shares nothing with rt but the recorder of the process; it has its own definition and maker,
    // both declared earlier so that they outlive it.
    auto other = std::make_unique<ControllerRTLocalImpl>(&otherMaker);
    other->SyncDef(otherDef.get(), nullptr);
    ASSERT_EQ(other->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);

    // Applying a definition without recording ends this controller's use of the recorder, but must
    // not stop it while the other one is still a user.
    rt->SyncDef(def.get(), nullptr);  // its definition does not record
    EXPECT_TRUE(recorder->running) << "the other controller still records";
    rt->StopRecord(kNoStampChange, kNoStampChange);
    EXPECT_TRUE(recorder->running);
    EXPECT_TRUE(other->IsRecording());
    // No StopRecord comes first: destroying a recording controller has to give up its use by
    // itself, and the last one to go stops the recorder.
    other.reset();
    EXPECT_FALSE(recorder->running) << "the last user stopped it";
    EXPECT_EQ(RecorderUserCount(), 0);
}

TEST_F(LocalControllerTest, CloudHistoryNamesAreCutAndReported) {
    Build({});
    // Longer than both places that report it. The recording info holds 63 characters and the
    // status 127, so the controller must not shorten its own copy to the smaller of the two.
    const std::string longName(200, 'n');
    rt->SetCloudHistName("account", longName.c_str(), kNoStampChange, kNoStampChange);
    RecInfo info;
    rt->GetRecInfo(&info);
    EXPECT_STREQ(info.accountName, "account");
    EXPECT_EQ(std::string(info.historyName), longName.substr(0, 63));
    ControllerStatus status;
    rt->CtrlGetStatus(&status);
    EXPECT_EQ(std::string(status.cloudHistName), longName.substr(0, 127));
}

}  // namespace
}  // namespace rttest
