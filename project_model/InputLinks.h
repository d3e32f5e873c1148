#pragma once
// Inputs that take their value from a block their device does not have, and device copies of a device
// their channel does not have. The model leaves such a link when the block or device it names is
// deleted, so a file that holds one is sound and is run: the input reads nothing, the copy has no
// blocks. The load tells of each, so that a name or address changed in the file does not go unseen.

#include <string>
#include <vector>

struct ProjectData;

// One text for each input whose source names no block of its device (the block, the input's source and
// where the device is), and for each device copy whose device is not there (the copy and the address).
std::vector<std::string> LinksToMissingParts(const ProjectData& data);
