#pragma once
// Project files, written through the model's API, that a program must not take for what they are not:
// a file cut short, devices nested deeper than the reader goes, channel names longer than a point
// address keeps, names that clash in an address, a formula that does not compile, a DEL in a formula.
//
// Each file holds the controller "Plant" (local) with its internal channel and the channel of the case
// (normally "Line1"), on which device 1 "Heater" (PIC18, hardware type 20) has the value block "Set"
// and the formula block "F1".

#include <string>
#include <vector>

namespace projectgen {

struct LossyProject {
    std::string name;    // the case
    std::string path;    // the file written
    std::string device;  // CONTROLLER/COMM/ADDRESS of the device "Heater"
    bool whole;          // the file loads as the project it holds
};

// The channel name of the long-name case: 60 characters.
std::string LongChannelName();

// Writes every case into `folder` (which must exist); the first is the plain, whole project.
std::vector<LossyProject> WriteLossyProjects(const std::string& folder);

}  // namespace projectgen
