#pragma once
// A local controller over fake comm run-times, with definitions built through the model's API and a
// null history recorder installed.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "runtime/ControllerRTLocalImpl.h"
#include "runtime/ControllerStatus.h"
#include "tests/support/runtime/FakeCommRT.h"
#include "tests/support/runtime/NullHistRecorder.h"

namespace rttest {

struct ChannelSpec {
    std::string name;
    std::vector<int32_t> addresses;
    uint32_t portKind = kPortSerial;
};

// A channel with one I/O device per address.
inline CommDef* AddChannel(ControllerDef* def, const ChannelSpec& spec) {
    CommHandle comm(new CommDefImpl(spec.portKind, 1, spec.name.c_str()));
    for (int32_t address : spec.addresses)
        comm->InsertDevice(DeviceHandle(CreateDefaultIODevice(14, "IO", address, 1)), -1);
    def->AddComm(comm, -1);
    return comm.Get();
}

// A local controller "Ctl" with the internal channel (device 247) first, then the given channels.
inline std::unique_ptr<ControllerDef> MakeDef(const std::vector<ChannelSpec>& channels,
                                              bool internal = true) {
    std::unique_ptr<ControllerDef> def;
    if (internal) {
        def.reset(CreateDefaultController(kModeLocal, 1, "Ctl"));
    } else {
        def.reset(CreateDefaultController(kModeLocal, 1, "Ctl"));
        def->DeleteComm(def->IndexOfComm(kInternalCommChannel));
    }
    for (const ChannelSpec& spec : channels) AddChannel(def.get(), spec);
    def->CompareAndSetStamp(-1, 0x1111);
    return def;
}

// A cord as the model's current definition makes it: the controller's and the channel's stamps.
inline PointAddress Cord(ControllerDef* def, const char* comm, int32_t address = -1, int32_t block = -1) {
    PointAddress a;
    a.Clear();
    a.Init(def->GetName(), comm, address, nullptr);
    a.level = block >= 0 ? kLevelBlock : address >= 0 ? kLevelDevice : comm ? kLevelComm : kLevelController;
    a.blockNumber = block;
    const ControllerStamps stamps = def->GetStamps();
    a.stamps[4] = stamps.stampA;
    a.stamps[5] = stamps.stampB;
    if (comm) {
        if (CommDef* channel = def->CommAt(def->IndexOfComm(comm))) {
            a.stamps[2] = channel->GetStamps().portStamp;
            a.stamps[3] = channel->GetStamps().deviceListStamp;
        }
    }
    return a;
}

class LocalControllerTest : public ::testing::Test {
protected:
    void Build(const std::vector<ChannelSpec>& channels, bool internal = true) {
        def = MakeDef(channels, internal);
        rt = std::make_unique<ControllerRTLocalImpl>(&maker);
        ASSERT_EQ(rt->SyncDef(def.get(), nullptr).code, kRTDone);
    }

    ScopedNullRecorder recorder;
    FakeCommRTMaker maker;
    std::unique_ptr<ControllerDef> def;
    std::unique_ptr<ControllerRTLocalImpl> rt;
};

using CommList = std::vector<std::pair<std::string, int32_t>>;

}  // namespace rttest
