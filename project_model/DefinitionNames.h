#pragma once
// The names a tool lists when a name given to it is not found: "A, B" (or "none").

#include <string>

class ControllerDef;
class ProjectMgr;

std::string ControllerNames(ProjectMgr* project);
std::string CommNames(ControllerDef* controller);
