/*
 * Builds the comma-separated names of a project's controllers or a controller's comms, both
 * through one joiner that takes a count and a lookup by index.
 */
#include "project_model/DefinitionNames.h"

#include "project_model/ControllerDef.h"
#include "project_model/ProjectMgr.h"

namespace {

template <typename NameAt>
std::string JoinNames(int32_t count, NameAt nameAt) {
    std::string names;
    // The separator precedes every name except the first, so nothing trails.
    for (int32_t i = 0; i < count; ++i) names += std::string(i ? ", " : "") + nameAt(i);
    return names.empty() ? "none" : names;
}

}  // namespace

std::string ControllerNames(ProjectMgr* project) {
    return JoinNames(project->ControllerCount(),
                     [&](int32_t i) { return project->ControllerAt(i)->GetName(); });
}

std::string CommNames(ControllerDef* controller) {
    return JoinNames(controller->CommCount(), [&](int32_t i) { return controller->CommAt(i)->GetName(); });
}
