#pragma once
// The comm run-times of this build: physical ports, simulated ports and the controller's internal
// device. The run-time itself knows no simulator; the programs hand it this maker.

#include "runtime/CommRTMaker.h"

CommRTMaker* DefaultCommRTMaker();
