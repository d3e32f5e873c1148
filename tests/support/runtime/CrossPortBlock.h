#pragma once
// A simulated block that, on every step, reads a block of another port through the controller and
// writes a new value into it (1000 plus its step count), as the remote value blocks do; it counts
// the reads and writes that succeeded. Installed with SetSimRemoteBlockMaker by the stress tests.

#include <atomic>
#include <cstdint>

#include "project_model/ControllerRT.h"
#include "project_model/DeviceDef.h"
#include "runtime/sim/SimBlock.h"

namespace rttest {

struct CrossPortCounts {
    std::atomic<int64_t> reads{0};
    std::atomic<int64_t> writes{0};
};

class CrossPortBlk : public SimBlkImpl {
public:
    CrossPortBlk(DeviceDef* device, int32_t index, RTdata* data, PointAddress target, CrossPortCounts& counts)
        : SimBlkImpl(index, BlockOf(device, index)),
          controller_(dynamic_cast<ControllerRT*>(data)),
          target_(target),
          counts_(counts) {}

    bool Execute(float* values) override {
        if (controller_) {
            float v = 0;
            if (controller_->DevGetV(target_, &v).code == kRTDone) ++counts_.reads;
            if (controller_->DevSetV(target_, 1000.0f + static_cast<float>(++steps_)).code == kRTDone)
                ++counts_.writes;
        }
        values[index_] = value_;
        return false;
    }

    static FncBlkDef* BlockOf(DeviceDef* device, int32_t index) {
        BlockHandle block;
        device->BlockAt(&block, index);
        return block.Get();
    }

private:
    ControllerRT* controller_;
    PointAddress target_;
    CrossPortCounts& counts_;
    int64_t steps_ = 0;
};

}  // namespace rttest
