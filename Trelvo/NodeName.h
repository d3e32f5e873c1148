#pragma once
// The program's node name is the foundation library's device identity text.

#include "tools/sockets/DeviceIdText.h"
