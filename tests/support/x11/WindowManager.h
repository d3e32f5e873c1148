#pragma once
// What a window manager puts around a program's windows, seen from a test at the same X server.

#include <cstdint>
#include <optional>
#include <string>

namespace x11test {

struct Point {
    int x = 0, y = 0;
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Where `window` lies on the screen, without the frame a window manager put around it (xdotool's
// geometry is off by the frame under a reparenting window manager). None when it is gone.
std::optional<Rect> ScreenRectOf(const std::string& display, uint32_t window);

// True when a window manager that follows the common hints manages the screens of `display`.
bool WindowManagerRunning(const std::string& display);

// Where the close button of the title bar of `window` (a program's top-level window) lies on the
// screen: the right end of the title bar, as openbox and most others place it. None without a frame.
std::optional<Point> CloseButtonOf(const std::string& display, uint32_t window);

}  // namespace x11test
