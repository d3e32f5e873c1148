#pragma once
// Files of the images devices received, so that a user or a test can compare them with what was sent.

#include <string>

#include "fieldsim/FieldSim.h"

namespace fieldsim {

// "program-005.bin" for a program received at address 5, "flash-005.bin" for a flashed firmware.
std::string ReceivedImageFileName(const ReceivedImage& image);

// Writes the image into `folder` under its file name, replacing an older one whole: a reader never
// sees a half-written file. A folder the writers' rule refuses (WriteRefusal) is not written into.
// False with `error` when that fails.
bool WriteReceivedImage(const std::string& folder, const ReceivedImage& image, std::string* error);

}  // namespace fieldsim
