/*
 * Looks up a maker function by the definition's mode and calls it.
 */
#include "runtime/NetworkedRTFactory.h"

#include "project_model/ControllerDef.h"

void NetworkedRTFactory::SetMaker(uint32_t mode, Maker maker) {
    // A null maker removes the entry, so CreateControllerRT can call whatever it finds without a
    // null check.
    if (maker)
        makers_[mode] = maker;
    else
        makers_.erase(mode);
}

RefHolder<ControllerRT> NetworkedRTFactory::CreateControllerRT(ControllerDef* controller) {
    if (!controller) return RefHolder<ControllerRT>();
    const auto found = makers_.find(controller->GetMode());
    return found == makers_.end() ? RefHolder<ControllerRT>() : found->second(controller);
}
