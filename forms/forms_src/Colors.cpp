#include "forms/forms_src/AppSetItem.h"

namespace {
// none, black, white, red, green, blue, yellow (red and green 0xE0)
constexpr uint32_t kPalette[kPaletteSize] = {0, 0x000000, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000, 0x00E0E0};
}  // namespace

bool PaletteColor(uint32_t index, uint32_t* color) {
    if (index == 0 || index >= kPaletteSize) return false;
    *color = kPalette[index];
    return true;
}

ColorSet ColorScheme(uint32_t scheme) {
    if (scheme == 1) return ColorSet{6, 1, 6};
    return ColorSet{};
}
