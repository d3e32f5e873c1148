// Physical comm ports on three pty lines hammered by requests while the controller's definition is
// re-synced in a loop, and recording switched on and off against the scanners and the recorder's
// thread: run under ThreadSanitizer and the watchdog.

#include <atomic>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "device_access/DeviceProtocol.h"
#include "history/HistRecorderRTImpl.h"
#include "image_builders/HwProg.h"
#include "runtime/DeviceFlashMgr.h"
#include "runtime/sim/DevSimRT.h"
#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/CrossPortBlock.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "tests/support/runtime/RecordingProgress.h"
#include "tests/support/runtime/WaitEndingClockMover.h"
#include "tests/support/runtime/Watchdog.h"
#include "transports/modbus/MBResult.h"

namespace {

std::unique_ptr<fieldsim::FieldSim> StartSim(const std::vector<uint8_t>& addresses) {
    fieldsim::SimOptions options;
    for (uint8_t address : addresses) options.devices.push_back(porttest::SimDevice(address));
    std::string error;
    auto sim = fieldsim::StartPtyFieldSim(options, &error);
    EXPECT_TRUE(sim) << error;
    return sim;
}

// A request to every device of every line until each has answered; the texts of the last failures.
std::string LinesThatStayFailing(ControllerRTLocalImpl& rt, ControllerDef* def,
                                 const std::vector<std::pair<const char*, int32_t>>& devices, int rounds) {
    std::string failing;
    for (const auto& [comm, address] : devices) {
        StatusText last;
        bool answered = false;
        for (int i = 0; i < rounds && !answered; ++i) {
            DevIdent ident;
            last = rt.CommScanIdent(rttest::Cord(def, comm), address, &ident);
            answered = last.code == kRTDone;
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!answered) failing += std::string(comm) + ":" + std::to_string(address) + " " + last.text + "\n";
    }
    return failing;
}

TEST(CommPortStress, RequestsAndScannersAgainstDefinitionsSyncedInALoop) {
    rttest::Watchdog watchdog(150, "comm ports under reconfiguration");
    WaitersClock clock;
    ScopedActiveClock useClock(clock);
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    auto line1 = StartSim({3, 5});
    auto line2 = StartSim({4, 6});
    auto line3 = StartSim({7, 8});
    ASSERT_TRUE(line1 && line2 && line3);

    // Two definitions of the same channels: devices come and go, and the lines' settings change.
    auto defA = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defA.get(), "COM1", line1->SlavePath(), {3, 5}, 100);
    porttest::AddSerialChannel(defA.get(), "COM2", line2->SlavePath(), {4});
    // COM3's devices bind an internal value: its scanner reads through the controller in every cycle.
    const porttest::DeviceDressing bind = [](DeviceDefImpl* d) { rttest::AddInternalRead(d, "Setpoint", 2); };
    porttest::AddSerialChannel(defA.get(), "COM3", line3->SlavePath(), {7, 8}, 120, kScanAlways, bind);
    defA->CompareAndSetStamp(-1, 0x1111);
    auto defB = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defB.get(), "COM1", line1->SlavePath(), {5, 9}, 150);
    porttest::AddSerialChannel(defB.get(), "COM2", line2->SlavePath(), {4, 6, 6});
    porttest::AddSerialChannel(defB.get(), "COM3", line3->SlavePath(), {8}, 180, kScanAlways, bind);
    defB->CompareAndSetStamp(-1, 0x2222);

    porttest::RecordingPortMaker maker(&clock);
    ControllerRTLocalImpl rt(&maker);
    ASSERT_EQ(rt.SyncDef(defA.get(), nullptr).code, kRTDone);

    std::atomic<bool> stop{false};
    // The clock moves to end the waits of the scanners, the requesters and the checks at the end alike:
    // a request may wait for a reply that never comes, or for the late answer one before it left due.
    porttest::WaitEndingClockMover mover(clock);
    std::vector<std::thread> requesters;
    for (int t = 0; t < 2; ++t) {
        requesters.emplace_back([&, t] {
            ControllerDef* def = t == 0 ? defA.get() : defB.get();
            const char* comms[] = {"COM1", "COM2", "COM3"};
            for (int i = 0; !stop; ++i) {
                float value = 0;
                const int32_t address = 3 + i % 6;
                const char* comm = comms[i % 3];
                rt.DevGetV(porttest::BlockCord(def, comm, address, 0), &value);
                rt.DevSetV(porttest::BlockCord(def, comm, address, 1), static_cast<float>(i));
                DevIdent ident;
                rt.CommScanIdent(rttest::Cord(def, comm), address, &ident);
                MBResult* reply = nullptr;
                const uint8_t pdu[] = {3, 0, 0, 0, 1};
                rt.CommMBTransaction(rttest::Cord(def, comm), address, pdu, 5, &reply, 1);
                delete reply;
            }
        });
    }
    for (int round = 0; round < 12; ++round) {
        rt.SyncDef(round % 2 ? defA.get() : defB.get(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    stop = true;
    for (std::thread& t : requesters) t.join();

    int64_t cycles = 0;
    for (CommRTDev* port : maker.ports) cycles += port->CompletedCycles();
    EXPECT_GT(cycles, 0);
    // Every line still carries requests once the loop is over (defA was synced last).
    EXPECT_EQ(LinesThatStayFailing(rt, defA.get(),
                                   {{"COM1", 3}, {"COM1", 5}, {"COM2", 4}, {"COM3", 7}, {"COM3", 8}}, 100),
              "");
    EXPECT_EQ(rt.Reset().code, kRTDone);
    mover.Stop();
}

TEST(CommPortStress, RecordingSwitchedAgainstScannersTheRecorderThreadAndReconfiguration) {
    rttest::Watchdog watchdog(150, "recording against scanners");
    WaitersClock clock;
    ScopedActiveClock useClock(clock);
    porttest::RealRequestPause pause;
    // The recorder's thread waits on the clock only for its beat: the one thread it starts.
    const std::set<long> before = porttest::ProcessThreads();
    HistRecorderRTImpl recorder;
    std::set<long> recorderThread = porttest::ProcessThreads();
    for (long thread : before) recorderThread.erase(thread);
    ASSERT_EQ(recorderThread.size(), 1u);
    RefHolder<HistRecorderRT> previous = SetProcessHistRecorder(RefHolder<HistRecorderRT>::View(&recorder));
    auto line = StartSim({3, 5});
    ASSERT_TRUE(line);
    // Devices scanned only on request: the recorder's wish is what keeps them scanned.
    auto defA = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defA.get(), "COM1", line->SlavePath(), {3, 5}, 250, kScanOnRequest);
    auto defB = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defB.get(), "COM1", line->SlavePath(), {5}, 250, kScanOnRequest);
    {
        porttest::RecordingPortMaker maker(&clock);
        ControllerRTLocalImpl rt(&maker);
        ASSERT_EQ(rt.SyncDef(defA.get(), nullptr).code, kRTDone);

        std::atomic<bool> stop{false};
        porttest::WaitEndingClockMover mover(clock,
                                             [&](long thread) { return recorderThread.count(thread) > 0; });
        std::thread switcher([&] {
            for (int i = 0; !stop; ++i) {
                rt.StartRecord(kNoStampChange, kNoStampChange);
                if (i % 3 == 0) rt.SetRecordingRate(10 + i % 5, kNoStampChange, kNoStampChange);
                Blob* blob = nullptr;
                rt.GetHistData(porttest::BlockCord(defB.get(), "COM1", 5, -1), 0, clock.NowFileTime(), 1,
                               nullptr, &blob);
                delete blob;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (i % 2) rt.StopRecord(kNoStampChange, kNoStampChange);
            }
        });
        for (int round = 0; round < 16; ++round) {
            rt.SyncDef(round % 2 ? defA.get() : defB.get(), nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        stop = true;
        switcher.join();
        mover.Stop();
        int64_t cycles = 0;
        for (CommRTDev* port : maker.ports) cycles += port->CompletedCycles();
        EXPECT_GT(cycles, 0);
        EXPECT_GT(porttest::CountRequests(*line, 5, porttest::ScanSubCommands()), 0)
            << "recording made it scan";
    }
    SetProcessHistRecorder(previous);
}

rttest::CrossPortCounts g_internal;

// The block of the internal device reaches the remote block its definition names.
PointAddress RemoteTarget(DeviceDef* device, int32_t index) {
    auto* def = static_cast<RVFncBlkDef*>(rttest::CrossPortBlk::BlockOf(device, index));
    PointAddress target;
    target.Clear();
    target.Init("Ctl", def->remote.comm, def->remote.device, def->remote.block);
    target.level = kLevelBlock;
    target.stamps[1] = -1;
    return target;
}

// The internal device's blocks read and write devices on two lines on every step while requests
// come in and the definition is re-synced: its step holds its own port lock, so each write must be
// handed to the line's scanner (the lock-order checker aborts otherwise) and must land.
TEST(CommPortStress, AnInternalProgramReadsAndWritesTwoLinesWhileRequestsAndReSyncsRun) {
    rttest::Watchdog watchdog(150, "internal device writing to serial lines");
    WaitersClock clock;
    ScopedActiveClock useClock(clock);
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    SimRemoteBlockMaker previous = SetSimRemoteBlockMaker([](DeviceDef* device, int32_t index, RTdata* data) {
        return SimBlockHandle(
            new rttest::CrossPortBlk(device, index, data, RemoteTarget(device, index), g_internal));
    });
    auto line1 = StartSim({3, 5});
    auto line2 = StartSim({4});
    ASSERT_TRUE(line1 && line2);
    auto makeDef = [&](const std::vector<int32_t>& line1Devices, uint64_t stamp) {
        std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
        porttest::AddSerialChannel(def.get(), "COM1", line1->SlavePath(), line1Devices, 150);
        porttest::AddSerialChannel(def.get(), "COM2", line2->SlavePath(), {4}, 150);
        DeviceDef* internal = porttest::InternalDevice(def.get());
        internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("L1", "COM1", 5, "B1")));
        internal->AddBlock(BlockHandle(porttest::RemoteBlock<RAVFncBlkDef>("L2", "COM2", 4, "B1")));
        def->CompareAndSetStamp(-1, static_cast<int64_t>(stamp));
        return def;
    };
    auto defA = makeDef({3, 5}, 0x1111);
    auto defB = makeDef({5}, 0x2222);

    porttest::RecordingPortMaker maker(&clock);
    maker.withInternal = true;
    ControllerRTLocalImpl rt(&maker);
    ASSERT_EQ(rt.SyncDef(defA.get(), nullptr).code, kRTDone);
    std::atomic<bool> stop{false};
    // The internal device's port waits on the clock only for its pause between steps.
    porttest::WaitEndingClockMover mover(clock,
                                         [&](long thread) { return maker.IsInternalPortThread(thread); });
    std::vector<std::thread> requesters;
    for (int t = 0; t < 2; ++t) {
        requesters.emplace_back([&, t] {
            ControllerDef* def = t == 0 ? defA.get() : defB.get();
            for (int i = 0; !stop; ++i) {
                float value = 0;
                const char* comm = i % 2 ? "COM1" : "COM2";
                const int32_t address = i % 2 ? 5 : 4;
                rt.DevGetV(porttest::BlockCord(def, comm, address, 1), &value);
                rt.DevSetV(porttest::BlockCord(def, comm, address, 0), static_cast<float>(i));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        rt.SyncDef(round % 2 ? defA.get() : defB.get(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    stop = true;
    for (std::thread& t : requesters) t.join();
    const uint8_t b1 = static_cast<uint8_t>(
        defA->CommAt(defA->IndexOfComm("COM1"))->DeviceByAddress(5)->IndexOfBlockByName("B1"));
    // Written by the internal device only: the requesters write block 0.
    EXPECT_TRUE(EventuallyTrue(
        [&] {
            return porttest::WrittenValue(*line1, 5, b1) > 1000.0f &&
                   porttest::WrittenValue(*line2, 4, b1) > 1000.0f;
        },
        20000))
        << "COM1 got " << porttest::WrittenValue(*line1, 5, b1) << ", COM2 got "
        << porttest::WrittenValue(*line2, 4, b1);
    EXPECT_GT(g_internal.reads.load(), 0);
    EXPECT_GT(g_internal.writes.load(), 0);
    EXPECT_EQ(rt.Reset().code, kRTDone);
    mover.Stop();
    SetSimRemoteBlockMaker(previous);
}

// Uploads, flashes and cancels from two threads while the scanner runs the jobs and the port is
// reconfigured: one job at a time, and every job that started ends exactly once for its monitor.
TEST(CommPortStress, JobsStartedAndCancelledFromTwoThreadsEachEndOnce) {
    rttest::Watchdog watchdog(150, "comm port jobs from two threads");
    WaitersClock clock;
    ScopedActiveClock useClock(clock);
    porttest::RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    const FlashErasePauseFn previousErasePause = SetFlashErasePause([](uint32_t) {});
    auto line = StartSim({3, 5});
    ASSERT_TRUE(line);
    auto defA = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defA.get(), "COM1", line->SlavePath(), {3, 5}, 100);
    defA->CompareAndSetStamp(-1, 0x1111);
    auto defB = porttest::MakeControllerDef();
    porttest::AddSerialChannel(defB.get(), "COM1", line->SlavePath(), {3, 5}, 150);
    defB->CompareAndSetStamp(-1, 0x2222);
    porttest::RecordingPortMaker maker(&clock);
    auto rt = std::make_unique<ControllerRTLocalImpl>(&maker);
    ASSERT_EQ(rt->SyncDef(defA.get(), nullptr).code, kRTDone);

    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    std::unique_ptr<HwProgBuf> program(CreateHwProgBuf(bytes.data(), static_cast<int32_t>(bytes.size())));
    const std::vector<uint8_t> firmware = porttest::FirmwareRecord(bytes);

    std::mutex startedLock;
    std::deque<rttest::RecordingProgress> monitors;  // kept until every job has ended
    std::vector<rttest::RecordingProgress*> started;
    std::vector<rttest::RecordingProgress*> refused;  // busy, reconfiguring or not in sync
    std::atomic<bool> stop{false};
    porttest::WaitEndingClockMover mover(clock);
    std::vector<std::thread> requesters;
    for (int t = 0; t < 2; ++t) {
        requesters.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                rttest::RecordingProgress* monitor;
                {
                    std::lock_guard<std::mutex> hold(startedLock);
                    monitor = &monitors.emplace_back();
                }
                const PointAddress cord = rttest::Cord(defA.get(), "COM1", t == 0 ? 3 : 5);
                const StatusText r = (i + t) % 2 ? rt->DevInitUpload(cord, monitor, program.get())
                                                 : rt->DevInitFlash(cord, monitor, firmware.data(),
                                                                    static_cast<int32_t>(firmware.size()));
                std::lock_guard<std::mutex> hold(startedLock);
                (r.code == kRTDone ? started : refused).push_back(monitor);
                if (i % 60 == 59) rt->CancelFlash(cord);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    for (int round = 0; round < 10; ++round) {
        rt->SyncDef(round % 2 ? defA.get() : defB.get(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    stop = true;
    for (std::thread& t : requesters) t.join();
    // The clock keeps running while the ports stop: a transaction's time-out runs on it.
    EXPECT_EQ(rt->Reset().code, kRTDone);
    rt.reset();
    mover.Stop();
    SetFlashErasePause(previousErasePause);

    ASSERT_FALSE(started.empty());
    for (rttest::RecordingProgress* monitor : started) {
        int ends = 0;
        for (const std::string& report : monitor->Reports()) ends += report.rfind("progress", 0) != 0;
        EXPECT_EQ(ends, 1);
    }
    for (rttest::RecordingProgress* monitor : refused) EXPECT_TRUE(monitor->Reports().empty());
}

}  // namespace
