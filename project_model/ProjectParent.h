#pragma once
// What the project file reader hands to the definitions and pages it reads: the owner that hears
// their changes (the project manager).

#include "project_model/OVDef.h"
#include "project_model/PageParents.h"

class ProjectParent : public ControllerDefParent, public PageDefParent {
public:
    using ControllerDefParent::Modified;
    using PageDefParent::Modified;
};
