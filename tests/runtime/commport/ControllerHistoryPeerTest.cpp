// A local controller records the history of a fieldsim device through the process recorder: the
// recorder keeps an on-request device scanned while recording is on, the device's samples become
// records that GetHistData returns, and after Reset the history requests still answer.

#include <cstring>

#include "history/HistBlob.h"
#include "history/HistData.h"
#include "history/HistRecorderRTImpl.h"
#include "runtime/ControllerStatus.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/Watchdog.h"
#include "tools/tools_src/Blob.h"

namespace controller_history_peer_test {

using porttest::CountRequests;
using porttest::RunCycles;
using porttest::ScanSubCommands;

// Each value has an exact float representation, so the test can compare the recorded points with
// these numbers by plain equality.
constexpr float kValues[] = {1.5f, -2.25f, 300.0f};

// Each test gets one simulated device at address 5 behind one COM1 port, a clock it drives itself
// and its own recorder installed for the process. The members are built in declaration order, so
// the clock and the recorder are in place before SetUp creates the controller that relies on them.
class ControllerHistoryPeer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim = porttest::StartSimWithValues(5, kValues, &error);
        ASSERT_TRUE(sim) << error;
        def = porttest::MakeControllerDef();
        porttest::AddSerialChannel(def.get(), "COM1", sim->SlavePath(), {5}, porttest::kPeerReplyTimeoutMs,
                                   kScanOnRequest);
        rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
        // Exactly one port must have been made, otherwise ports[0] might not be the COM1 line
        // whose cycles the tests count.
        ASSERT_EQ(maker.ports.size(), 1u);
        port = maker.ports[0];
    }
    void TearDown() override {
        // The controller goes first, while the test's recorder is still installed and the
        // simulator, clock and definition are still alive. This also runs when an assertion ended
        // SetUp early, and rt may then be empty.
        rt.reset();
        SetProcessHistRecorder(previous);
    }

    // Counts from the last ClearTranscript, or from the start if there was none.
    int Scans() { return CountRequests(*sim, 5, ScanSubCommands()); }

    // The blob passes to the caller's keep even when its check fails, and result is set in either
    // case. A null return means that there was no blob or that it failed the check, so callers
    // look at result first.
    std::unique_ptr<HistData> History(std::unique_ptr<Blob>& keep, StatusText* result) {
        Blob* blob = nullptr;
        *result = rt->GetHistData(porttest::BlockCord(def.get(), "COM1", 5, -1), 0, clock.NowFileTime(), 1,
                                  nullptr, &blob);
        keep.reset(blob);
        if (!blob || !CheckHistDataBlob(blob)) return nullptr;
        return std::unique_ptr<HistData>(ReadHistDataBlob(blob));
    }

    rttest::Watchdog watchdog{120, "controller history against fieldsim"};
    WaitersClock clock;
    ScopedActiveClock useClock{clock};
    porttest::RealRequestPause pause;
    // The recorder's period runs only when the test steps it.
    HistRecorderRTImpl recorder{false};
    // Must stay below recorder, whose address the initializer takes.
    RefHolder<HistRecorderRT> previous = SetProcessHistRecorder(RefHolder<HistRecorderRT>::View(&recorder));
    porttest::RecordingPortMaker maker{&clock};
    std::unique_ptr<fieldsim::FieldSim> sim;
    std::unique_ptr<ControllerDef> def;
    std::unique_ptr<ControllerRTLocalImpl> rt;
    // Borrowed from maker's list and not deleted here; the tests leave it alone once Reset has
    // run.
    CommRTDev* port = nullptr;
};

TEST_F(ControllerHistoryPeer, RecordingScansTheDeviceAndItsRecordsComeBackAsAHistoryBlob) {
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_EQ(Scans(), 0) << "an on-request device nobody asks for is not scanned";

    ASSERT_EQ(rt->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    EXPECT_TRUE(recorder.IsRecording());
    ASSERT_TRUE(RunCycles(clock, port, 3));
    // Three cycles ran but two scans are enough, which leaves one cycle of slack for the request
    // to take effect.
    EXPECT_GE(Scans(), 2) << "the recorder keeps the device scanned";
    // Has to come after the scans and before the history is read, because nothing else steps this
    // recorder.
    recorder.PeriodStep();

    StatusText result;
    std::unique_ptr<Blob> blob;
    std::unique_ptr<HistData> history = History(blob, &result);
    ASSERT_EQ(result.code, kRTDone);
    ASSERT_TRUE(history);
    ASSERT_EQ(history->SegmentCount(), 1);
    ASSERT_GE(history->RecordCount(0), 1);
    ASSERT_EQ(history->GetPointNames()->Count(), 3);
    BlockHandle second;
    // Index 1 is the second block, to be matched with point name 1.
    def->CommAt(def->IndexOfComm("COM1"))->DeviceAt(0)->BlockAt(&second, 1);
    EXPECT_STREQ(history->GetPointNames()->Name(1), second->GetName()) << "points in block order";
    for (int32_t p = 0; p < 3; ++p) EXPECT_EQ(history->Value(0, 0, p).value, kValues[p]) << "point " << p;

    // Stopping withdraws the recorder's request: the device is left alone again.
    ASSERT_EQ(rt->StopRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    // This cycle lets scanning settle after the stop; clearing the transcript then drops the
    // earlier scans, so the next two cycles must add none.
    ASSERT_TRUE(RunCycles(clock, port, 1));
    sim->ClearTranscript();
    ASSERT_TRUE(RunCycles(clock, port, 2));
    EXPECT_EQ(Scans(), 0);
}

TEST_F(ControllerHistoryPeer, AfterResetRequestsAreBusyWhileTheHistoryRequestsStillAnswer) {
    ASSERT_EQ(rt->StartRecord(kNoStampChange, kNoStampChange).code, kRTDone);
    ASSERT_TRUE(RunCycles(clock, port, 2));
    ASSERT_EQ(rt->Reset().code, kRTDone);

    float value = 0;
    StatusText result = rt->DevGetV(porttest::BlockCord(def.get(), "COM1", 5, 0), &value);
    EXPECT_EQ(result.code, kRTBusy);
    EXPECT_STREQ(result.text, "busy reconfigering");
    ControllerStatus status;
    // A marker value: if the refused call filled in the status, 77 would most likely be
    // overwritten.
    status.recordRate = 77;
    result = rt->CtrlGetStatus(&status);
    EXPECT_EQ(result.code, kRTBusy);
    EXPECT_STREQ(result.text, "busy reconfigering");
    EXPECT_EQ(status.recordRate, 77u) << "the record is not touched";

    RecInfo info;
    EXPECT_EQ(rt->GetRecInfo(&info).code, kRTDone);
    EXPECT_EQ(info.recording, 1) << "Reset leaves recording alone";
    // The device run-times went with the ports, and their history with them: the empty blob.
    Blob* blob = nullptr;
    result = rt->GetHistData(porttest::BlockCord(def.get(), "COM1", 5, -1), 0, clock.NowFileTime(), 1,
                             nullptr, &blob);
    std::unique_ptr<Blob> keep(blob);
    EXPECT_EQ(result.code, kRTDone);
    ASSERT_NE(blob, nullptr);
    // Having no history is reported as success with a readable blob of zero segments, not as an
    // error or a null blob.
    EXPECT_EQ(std::unique_ptr<HistData>(ReadHistDataBlob(blob))->SegmentCount(), 0);
    EXPECT_TRUE(recorder.IsRecording());
}

}  // namespace controller_history_peer_test
