#pragma once
// Builds the simulated block for one block of a device definition, chosen by the block's type.

#include <cstdint>

#include "runtime/sim/SimBlock.h"
#include "tools/tools_src/RefHolder.h"

class DeviceDef;
class RTdata;
struct StatusText;

using SimBlockHandle = RefHolder<RtSimBlk>;

// The simulated block for block `index` of `device`. Types whose simulation is not built here hold
// the value set from outside, as a plain `SimBlkImpl`. `status` (optional) gets {101001, ""} for a
// block built as defined; {101001, text} for a block built with a limit applied (the text says
// which, and goes to the diagnostics as a warning); {101005, text} and an empty handle when no block
// can be built: no device, no block at that index, or a block past the kSimMaxBlocks a device runs.
// The remote value blocks (types 14, 15, 36, 37) read and write through `rt`, the controller's data
// interface; without one they are plain holders.
SimBlockHandle createSimBlock(DeviceDef* device, int32_t index, StatusText* status = nullptr,
                              RTdata* rt = nullptr);

// The number of blocks a simulated device of this definition builds (its value array's size).
int32_t SimBlockSlotCount(DeviceDef* device);
