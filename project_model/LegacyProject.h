#pragma once
// The import of project files of version 706 and older: their controllers, comm channels, ports,
// devices and function blocks in the older layout, turned into the current definition tree.

#include <cstdint>

#include "project_model/ProjectData.h"
#include "project_model/ProjectParent.h"

class pStreamR;
class ControllerDef;
class CommDef;
class COMMPortDef;
class COMMPortDefParent;
class DeviceDef;
class FncBlkDef;

// Fills `data` from the top record of an older file; never fails.
void ImportLegacyProject(pStreamR* top, ProjectData* data, ProjectParent* parent);

ControllerDef* ReadLegacyController(pStreamR* enclosing);
CommDef* ReadLegacyComm(pStreamR* enclosing);
COMMPortDef* ReadLegacyPort(pStreamR* enclosing, COMMPortDefParent* parent);
DeviceDef* ReadLegacyDevice(pStreamR* enclosing, uint8_t definitionFlag);
// The block of the next legacy block record of the device record; null for legacy types that
// build no block. The caller owns the block. `renumberDIChannels`: the device's digital input
// channels were numbered the old way (a device of type kHwDravik10).
FncBlkDef* ReadLegacyBlock(pStreamR* device, bool renumberDIChannels);
