#pragma once
// Building the controls of the program's dialog templates: every control is a child of its dialog,
// shown with it or hidden until the program shows it.

#include <cstdint>

#include "forms/window/Resources.h"
#include "forms/window/WinDefs.h"

namespace dlgtemplate {

inline win::ControlTemplate Control(uint32_t id, const char* cls, const char* text, int16_t x, int16_t y,
                                    int16_t cx, int16_t cy, uint32_t style) {
    return win::ControlTemplate{id, cls, text, x, y, cx, cy, style | win::WS_CHILD | win::WS_VISIBLE};
}

inline win::ControlTemplate Hidden(uint32_t id, const char* cls, const char* text, int16_t x, int16_t y,
                                   int16_t cx, int16_t cy, uint32_t style) {
    return win::ControlTemplate{id, cls, text, x, y, cx, cy, style | win::WS_CHILD};
}

}  // namespace dlgtemplate
