#pragma once
// A device named by its place in a project, as people write it on a command line.

#include <string>

class ProjectMgr;
class DeviceDef;

// The device that `path` names: "CONTROLLER/COMM/ADDRESS" (the address may also be the device's name)
// or the dotted "CONTROLLER.COMM.DevAddr(ADDRESS)". Null, with `error` set, when none.
DeviceDef* FindDeviceByPath(ProjectMgr* project, const char* path, std::string* error);

// True when `path` has the shape of a device path, whatever the project holds; false with `error`
// saying what shape it needs.
bool IsDevicePath(const char* path, std::string* error);
