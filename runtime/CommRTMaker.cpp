#include "runtime/CommRTMaker.h"

#include "runtime/CommRTDev.h"

namespace {

// Physical ports run here; simulated ports and the internal device join as they are built.
class PortlessMaker : public CommRTMaker {
public:
    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata* data, PointAddress cord,
                       double parameter) override {
        if (kind != kCommPhysical || !channel) return nullptr;
        return new CommRTDev(channel, data, cord, parameter);
    }
    CommRT* MakeInternal(CommDef*, DeviceDef*, RTdata*, PointAddress, double) override { return nullptr; }
};

}  // namespace

CommRTMaker* DefaultCommRTMaker() {
    static PortlessMaker maker;
    return &maker;
}
