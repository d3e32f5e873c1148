/*
 * Looks through a project's controllers for a stored password or login text and stops at the first
 * that is not empty. Each controller is checked in its own settings, then in its comms, then in
 * the controllers nested in its devices.
 */
#include "project_model/ProjectSecrets.h"

#include "project_model/CommDef.h"
#include "project_model/ControllerDef.h"
#include "project_model/DeviceDef.h"
#include "project_model/ProjectData.h"

namespace {

// Nested controllers are read one level deep; the bound only guards against a link back.
constexpr int kMaxNesting = 4;

// A comm without a port definition holds none. With one, a single non-empty text among the three
// is enough.
bool CommHoldsPassword(CommDef* comm) {
    COMMPortDef* port = comm->GetPortDef();
    if (!port) return false;
    const TarselDef* service = port->GetTarsel();
    return port->GetServerGateway()->GetPassword()[0] != 0 || service->GetLoginText1()[0] != 0 ||
           service->GetLoginText2()[0] != 0;
}

// Listed controllers start at depth 0 and depth 4 is still examined; depth 5 answers false, which
// ends a longer loop of links.
bool ControllerHoldsPassword(ControllerDef* controller, int depth) {
    if (!controller || depth > kMaxNesting) return false;
    if (controller->GetServerSettings().password[0] != 0) return true;
    for (int32_t c = 0; c < controller->CommCount(); ++c) {
        CommDef* comm = controller->CommAt(c);
        if (!comm) continue;
        if (CommHoldsPassword(comm)) return true;
        for (int32_t d = 0; d < comm->DeviceCount(); ++d) {
            DeviceDef* device = comm->DeviceAt(d);
            ControllerDef* nested = device ? device->GetNestedController() : nullptr;
            // A device that links straight back to its own controller is skipped at once.
            if (nested != controller && ControllerHoldsPassword(nested, depth + 1)) return true;
        }
    }
    return false;
}

}  // namespace

bool ProjectHoldsPassword(const ProjectData& data) {
    for (const RefHolder<ControllerDef>& controller : data.controllers)
        if (ControllerHoldsPassword(controller.Get(), 0)) return true;
    return false;
}
