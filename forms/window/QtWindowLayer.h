#pragma once
// Qt side of the window layer: what the backend's own files and the test driver share.

#include <QImage>
#include <QWidget>

#include "forms/window/WindowLayer.h"

namespace win {

QImage LoadImageResource(ImageKind kind, uint32_t id);

// The widget behind a control or a dialog (null for null).
QWidget* WidgetOf(const ControlWindow* control);
QWidget* WidgetOf(const DialogWindow* dialog);

// Dialog base units of a template font: average character width and character height in pixels.
void DialogBaseUnits(const QFont& font, int32_t* baseX, int32_t* baseY);
// The font a template asks for.
QFont TemplateFont(const DialogTemplate& dialog);

// Native colour value (0x00BBGGRR) to Qt and back.
inline QColor ToQColor(uint32_t color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}
inline uint32_t FromQColor(const QColor& color) {
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

// Native scroll code of a slider action.
uint32_t ScrollCodeOfAction(int action);

// Native key code of a Qt key (0 when it has none).
uint32_t VirtualKeyOf(int qtKey);
// Qt key of a native key code (0 when it has none).
int QtKeyOf(uint32_t virtualKey);

// Counts callbacks in progress, so that a window destroyed inside one of them is deleted later.
class DispatchScope {
public:
    DispatchScope();
    ~DispatchScope();
    static bool Active();
};

// Creates the Qt control for one template control, as a child of `dialog`.
ControlWindow* CreateControlWindow(QWidget* dialog, const ControlTemplate& control);
// Deletes a control object made by CreateControlWindow (the widget goes with its dialog).
void DeleteControlWindow(ControlWindow* control);

}  // namespace win
