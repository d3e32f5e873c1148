#pragma once
// A local controller whose one serial port "COM1" talks to fieldsim on a pty, on the manual clock,
// with real pauses between requests and no history recorder; `port` is the port it made.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/runtime/CommPortFixture.h"
#include "tests/support/runtime/NullHistRecorder.h"
#include "tests/support/runtime/Watchdog.h"

namespace porttest {

class FieldSimPortTest : public ::testing::Test {
protected:
    FieldSimPortTest(uint32_t watchdogSeconds, std::string what)
        : watchdog(watchdogSeconds, std::move(what)) {}

    // Starts fieldsim with `options`, defines "COM1" on its line with a device of the usual blocks at
    // each of `defAddresses` and whatever `addDevices` inserts, and syncs the controller to it.
    void StartController(const fieldsim::SimOptions& options, const std::vector<int32_t>& defAddresses,
                         uint32_t replyTimeoutMs = kPeerReplyTimeoutMs,
                         const std::function<void(CommDef*)>& addDevices = nullptr) {
        std::string error;
        sim = fieldsim::StartPtyFieldSim(options, &error);
        ASSERT_TRUE(sim) << error;
        def = MakeControllerDef();
        CommDef* comm = AddSerialChannel(def.get(), "COM1", sim->SlavePath(), defAddresses, replyTimeoutMs);
        if (addDevices) addDevices(comm);
        def->CompareAndSetStamp(-1, 0x1111);
        rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
        ASSERT_EQ(maker.ports.size(), 1u);
        port = maker.ports[0];
    }

    rttest::Watchdog watchdog;
    WaitersClock clock;
    ScopedActiveClock useClock{clock};
    RealRequestPause pause;
    rttest::ScopedNullRecorder recorder;
    RecordingPortMaker maker{&clock};
    std::unique_ptr<fieldsim::FieldSim> sim;
    std::unique_ptr<ControllerDef> def;
    std::unique_ptr<ControllerRTLocalImpl> rt;
    CommRTDev* port = nullptr;
};

}  // namespace porttest
