#pragma once
// The program's node name is the foundation library's device identity text.

#include "transports/sockets/DeviceIdText.h"
