/*
 * Chooses and creates the run-time object for a comm channel: the port kind selects the simulated
 * or the physical class, and a separate call builds the one for the internal device. A null result
 * means that nothing was created.
 */
#include "runtime/sim/DefaultCommRTMaker.h"

#include "runtime/CommRTDev.h"
#include "runtime/sim/CommRTNCInt.h"
#include "runtime/sim/CommRTSim.h"

namespace {

class DefaultMaker : public CommRTMaker {
public:
    CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata* data, PointAddress cord,
                       double parameter) override {
        if (!channel) return nullptr;
        if (kind == kCommSimulated) return new CommRTSim(channel, data, cord, parameter);
        if (kind != kCommPhysical) return nullptr;
        return new CommRTDev(channel, data, cord, parameter);
    }
    // A channel without a device has no internal device to run.
    CommRT* MakeInternal(CommDef* channel, DeviceDef* device, RTdata* data, PointAddress cord,
                         double parameter) override {
        if (!device) return nullptr;
        return new CommRTNCInt(channel, device, data, cord, parameter);
    }
};

}  // namespace

CommRTMaker* DefaultCommRTMaker() {
    // Built on the first call and shared by later ones, so callers must not delete it.
    static DefaultMaker maker;
    return &maker;
}
