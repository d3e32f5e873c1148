// Requests from several threads while the controller is reconfigured in a loop: every answer is one
// of the routing results, a value that comes back is the value of the block asked for, and nothing
// is used after it was dropped (the fake ports abort on that). Runs under ThreadSanitizer too.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "tests/support/runtime/LocalControllerFixture.h"
#include "tests/support/runtime/Watchdog.h"

namespace rttest {
namespace {

TEST(ControllerStress, RequestsFromSeveralThreadsWhileSyncDefRunsInALoop) {
    Watchdog watchdog(90, "ControllerStress");
    ScopedNullRecorder recorder;
    FakeCommRTMaker maker;
    // Two definitions of one controller: B drops COM-B, simulates COM-A and adds COM-C.
    auto a = MakeDef({{"COM-A", {1, 2}}, {"COM-B", {3}}});
    a->SetRecordingQuiet(1);
    auto b = MakeDef({{"COM-A", {1, 2}}, {"COM-C", {4}}});
    b->CompareAndSetStamp(-1, 0x2222);
    b->SetSimulated(1);
    ControllerRTLocalImpl rt(&maker);
    rt.SyncDef(a.get(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> served{0};
    std::atomic<int64_t> unexpected{0};
    std::atomic<int64_t> values{0};
    const std::set<uint32_t> expected = {kRTDone,          kRTBusy,           kRTNotInSync,
                                         kRTCommNotSynced, kRTDeviceNotFound, kRTNotFound};
    auto requester = [&](int32_t seed) {
        int64_t n = 0;
        while (!stop.load()) {
            ControllerDef* def = (n + seed) % 2 ? a.get() : b.get();
            const int32_t address = 1 + static_cast<int32_t>((n + seed) % 4);
            const char* comm = address <= 2 ? "COM-A" : address == 3 ? "COM-B" : "COM-C";
            float value = 0;
            const StatusText r = rt.DevGetV(Cord(def, comm, address, seed), &value);
            if (!expected.count(r.code)) ++unexpected;
            if (r.code == kRTDone) {
                ++values;
                if (value != FakeValue(address, seed)) ++unexpected;
            }
            uint8_t scanning = 0;
            if (!expected.count(rt.CommScanIdent(Cord(def, comm, address), address, nullptr).code))
                ++unexpected;
            if (!expected.count(rt.DevGetStatus(Cord(def, kInternalCommChannel, 247), &scanning).code))
                ++unexpected;
            ControllerStatus status;
            if (!expected.count(rt.CtrlGetStatus(&status).code)) ++unexpected;
            CommRTGuard g = rt.LockDeviceCommByAddressReverse(n % 2 ? 999 : address);
            if (g.comm) g.comm->HasDevice(address);
            ++n;
        }
        served += n;
    };
    std::vector<std::thread> threads;
    for (int32_t i = 0; i < 4; ++i) threads.emplace_back(requester, i);
    std::thread other([&] {
        while (!stop.load()) {
            CommDef* channel = a->CommAt(a->IndexOfComm("COM-B"));
            const uint32_t code = rt.CommSyncDef(Cord(a.get(), "COM-B"), channel, nullptr).code;
            if (code != kRTDone && code != kRTBusy) ++unexpected;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int32_t applied = 0;
    // A second of reconfigurations, or 400 of them on a slow machine.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (int32_t i = 0; i < 400 || std::chrono::steady_clock::now() < end; ++i) {
        const uint32_t code = rt.SyncDef(i % 2 ? b.get() : a.get(), nullptr).code;
        if (code == kRTDone) ++applied;
        if (code != kRTDone && code != kRTBusy) ++unexpected;  // busy while CommSyncDef runs
        if (i % 50 == 0) rt.SetPassword("", "");
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    other.join();
    ASSERT_EQ(rt.SyncDef(a.get(), nullptr).code, kRTDone);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(values.load(), 0) << "requests got through between reconfigurations";
    std::printf("%lld requests, %lld values, %d definitions applied\n", static_cast<long long>(served.load()),
                static_cast<long long>(values.load()), applied);
    EXPECT_GT(applied, 0);
    CommList names = rt.CommNames();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (CommList{{"COM-A", 0}, {"COM-B", 0}}));
    EXPECT_EQ(maker.book.Conflicts(), 0);
}

}  // namespace
}  // namespace rttest
