#include "runtime/CommRTMaker.h"

namespace {

// The port run-times join here as they are built; until then a channel runs without one.
class PortlessMaker : public CommRTMaker {
public:
    CommRT* MakeCommRT(CommDef*, int32_t, RTdata*, PointAddress, double) override { return nullptr; }
    CommRT* MakeInternal(CommDef*, DeviceDef*, RTdata*, PointAddress, double) override { return nullptr; }
};

}  // namespace

CommRTMaker* DefaultCommRTMaker() {
    static PortlessMaker maker;
    return &maker;
}
