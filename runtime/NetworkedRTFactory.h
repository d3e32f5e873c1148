#pragma once
// Makes the run-times of controllers reached over the network, one maker per controller mode, so
// that the subsystems that build them hand their makers in from above.

#include <cstdint>
#include <map>

#include "project_model/ControllerRT.h"

class NetworkedRTFactory : public ControllerRTFactory {
public:
    using Maker = RefHolder<ControllerRT> (*)(ControllerDef* controller);

    // Replaces the maker of the mode (null: none).
    void SetMaker(uint32_t mode, Maker maker);
    // An empty handle for a mode without a maker.
    RefHolder<ControllerRT> CreateControllerRT(ControllerDef* controller) override;

private:
    std::map<uint32_t, Maker> makers_;
};
