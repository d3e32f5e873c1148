#pragma once
// The parent through which the device program compiler reads a controller's settings.

#include "project_model/ControllerDef.h"

class ProjectMgr;

class ovProgParent {
public:
    virtual ~ovProgParent() = default;
    // Fills `out` with the server settings of the named controller; false (and `out` untouched) when
    // the project has no such controller.
    virtual bool GetControllerSettings(const char* controllerName, ControllerServerSettings* out) = 0;
};

class ovProgParentImpl : public ovProgParent {
public:
    // Asks `manager`, or the process-wide project manager when it is null.
    explicit ovProgParentImpl(ProjectMgr* manager = nullptr) : manager_(manager) {}
    bool GetControllerSettings(const char* controllerName, ControllerServerSettings* out) override;

private:
    ProjectMgr* manager_;
};
