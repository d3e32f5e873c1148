#pragma once
// Makes the run-time of a remote controller (mode 0) from its definition: straight to the server at
// the definition's host and port, or through the cloud relay to the controller of its connect name.

#include "network_controller/ControllerRTRemote.h"
#include "project_model/ControllerDef.h"
#include "project_model/ControllerRT.h"

// The relay and cloud history hosts and the relay port as this site's cloud host settings give them.
RemoteControllerSettings RemoteSettingsFromCloudHosts();

// The run-time for a controller definition of mode 0, with the cloud host settings; an empty handle
// for any other mode. Nothing is sent yet.
RefHolder<ControllerRT> MakeRemoteControllerRT(ControllerDef* controller);
// The same with the caller's settings.
RefHolder<ControllerRT> MakeRemoteControllerRT(ControllerDef* controller, RemoteControllerSettings settings);
