// Modbus and device replies into the run-time's decoders: the scan and write managers' reply checks
// and a device run-time's identification, image scan and auto/manual scan.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "device_access/DeviceProtocol.h"
#include "fuzz/FuzzReach.h"
#include "fuzz/SliceNet.h"
#include "project_model/DeviceDef.h"
#include "runtime/DevRT.h"
#include "runtime/MBScanMgr.h"
#include "runtime/MBWriteMgr.h"

namespace {

class NullParent : public DevRTParent {
public:
    void AddScanRequests(uint32_t, const RemoteDeviceMap*) override {}
    void RemoveScanRequests(uint32_t, const RemoteDeviceMap*) override {}
    void AddMBScans(uint32_t, const MBScanKeySet*) override {}
    void RemoveMBScans(uint32_t, const MBScanKeySet*) override {}
    void AddBCScans(uint32_t, const BCBindingList*) override {}
    void RemoveBCScans(uint32_t, const BCBindingList*) override {}
    void SuspendAllScans() override {}
};

// A device of analog, digital and NV blocks, made once.
DeviceDef* Definition() {
    static std::unique_ptr<DeviceDefImpl> def = [] {
        auto d = std::make_unique<DeviceDefImpl>(26, "Fuzz", 1, 0);
        d->SetModeQuiet(1);
        const BlockType types[] = {kBlockAI, kBlockDI, kBlockAV, kBlockDV, kBlockAI, kBlockDI, kBlockAV};
        for (BlockType t : types) d->AddBlock(BlockHandle(CreateNewFncBlkDef(t, "B")));
        return d;
    }();
    return def.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetDeviceRequestPause([](int32_t) {});
    fuzzing::SliceNet net(data, size);
    char text[256];
    int32_t value = 0;
    for (int32_t function = 1; function <= 4; ++function) {
        std::unique_ptr<MBResult> reply(net.Transact(1, nullptr, 0, 1, 0));
        if (DecodeMBReadReply(reply.get(), function, &value, text) == 0) fuzzing::Reached();
    }
    for (int32_t function = 5; function <= 6; ++function) {
        std::unique_ptr<MBResult> reply(net.Transact(1, nullptr, 0, 1, 0));
        if (CheckMBWriteEcho(reply.get(), function, 7, -5, text) == 0) fuzzing::Reached();
    }
    NullParent parent;
    StatusText error;
    std::unique_ptr<DevRT> device(CreateDevRT(Definition(), &parent, PointAddress(), 0, &error));
    if (!device) return 0;
    device->ResetStatus();  // in sync: the first step scans the image
    device->ScanStep(&net);
    device->ClearStatus();  // then one identification and scan from the rest of the input
    device->ScanStep(&net);
    PointAddress block;
    block.level = kLevelBlock;
    float v = 0;
    uint64_t time = 0;
    for (int32_t i = 0; i < 8; ++i) {
        block.blockNumber = i;
        device->ReadBlockValue(block, &v, &time);
    }
    return 0;
}
