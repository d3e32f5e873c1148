#pragma once
// The network controller's settings, status and identity answers: each setting written is kept
// and read back as sent; status and identity are fixed records.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "fieldsim/NetCtlSim.h"

namespace fieldsim {

// Adds the answers to `handlers`; `onPassword` gets a new password once its acknowledge is sent.
void InstallNetCtlSettings(const NetCtlOptions& options, std::map<uint32_t, NetCtlSim::Handler>* handlers,
                           std::function<void(const std::string&)> onPassword);

}  // namespace fieldsim
