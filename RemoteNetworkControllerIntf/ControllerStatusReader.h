#pragma once
// Reads the status record a network controller sends for CtrlGetStatus.

#include "runtime/ControllerStatus.h"
#include "tools/tools_src/RecordStream.h"

// Reads the child record at the parent's cursor (its type is not checked) and moves past it. Fields
// the record's version does not carry, or that it is too short to hold, are zero or empty.
void ReadControllerStatus(ControllerStatus& status, pStreamR& parent);
