#pragma once
// Building the controls of the program's dialog templates: every control is a child of its dialog,
// shown with it or hidden until the program shows it.

#include <cstdint>
#include <utility>
#include <vector>

#include "forms/window/Resources.h"
#include "forms/window/WinDefs.h"

namespace dlgtemplate {

inline win::ControlTemplate Control(uint32_t id, const char* cls, const char* text, int16_t x, int16_t y,
                                    int16_t cx, int16_t cy, uint32_t style) {
    return win::ControlTemplate{id, cls, text, x, y, cx, cy, style | win::WS_CHILD | win::WS_VISIBLE};
}

// A dialog template: caption, place and size in dialog units, style and controls.
inline win::DialogTemplate Dialog(uint32_t id, const char* caption, int16_t x, int16_t y, int16_t cx,
                                  int16_t cy, uint32_t style,
                                  std::vector<win::ControlTemplate> controls = {}) {
    win::DialogTemplate t;
    t.id = id;
    t.caption = caption;
    t.x = x;
    t.y = y;
    t.cx = cx;
    t.cy = cy;
    t.style = style;
    t.controls = std::move(controls);
    return t;
}

inline win::ControlTemplate Hidden(uint32_t id, const char* cls, const char* text, int16_t x, int16_t y,
                                   int16_t cx, int16_t cy, uint32_t style) {
    return win::ControlTemplate{id, cls, text, x, y, cx, cy, style | win::WS_CHILD};
}

}  // namespace dlgtemplate
