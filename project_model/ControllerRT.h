#pragma once
// The controller run-time as the project manager holds it, and the seam through which the manager
// has run-times made for its controllers. The run-time subsystem adds the operations and the
// factory that builds real run-times.

#include "tools/tools_src/RefHolder.h"

class ControllerDef;

class ControllerRT {
public:
    virtual ~ControllerRT() = default;
};

class ControllerRTFactory {
public:
    virtual ~ControllerRTFactory() = default;
    // The run-time for one controller; never fails (an empty handle when the factory makes none).
    virtual RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) = 0;
};
