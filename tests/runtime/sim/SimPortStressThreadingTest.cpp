// Blocks of two simulated ports and of the internal device read and write each other's values through
// the controller on every step, requests come in from two threads, and the definition is re-synced
// in a loop. Nothing may deadlock (the watchdog), take locks out of order (the lock-rank checker
// aborts) or race (ThreadSanitizer), and writes handed from one port to another must land.

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/sim/CommRTSim.h"
#include "runtime/sim/SimBlock.h"
#include "tests/runtime/sim/SimControllerFixture.h"
#include "tests/support/runtime/CrossPortBlock.h"
#include "tests/support/runtime/Watchdog.h"

namespace simtest {
namespace {

rttest::CrossPortCounts g_cross;

TEST_F(SimControllerTest, BlocksReachingAcrossPortsWhileTheDefinitionIsReSyncedInALoop) {
    rttest::Watchdog watchdog(150, "SimPortStress");
    // Device 1 on SimA writes to device 2 on SimB, device 2 to the internal device... and the internal
    // device's block to device 1: a ring through all three.
    SimRemoteBlockMaker previous = SetSimRemoteBlockMaker([](DeviceDef* device, int32_t index, RTdata* data) {
        PointAddress target;
        switch (device->GetAddress()) {
            case 1:
                target = Point("SimB", 2, "SP");
                break;
            case 2:
                target = Point(kInternalCommChannel, kInternalAddress, "SP");
                break;
            default:
                target = Point("SimA", 1, "SP");
                break;
        }
        return SimBlockHandle(new rttest::CrossPortBlk(device, index, data, target, g_cross));
    });
    std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
    CommDef* internal = def->CommAt(def->IndexOfComm(kInternalCommChannel));
    internal->DeviceAt(0)->AddBlock(BlockHandle(new AVFncBlkDef("SP")));
    internal->DeviceAt(0)->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockRAV, "R")));
    AddSimChannel(def.get(), "SimA", {1}, true);
    AddSimChannel(def.get(), "SimB", {2}, true);
    def->CompareAndSetStamp(-1, 0x1111);
    Start(def.get());

    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) {
            if (clock.Waited()) clock.Advance(50);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::atomic<int64_t> served{0};
    auto requester = [&](int32_t seed) {
        const PointAddress points[] = {Point("SimA", 1, "SP"), Point("SimB", 2, "HI"),
                                       Point(kInternalCommChannel, kInternalAddress, "SP")};
        for (int64_t n = seed; !stop.load(); ++n) {
            float v = 0;
            const PointAddress& p = points[n % 3];
            if (n % 4 == 0)
                rt->DevSetV(p, static_cast<float>(n));
            else
                rt->DevGetV(p, &v);
            ++served;
        }
    };
    std::thread r1(requester, 0), r2(requester, 1);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int32_t rounds = 0;
    while (std::chrono::steady_clock::now() < until || rounds < 10) {
        EXPECT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
        ++rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int64_t readsDuringLoop = g_cross.reads.load();
    stop = true;
    r1.join();
    r2.join();
    ticker.join();

    EXPECT_GT(served.load(), 0);
    EXPECT_GT(readsDuringLoop, 0) << "no block read across ports during " << rounds << " re-syncs";
    // The ring still turns once the loop is over: each device's value comes from its neighbour's block.
    EXPECT_TRUE(Eventually([&] {
        return Value("SimB", 2, "SP") > 1000.0f && Value("SimA", 1, "SP") > 1000.0f &&
               Value(kInternalCommChannel, kInternalAddress, "SP") > 1000.0f;
    }));
    EXPECT_GT(g_cross.writes.load(), 0);
    rt.reset();
    SetSimRemoteBlockMaker(previous);
}

TEST_F(SimControllerTest, AnotherPortsStepReadsPublishedValuesAndHandsItsWritesOver) {
    rttest::Watchdog watchdog(120, "SimPortCrossReads");
    auto def = MakeDef();
    PointAddress cord = Point("Sim1", -1, nullptr);
    cord.level = kLevelComm;
    CommRTSim port(def->CommAt(def->IndexOfComm("Sim1")), nullptr, cord, 1.0);
    SimPortCore other("Other", true);

    std::atomic<bool> stop{false};
    std::atomic<bool> endTicker{false};
    std::thread ticker([&] {
        while (!endTicker.load()) {
            if (clock.Waited()) clock.Advance(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // A request thread writes through the port's lock while "another port's step" reads without it.
    std::thread writer([&] {
        for (int n = 0; !stop.load(); ++n) {
            StatusText status;
            port.SetV(&status, Point("Sim1", 3, "SP"), static_cast<float>(n % 10));
        }
    });
    int64_t reads = 0;
    std::thread reader([&] {
        SimPortHold hold(&other);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            StatusText status;
            float v = 0;
            uint64_t t = 0;
            port.GetV(&status, Point("Sim1", 3, "HI"), &v, &t);
            if (status.code == kRTDone) ++reads;
        }
        stop = true;
    });
    reader.join();
    writer.join();
    EXPECT_GT(reads, 0);

    // A write from another port's step waits for the port's own thread.
    std::thread handing([&] {
        SimPortHold hold(&other);
        StatusText status;
        port.SetV(&status, Point("Sim1", 3, "SP"), 42.0f);
        EXPECT_EQ(status.code, kRTDone);
        port.SetV(&status, Point("Sim1", 8, "SP"), 1.0f);
        EXPECT_EQ(status.code, kRTDeviceNotFound) << "a write for a device the port lacks is refused at once";
    });
    handing.join();
    EXPECT_TRUE(EventuallyTrue([&] {
        StatusText status;
        float v = 0;
        uint64_t t = 0;
        port.GetV(&status, Point("Sim1", 3, "SP"), &v, &t);
        return v == 42.0f;
    }));
    EXPECT_EQ(port.PendingWrites(), 0u);
    endTicker = true;
    ticker.join();
}

}  // namespace
}  // namespace simtest
