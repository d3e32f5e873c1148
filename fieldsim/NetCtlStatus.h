#pragma once
// The network controller's status answers: heap, network, factory and application state, alive,
// cloud, and all of them in one record, with the values of a controller that is up and online.

#include <cstdint>
#include <map>

#include "fieldsim/NetCtlSim.h"

namespace fieldsim {

void InstallNetCtlStatus(const NetCtlOptions& options, std::map<uint32_t, NetCtlSim::Handler>* handlers);

}  // namespace fieldsim
