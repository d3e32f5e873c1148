#pragma once
// Makes the run-time of an ESP32-based controller from its definition.

#include "project_model/ControllerDef.h"
#include "project_model/ControllerRT.h"

// The run-time for a controller definition of mode 2; an empty handle for any other mode. Reached
// through the cloud by its connect name, else at its host and port; nothing is sent yet.
RefHolder<ControllerRT> MakeEspControllerRT(ControllerDef* controller);
