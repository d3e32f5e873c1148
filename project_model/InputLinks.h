#pragma once
// Inputs that take their value from a block their device does not have. The model leaves such a link
// when the block it names is deleted, so a file that holds one is sound and is run: the input reads
// nothing. The load tells of each, so that a name changed in the file does not go unseen.

#include <string>
#include <vector>

struct ProjectData;

// One text for each input whose source names no block of its device: the block, the input's source and
// where the device is.
std::vector<std::string> InputsFromMissingBlocks(const ProjectData& data);
