#pragma once
// The search behind the network-controller dialog's "Find": one process-wide finder.

#include <vector>

#include "network_controller/esp32/Dev32Finder.h"

// Installs the search for "Find". `targets` empty: every adapter's broadcast address.
void InstallControllerFinder(std::vector<Dev32FinderTarget> targets = {}, int windowMs = 1000);
// Removes it again ("Find" then says that no finder is available).
void RemoveControllerFinder();
