#pragma once
// Qt side of the window layer: what the backend's own files and the test driver share.

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "forms/window/ViewControls.h"
#include "forms/window/WindowLayer.h"

namespace win {

QImage LoadImageResource(ImageKind kind, uint32_t id);

// The widget behind a control or a dialog (null for null).
QWidget* WidgetOf(const ControlWindow* control);
QWidget* WidgetOf(const DialogWindow* dialog);
// Keeps the toolkit's own dialogs from reading or writing any settings file; before the first dialog.
void KeepNoToolkitSettings();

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
};

// Creates the Qt control for one template control, as a child of `dialog`.
ControlWindow* CreateControlWindow(QWidget* dialog, const ControlTemplate& control);
// The same at a rectangle in pixels instead of the template's dialog units.
ControlWindow* CreateControlWindowAt(QWidget* dialog, const ControlTemplate& control, const Rect& pixels);

// The widget and interface of a richer control (list view, tree view, tabs, toolbar, header), owned
// by its control object. It reports the user's actions to the control's sink.
class ViewPart {
public:
    virtual ~ViewPart() = default;
    virtual QWidget* Widget() const = 0;
    virtual ListViewWindow* ListView() { return nullptr; }
    virtual TreeViewWindow* TreeView() { return nullptr; }
    virtual TabWindow* Tabs() { return nullptr; }
    virtual ToolBarWindow* ToolBar() { return nullptr; }
    virtual HeaderWindow* Header() { return nullptr; }
};
// True for the class names that ViewParts serve.
bool IsViewClass(const std::string& className);
// Makes the part for one template control, a child of `dialog`, reporting through `owner`.
std::unique_ptr<ViewPart> MakeViewPart(QWidget* dialog, const ControlTemplate& control, ControlWindow* owner);
std::unique_ptr<ViewPart> MakeListViewPart(QWidget* dialog, const ControlTemplate& control,
                                           ControlWindow* owner);
std::unique_ptr<ViewPart> MakeTreeViewPart(QWidget* dialog, const ControlTemplate& control,
                                           ControlWindow* owner);
std::unique_ptr<ViewPart> MakeTabPart(QWidget* dialog, const ControlTemplate& control, ControlWindow* owner);
std::unique_ptr<ViewPart> MakeToolBarPart(QWidget* dialog, const ControlTemplate& control,
                                          ControlWindow* owner);
std::unique_ptr<ViewPart> MakeHeaderPart(QWidget* dialog, const ControlTemplate& control,
                                         ControlWindow* owner);

// Reports to a control's sink inside a dispatch scope; 0 when it has none.
intptr_t NotifySink(ControlWindow* control, int32_t code);
void CommandSink(ControlWindow* control, uint32_t code, int32_t arg);

// Replaces pure green with the button face, as bitmaps on buttons, statics and image strips expect.
void ReplaceGreen(QImage& image, const QColor& face);
// An image list: resource images scaled to one square size.
QPixmap ScaledImage(ImageKind kind, uint32_t id, int32_t size);
// A bitmap resource cut into `count` images of equal width, pure green turned into the button face.
std::vector<QPixmap> StripImages(uint32_t bitmapId, int32_t count, const QColor& face);
// Deletes a control object made by CreateControlWindow (the widget goes with its dialog).
void DeleteControlWindow(ControlWindow* control);

}  // namespace win
