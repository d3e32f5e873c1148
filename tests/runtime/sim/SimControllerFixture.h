#pragma once
// A local controller whose channels run on the simulation port, built through the model and run by
// the ordinary port maker, with a private program folder and the manual clock. Blocks of remote
// value types can be made to reach other ports through the controller, as remote value blocks do.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControlBlocks.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/LogicBlocks.h"
#include "project_model/ValueBlocks.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/sim/DefaultCommRTMaker.h"
#include "runtime/sim/DevSimRT.h"
#include "tests/runtime/sim/SimHome.h"
#include "tests/runtime/sim/SimTestDevice.h"
#include "tests/support/clock/ManualClock.h"
#include "tests/support/runtime/NullHistRecorder.h"

namespace simtest {

inline constexpr int32_t kInternalAddress = 247;

// A simulated device: a settable value "SP", a level detector "HI" (SP > 5) and, when asked, a
// block "R" of a remote value type.
inline DeviceDef* MakeSimDevice(int32_t address, bool remote = false) {
    auto* device = new DeviceDefImpl(1, "Dev", address, 0);
    device->AddBlock(BlockHandle(new AVFncBlkDef("SP")));
    auto* hi = new LVDFncBlkDef("HI");
    Wire(hi->input1, "SP");
    Constant(hi->input2, 5.0);
    device->AddBlock(BlockHandle(hi));
    if (remote) device->AddBlock(BlockHandle(CreateNewFncBlkDef(kBlockRAV, "R")));
    return device;
}

inline CommDef* AddSimChannel(ControllerDef* def, const char* name, const std::vector<int32_t>& addresses,
                              bool remote = false) {
    CommHandle comm(new CommDefImpl(kPortSimulation, 1, name));
    for (int32_t address : addresses) comm->InsertDevice(DeviceHandle(MakeSimDevice(address, remote)), -1);
    def->AddComm(comm, -1);
    return comm.Get();
}

// A point by names, valid whatever the stamps of the device it names.
inline PointAddress Point(const char* comm, int32_t address, const char* block) {
    PointAddress a;
    a.Clear();
    a.Init("Ctl", comm, address, block);
    a.level = block ? kLevelBlock : kLevelDevice;
    a.stamps[1] = -1;
    return a;
}

class SimControllerTest : public ::testing::Test {
protected:
    // "Ctl" with its internal channel and the simulated channel "Sim1" (device 3).
    std::unique_ptr<ControllerDef> MakeDef() {
        std::unique_ptr<ControllerDef> def(CreateDefaultController(kModeLocal, 1, "Ctl"));
        AddSimChannel(def.get(), "Sim1", {3});
        def->CompareAndSetStamp(-1, 0x1111);
        return def;
    }
    void Start(ControllerDef* def) {
        rt = std::make_unique<ControllerRTLocalImpl>(DefaultCommRTMaker());
        ASSERT_EQ(rt->SyncDef(def, nullptr).code, kRTDone);
    }
    float Value(const char* comm, int32_t address, const char* block) {
        float v = -1;
        const StatusText status = rt->DevGetV(Point(comm, address, block), &v);
        EXPECT_EQ(status.code, kRTDone) << status.text;
        return v;
    }
    // Moves simulated time until the condition holds (the ports step every 500 ms).
    template <typename Predicate>
    bool Eventually(Predicate done) {
        return AdvanceUntil(clock, done, 100, 3000);
    }

    ScopedSimHome home;
    ManualClock clock;
    ScopedActiveClock active{clock};
    rttest::ScopedNullRecorder recorder;
    std::unique_ptr<ControllerRTLocalImpl> rt;
};

}  // namespace simtest
