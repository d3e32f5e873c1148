// The controller's internal device writing to and reading from field devices on two serial lines: its
// step holds its own port lock, so each write is handed to the line's scanner instead of waiting for
// the line (the lock-order checker aborts on the other way).

#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "tests/support/runtime/Watchdog.h"

namespace {

constexpr int32_t kInternalAddress = 247;

float InternalValue(ControllerRTLocalImpl& rt, ControllerDef* def, const char* block) {
    PointAddress cord = porttest::BlockCord(def, kInternalCommChannel, kInternalAddress, -1);
    FormatText(cord.blockName, sizeof cord.blockName, "%s", block);
    cord.level = kLevelBlock;
    float value = std::numeric_limits<float>::quiet_NaN();
    rt.DevGetV(cord, &value);
    return value;
}

TEST(InternalProgramPeer, WritesToDevicesOnTwoLinesReachThemAndTheirValuesAreReadBack) {
    rttest::Watchdog watchdog(120, "internal device writing to serial lines");
    // The clock runs at twice real time: the lines' replies still beat their time-outs.
    ManualClock clock;
    ScopedActiveClock useClock(clock);
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    std::string error;
    auto line1 = porttest::StartSimWithValues(5, {1.5f, 0.0f, 0.0f}, &error);
    ASSERT_TRUE(line1) << error;
    auto line2 = porttest::StartSimWithValues(6, {-4.0f, 0.0f, 0.0f}, &error);
    ASSERT_TRUE(line2) << error;

    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    porttest::AddSerialChannel(def.get(), "COM1", line1->SlavePath(), {5});
    porttest::AddSerialChannel(def.get(), "COM2", line2->SlavePath(), {6});
    DeviceDef* internal = porttest::InternalDevice(def.get());
    internal->AddBlock(BlockHandle(porttest::WriteBlock("W1", "COM1", 5, "B1", 19.25)));
    internal->AddBlock(BlockHandle(porttest::WriteBlock("W2", "COM2", 6, "B1", -7.5)));
    internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("R1", "COM1", 5, "B0")));
    internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("R2", "COM2", 6, "B0")));
    def->CompareAndSetStamp(-1, 0x1111);

    porttest::RecordingPortMaker maker;
    maker.withInternal = true;
    ControllerRTLocalImpl rt(&maker);
    ASSERT_EQ(rt.SyncDef(def.get(), nullptr).code, kRTDone);
    const auto b1 = static_cast<uint8_t>(
        def->CommAt(def->IndexOfComm("COM1"))->DeviceByAddress(5)->IndexOfBlockByName("B1"));

    EXPECT_TRUE(AdvanceUntil(
        clock,
        [&] {
            return porttest::WrittenValue(*line1, 5, b1) == 19.25f &&
                   porttest::WrittenValue(*line2, 6, b1) == -7.5f;
        },
        20, 2000, 10))
        << "COM1 got " << porttest::WrittenValue(*line1, 5, b1) << ", COM2 got "
        << porttest::WrittenValue(*line2, 6, b1) << " W1 " << InternalValue(rt, def.get(), "W1");
    EXPECT_TRUE(AdvanceUntil(
        clock,
        [&] {
            return InternalValue(rt, def.get(), "R1") == 1.5f && InternalValue(rt, def.get(), "R2") == -4.0f;
        },
        20, 2000, 10))
        << "R1 " << InternalValue(rt, def.get(), "R1") << ", R2 " << InternalValue(rt, def.get(), "R2");
    for (CommRTDev* port : maker.ports) EXPECT_EQ(port->PendingWrites(), 0u);
    EXPECT_EQ(rt.Reset().code, kRTDone);
}

}  // namespace
