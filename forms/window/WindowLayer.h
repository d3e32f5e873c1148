#pragma once
// The narrow window layer under the forms library: dialogs made from templates, their controls, the
// 50 ms tick, nested loops, queued user messages, file dialogs and custom window classes. The forms
// library sees only these interfaces; the Qt backend implements them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "forms/window/Resources.h"

namespace win {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

// Calendar date and time with the fields of the native record.
struct SystemTime {
    uint16_t year = 1601, month = 1, dayOfWeek = 0, day = 1, hour = 0, minute = 0, second = 0,
             milliseconds = 0;
    bool operator==(const SystemTime&) const = default;
};

// Colours are 0x00BBGGRR values; kNoColor leaves the system colour.
constexpr uint32_t kNoColor = 0xFFFFFFFF;

// Drawing surface handed to a custom window's paint message.
class PaintSurface {
public:
    virtual ~PaintSurface() = default;
    virtual void FillRect(const Rect& rect, uint32_t color) = 0;
    virtual void Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color) = 0;
    virtual void Text(int32_t x, int32_t y, const char* text, uint32_t color) = 0;
    virtual uint32_t SystemColor(int32_t index) = 0;
};

// What a control reports to the item that wraps it.
class ControlSink {
public:
    virtual ~ControlSink() = default;
    // A command or scroll notification: code and its argument (a position for scroll codes).
    virtual void OnControlCommand(uint32_t code, int32_t arg) = 0;
    // A notify message with its code.
    virtual void OnControlNotify(int32_t code) = 0;
    virtual void OnControlFocus(bool gained) = 0;
    // True swallows the key.
    virtual bool OnControlKeyDown(uint32_t virtualKey) = 0;
    virtual void OnControlMouseDown(int32_t x, int32_t y) = 0;
    // A notify message whose answer the control acts on (a label edit kept or refused, a selection
    // change refused); the default answers 0.
    virtual intptr_t OnControlNotifyResult(int32_t code) {
        OnControlNotify(code);
        return 0;
    }
};

// The procedure of a custom window class: messages with the native numbers (WM_PAINT carries a
// PaintSurface* in wParam, WM_SETTEXT and WM_GETTEXT a text pointer in lParam).
class CustomWindowProc {
public:
    virtual ~CustomWindowProc() = default;
    virtual intptr_t OnMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) = 0;
};

class ControlWindow;
class ListViewWindow;
class TreeViewWindow;
class TabWindow;
class ToolBarWindow;
class HeaderWindow;
using CustomClassFactory = std::function<CustomWindowProc*(ControlWindow* window)>;
// Registers a window class that templates can place by name; false when the name is taken.
bool RegisterCustomWindowClass(const std::string& className, CustomClassFactory factory);

// A child control of a dialog. Operations a control kind does not have do nothing or return 0.
// Values set here never report back to the sink; only the user's actions do.
class ControlWindow {
public:
    virtual ~ControlWindow() = default;
    virtual uint32_t Id() const = 0;
    virtual const std::string& ClassName() const = 0;
    virtual uint32_t Style() const = 0;
    virtual void SetSink(ControlSink* sink) = 0;
    virtual ControlSink* Sink() const = 0;

    // Common window operations.
    virtual void SetText(const char* text) = 0;
    virtual std::string GetText() const = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() const = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    virtual Rect GetRect() const = 0;  // in the parent's client coordinates
    virtual void SetRect(const Rect& rect) = 0;
    virtual Rect GetScreenRect() const = 0;
    virtual void SetFocus() = 0;
    virtual bool HasFocus() const = 0;
    virtual void SetColors(uint32_t text, uint32_t back, uint32_t brush) = 0;
    virtual void SetFont(const char* face, int32_t pixelHeight, bool bold, bool italic, bool underline,
                         bool strikeOut) = 0;
    virtual void Repaint() = 0;

    // Buttons and static pictures.
    virtual void SetCheck(int32_t state) = 0;
    virtual int32_t GetCheck() const = 0;
    // Shows an image resource (0: none); false when the resource is missing.
    virtual bool SetImage(ImageKind kind, uint32_t resourceId, bool replaceGreen) = 0;
    virtual bool SetImageFromFile(const char* path, bool replaceGreen) = 0;

    // Entry lists of combo and list boxes.
    virtual int32_t AddEntry(const char* text) = 0;
    virtual int32_t InsertEntry(int32_t index, const char* text) = 0;
    virtual void DeleteEntry(int32_t index) = 0;
    virtual void ResetEntries() = 0;
    virtual int32_t EntryCount() const = 0;
    virtual std::string EntryText(int32_t index) const = 0;
    virtual int32_t FindExact(const char* text) const = 0;
    virtual void SetCurrent(int32_t index) = 0;  // -1: none
    virtual int32_t GetCurrent() const = 0;
    virtual void SelectRange(bool select, int32_t first, int32_t last) = 0;
    virtual std::vector<int32_t> SelectedEntries() const = 0;
    virtual void SetListWidth(int32_t pixels) = 0;
    virtual ControlWindow* EditField() = 0;  // the edit field of a combo box, else null

    // Multi-line edits.
    virtual int32_t LineCount() const = 0;
    virtual int32_t LineIndex(int32_t line) const = 0;
    virtual int32_t CaretIndex() const = 0;
    virtual void ScrollLines(int32_t lines) = 0;
    virtual void SetRedraw(bool redraw) = 0;

    // Ranges and positions of progress bars, up-down controls, trackbars and scroll bars.
    virtual void SetRange(int32_t min, int32_t max) = 0;
    virtual void GetRange(int32_t* min, int32_t* max) const = 0;
    virtual void SetPos(int32_t pos) = 0;
    virtual int32_t GetPos() const = 0;
    virtual void SetPage(int32_t page) = 0;
    virtual int32_t GetPage() const = 0;
    virtual void SetStep(int32_t step) = 0;

    // Date and time pickers and month calendars.
    virtual void SetDateTime(const SystemTime& time) = 0;
    virtual SystemTime GetDateTime() const = 0;
    virtual void SetFormat(const char* format) = 0;

    virtual CustomWindowProc* CustomProc() const = 0;

    // The interface of a richer control (ViewControls.h); null for other kinds.
    virtual ListViewWindow* ListView() { return nullptr; }
    virtual TreeViewWindow* TreeView() { return nullptr; }
    virtual TabWindow* Tabs() { return nullptr; }
    virtual ToolBarWindow* ToolBar() { return nullptr; }
    virtual HeaderWindow* Header() { return nullptr; }
};

// What a dialog reports to the form that owns it.
class DialogSink {
public:
    virtual ~DialogSink() = default;
    virtual void OnDialogSize(int32_t clientWidth, int32_t clientHeight) = 0;
    virtual void OnDialogTimer() = 0;
    virtual void OnDialogUserMessage(uint32_t wParam, int32_t lParam) = 0;
    // Enter in the dialog, not taken by the focused control; focus may be null.
    virtual void OnDialogEnter(ControlWindow* focus) = 0;
    // Escape or the close box.
    virtual void OnDialogCancel() = 0;
    // The close box of the window while it is disabled (a modal dialog it owns runs): nothing closed.
    virtual void OnDialogCloseRefused() {}
    // The window is going away underneath the form (its parent was destroyed).
    virtual void OnDialogDestroyed() = 0;
    // A command without a control: a menu entry or an accelerator.
    virtual void OnDialogCommand(uint32_t /*id*/) {}
    // The user scrolled the dialog's own scroll bar (code as for scroll bars; pos only for thumb codes).
    virtual void OnDialogScroll(bool /*vertical*/, uint32_t /*code*/, int32_t /*pos*/) {}
    // While the dialog holds the mouse (BeginMouseCapture): moves and the left button's release, in
    // client coordinates.
    virtual void OnDialogMouseMove(int32_t /*x*/, int32_t /*y*/) {}
    virtual void OnDialogMouseUp(int32_t /*x*/, int32_t /*y*/) {}
    // The dialog lost the mouse it held (another window became active, the dialog was hidden); the
    // capture has ended.
    virtual void OnDialogCaptureLost() {}
};

class DialogWindow {
public:
    virtual ~DialogWindow() = default;
    virtual uint32_t Id() const = 0;
    virtual const DialogTemplate& Template() const = 0;
    virtual void SetSink(DialogSink* sink) = 0;
    virtual DialogSink* Sink() const = 0;
    virtual bool IsEmbedded() const = 0;  // a child inside its parent dialog
    virtual DialogWindow* Parent() const = 0;
    // Direct child controls in template (tab) order.
    virtual const std::vector<ControlWindow*>& Controls() const = 0;
    // Dialogs embedded in this one, in creation order.
    virtual std::vector<DialogWindow*> EmbeddedDialogs() const = 0;
    virtual ControlWindow* FocusedControl() const = 0;
    // The control that Enter presses: the default push button, else the control with id 1; may be null.
    virtual ControlWindow* DefaultButton() const = 0;

    virtual void SetCaption(const char* text) = 0;
    virtual std::string Caption() const = 0;
    virtual Rect GetScreenRect() const = 0;
    virtual Rect GetRectInParent() const = 0;
    virtual void SetRectInParent(const Rect& rect) = 0;
    virtual void GetClientSize(int32_t* width, int32_t* height) const = 0;
    virtual void SetWindowSize(int32_t width, int32_t height) = 0;
    virtual void SetMinimumSize(int32_t width, int32_t height) = 0;
    virtual void Move(int32_t x, int32_t y) = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() const = 0;
    virtual void Minimize() = 0;
    virtual bool IsMinimized() const = 0;
    virtual void RestoreAndRaise() = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() const = 0;
    virtual bool SetIcon(uint32_t iconId, bool big) = 0;
    // The menu bar from the template (outside the client area); entries are addressed by command id.
    virtual bool HasMenu() const = 0;
    virtual bool RemoveMenuItem(uint32_t command) = 0;
    virtual void EnableMenuItem(uint32_t command, bool enable) = 0;
    virtual void CheckMenuItem(uint32_t command, bool check) = 0;
    virtual void SetMenuItemText(uint32_t command, const char* text) = 0;
    // Takes the keyboard focus away and gives it back, so that an edit with the focus commits.
    virtual void CycleFocus() = 0;
    virtual void SetScrollPos(bool vertical, int32_t pos) = 0;
    // Sends every mouse event to the dialog and shows the drag cursor, until EndMouseCapture.
    virtual void BeginMouseCapture() = 0;
    virtual void EndMouseCapture() = 0;
    // The visible, enabled direct child control at a client position; null over the dialog itself.
    virtual ControlWindow* ControlAt(int32_t x, int32_t y) const = 0;
    // Starts the 50 ms tick that calls OnDialogTimer for the window's life.
    virtual void StartTimer() = 0;
    // Safe from any thread: the GUI thread later calls OnDialogUserMessage.
    virtual void PostUserMessage(uint32_t wParam, int32_t lParam) = 0;
    // Detaches the sinks and destroys the window (later when it is inside one of its own callbacks).
    virtual void Destroy() = 0;
    // Dialog units to pixels with the template font.
    virtual int32_t UnitsToPixelsX(int32_t units) const = 0;
    virtual int32_t UnitsToPixelsY(int32_t units) const = 0;
    // Adds a control made from a template at a pixel rectangle (copies of grid cells, a grid's header
    // and scroll bar); the dialog owns it until RemoveControl.
    virtual ControlWindow* AddControl(const ControlTemplate& control, const Rect& pixels) {
        (void)control, (void)pixels;
        return nullptr;
    }
    virtual void RemoveControl(ControlWindow* /*control*/) {}
    // Puts this embedded dialog directly above a control of its parent in the stacking order.
    virtual void StackAbove(ControlWindow* /*below*/) {}
};

// The dialog a control lies in; null when it has none.
DialogWindow* DialogOf(const ControlWindow* control);

// Creates a dialog from the template with the resource id. With `embed` the template must have
// WS_CHILD and the dialog is placed inside `parent`; otherwise it is a window owned by `parent`.
// Null with an error text when the template is missing.
DialogWindow* CreateDialogWindow(uint32_t resourceId, DialogWindow* parent, std::string* error);

// Makes sure the application object exists (the program or a test may have made it already).
void StartWindowLayer();
// Runs events on the GUI thread until `keepRunning` returns false after an event.
void RunLoopWhile(const std::function<bool()>& keepRunning);
// Runs `call` on the GUI thread once the events pending now have been handled.
void PostToGuiThread(std::function<void()> call);
// Handles the events that are pending now, without waiting.
void ProcessPendingEvents();
// Resolution used for font sizes, in dots per inch.
int32_t ScreenDpiY();

// The 50 ms tick: real timers by default; in manual mode ticks happen only through AdvanceTicks.
void SetManualTicks(bool manual);
// Gives every live dialog with a started timer `count` ticks, handling pending events after each.
void AdvanceTicks(int32_t count);

// File dialogs: a buffer of 256 characters carries the start name and receives the chosen path;
// `filter` is pairs of description and pattern, each ended by a NUL, the list by a second NUL.
struct FileDialogRequest {
    bool save = false;
    bool multiSelect = false;
    DialogWindow* owner = nullptr;
    std::string filter;  // the pairs as "desc (pattern);;desc2 (pattern2)"
    std::string initialDir;
    std::string startName;
};
// Fills `fileBuf` (256 bytes) and returns true when the user chose a file.
bool RunFileDialog(const FileDialogRequest& request, char* fileBuf);
// Tests answer file dialogs through this hook: it returns the chosen path, or false for a cancel.
using FileDialogHook = std::function<bool(const FileDialogRequest&, std::string* chosen)>;
void SetFileDialogHook(FileDialogHook hook);

}  // namespace win
