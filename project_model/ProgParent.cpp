/*
 * Finds a controller by name in the project and copies its server settings to the caller.
 */
#include "project_model/ProgParent.h"

#include "project_model/ProjectMgr.h"
#include "tools/tools_src/TextBasics.h"

bool ovProgParentImpl::GetControllerSettings(const char* controllerName, ControllerServerSettings* out) {
    // Resolved on each call, so a null manager_ follows whatever process-wide manager exists at
    // that moment.
    ProjectMgr* manager = manager_ ? manager_ : ProcessProjectMgr().Get();
    if (!manager || !out) return false;
    PointAddress address;
    // Only the controller part is filled; comm, device and block stay unset.
    address.Init(controllerName, nullptr, 0, nullptr);
    ControllerDef* controller = manager->FindController(address);
    if (!controller) return false;
    const ControllerServerSettings settings = controller->GetServerSettings();
    CopyText(out->host, settings.host);
    out->port = settings.port;
    CopyText(out->password, settings.password);
    out->viaCloud = settings.viaCloud;
    CopyText(out->connectName, settings.connectName);
    out->kind = settings.kind;
    return true;
}
