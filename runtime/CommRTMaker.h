#pragma once
// Makes the comm run-times of a local controller: a physical port for a channel of any real port
// kind, a simulated port for a simulation channel, and the controller's internal device.

#include "project_model/PointAddress.h"
#include "runtime/CommRT.h"

class CommDef;
class DeviceDef;
class RTdata;

class CommRTMaker {
public:
    virtual ~CommRTMaker() = default;
    // A physical (kind 0) or simulated (kind 2) port for the channel; null when none can be made.
    virtual CommRT* MakeCommRT(CommDef* channel, int32_t kind, RTdata* data, PointAddress cord,
                               double parameter) = 0;
    // The internal device of the controller's "InternalComm" channel; null when none can be made.
    virtual CommRT* MakeInternal(CommDef* channel, DeviceDef* device, RTdata* data, PointAddress cord,
                                 double parameter) = 0;
};
