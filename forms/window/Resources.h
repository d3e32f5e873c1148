#pragma once
// The program's resources: dialog templates in dialog units and images, each found by its resource id.
// Templates are plain data registered at start-up; nothing is read from outside the program.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace win {

// One control of a dialog template. Position and size are in dialog units.
struct ControlTemplate {
    uint32_t id = 0;
    std::string className;  // "button", "edit", "static", "ComboBox", ... compared ignoring case
    std::string text;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
};

// A menu entry: a command (id), a separator, or a popup with entries of its own.
struct MenuTemplate {
    std::string text;
    uint32_t id = 0;
    uint32_t flags = 0;  // MF_GRAYED, MF_CHECKED, MF_SEPARATOR; a popup is an entry with items
    std::vector<MenuTemplate> items;
};

// A dialog resource: caption, size in dialog units, style, font, controls in tab order and a menu bar
// (empty: none).
struct DialogTemplate {
    uint32_t id = 0;
    std::string caption;
    int16_t x = 0, y = 0, cx = 0, cy = 0;
    uint32_t style = 0;
    std::string fontFace = "MS Shell Dlg";
    int16_t fontPoints = 8;
    std::vector<ControlTemplate> controls;
    std::vector<MenuTemplate> menu;
};

// Adds a template, replacing one with the same id.
void RegisterDialogTemplate(const DialogTemplate& dialog);
// Null when no template has the id.
const DialogTemplate* FindDialogTemplate(uint32_t id);

// An accelerator: a key with modifiers (FSHIFT, FCONTROL, FALT) that sends a command.
struct Accelerator {
    uint32_t virtualKey = 0;
    uint32_t modifiers = 0;
    uint32_t command = 0;
};
// Adds an accelerator table; every top-level dialog opened afterwards uses the table with the lowest id.
void RegisterAcceleratorTable(uint32_t id, const std::vector<Accelerator>& table);
void ClearAcceleratorTables();
// The table with the lowest id; empty when there is none.
std::vector<Accelerator> FirstAcceleratorTable();

enum class ImageKind { kIcon, kBitmap };
// Adds an image resource from encoded bytes (PNG, BMP, ICO); false when they do not decode.
bool RegisterImageResource(ImageKind kind, uint32_t id, const unsigned char* data, size_t size);

}  // namespace win
