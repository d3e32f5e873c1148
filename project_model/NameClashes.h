#pragma once
// Names that a point address cannot tell apart: a point address keeps 47 characters of a controller's
// and of a comm channel's name, so two controllers (top-level or nested) or two channels of one
// controller whose names agree in those characters reach one and the same definition; so do two
// devices at one address on one channel, and two blocks of a device whose names differ only in letter
// case. Files made before such names were refused may still hold them. Also told: the address outside
// 1 to 247 of a device on a line. The internal channels of a controller ("InternalComm", twice in an imported
// older controller) are one channel to these rules.

#include <string>
#include <vector>

struct ProjectData;

// One text for each pair of clashing names: the first name met, the later one and where they are.
std::vector<std::string> AddressNameClashes(const ProjectData& data);
// One text for each name that two devices of a channel carry. Each is still reached by its address (the
// window offers both, the tools take the address): the project is whole, only a device path that names
// such a device cannot choose.
std::vector<std::string> RepeatedDeviceNames(const ProjectData& data);
