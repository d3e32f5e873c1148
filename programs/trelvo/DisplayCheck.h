#pragma once
// Whether trelvo has a display to open its window on, asked before the window layer starts: without
// one Qt's platform plugin aborts the program with a page of text that does not say what is missing.

#include <string>

// Why no window can be shown with this environment (no DISPLAY and no WAYLAND_DISPLAY where the
// platform needs one); empty when there is a display to try, or another platform such as offscreen.
std::string MissingDisplay();

// Why the X display that DISPLAY names cannot be used (no X server answers there, a name that is no
// display); empty when it answers, or when the window goes elsewhere (Wayland, offscreen).
std::string UnansweringDisplay();

// Starts the window layer. When the display named cannot be opened (no X server there), prints one
// line that says so and ends the program with exit code 1.
void StartWindowLayerOrExit();
