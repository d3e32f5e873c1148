#pragma once
// The network controller's side of a firmware update, for its ESP32 processor (frames) and its
// co-processor (numbered pages): begin with the image size, the image in order, complete (the size
// must match), boot (reported through the options). Steps out of order are refused with a text.

#include <cstdint>
#include <map>

#include "fieldsim/NetCtlSim.h"

namespace fieldsim {

void InstallNetCtlFirmware(const NetCtlOptions& options, std::map<uint32_t, NetCtlSim::Handler>* handlers);

}  // namespace fieldsim
