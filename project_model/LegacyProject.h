#pragma once
// The import of project files of version 706 and older: their controllers, comm channels, ports,
// devices and function blocks in the older layout, turned into the current definition tree.

#include <cstdint>
#include <map>

#include "project_model/ProjectData.h"
#include "project_model/ProjectParent.h"

class pStreamR;
class ControllerDef;
class CommDef;
class COMMPortDef;
class COMMPortDefParent;
class DeviceDef;
class FncBlkDef;

// The blocks of the older layout that the current model has no place for (its snapshot blocks, type
// 26), which the import leaves out: how many of each legacy block type.
using LegacyBlocksLeftOut = std::map<uint32_t, int32_t>;

// Fills `data` from the top record of an older file; never fails. Damage is told to the record's
// reader; the blocks left out are counted in `leftOut`.
void ImportLegacyProject(pStreamR* top, ProjectData* data, ProjectParent* parent,
                         LegacyBlocksLeftOut* leftOut);

ControllerDef* ReadLegacyController(pStreamR* enclosing, LegacyBlocksLeftOut* leftOut);
CommDef* ReadLegacyComm(pStreamR* enclosing, LegacyBlocksLeftOut* leftOut);
COMMPortDef* ReadLegacyPort(pStreamR* enclosing, COMMPortDefParent* parent);
DeviceDef* ReadLegacyDevice(pStreamR* enclosing, uint8_t definitionFlag, LegacyBlocksLeftOut* leftOut);
// The block of the next legacy block record of the device record; null when none is built: a block of
// the type left out (counted in `leftOut`), or one whose type is none of the layout's (damage, told to
// the reader). The caller owns the block. `renumberDIChannels`: the device's digital input channels
// were numbered the old way (a device of type kHwDravik10).
FncBlkDef* ReadLegacyBlock(pStreamR* device, bool renumberDIChannels, LegacyBlocksLeftOut* leftOut);
