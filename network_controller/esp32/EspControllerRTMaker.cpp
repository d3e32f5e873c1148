#include "network_controller/esp32/EspControllerRTMaker.h"

#include "network_controller/esp32/ControllerRTESP.h"
#include "program_image/HwType.h"

namespace {

// A definition without a comm or a device on it keeps the child devices: the line may still carry some.
uint8_t HasChildDevs(ControllerDef* controller) {
    CommDef* comm = controller->CommCount() > 0 ? controller->CommAt(0) : nullptr;
    DeviceDef* device = comm && comm->DeviceCount() > 0 ? comm->DeviceAt(0) : nullptr;
    return device && device->GetHwType() == kHwDev32NoChildren ? 0 : 1;
}

}  // namespace

RefHolder<ControllerRT> MakeEspControllerRT(ControllerDef* controller) {
    if (!controller || controller->GetMode() != kModeEsp) return RefHolder<ControllerRT>();
    const ControllerServerSettings settings = controller->GetServerSettings();
    const uint8_t viaCloud = settings.viaCloud ? 1 : 0;
    auto* runtime = new ControllerRTESP(viaCloud ? settings.connectName : settings.host, settings.port,
                                        settings.password, viaCloud, HasChildDevs(controller));
    return RefHolder<ControllerRT>(static_cast<ControllerRT*>(runtime));
}
