#pragma once
// The dialog base class of the application: a form over a dialog resource whose controls are wrapped
// in items. Every operation runs on the GUI thread, except PostUserMessage.

#include <cstdint>

#include "forms/forms_src/FormValue.h"
#include "forms/forms_src/ItemDef.h"

class Formintl;
class ScrollInfo;

class Form {
public:
    // Opens the dialog with resource id `dialogResourceId` and registers the form. With ownedByParent the
    // window is owned by (or, for a child template, embedded in) the parent's window. When the resource
    // is missing the form has no window, is not registered, and WindowError() says why.
    Form(uint32_t dialogResourceId, const ItemDef* const* itemDefs = nullptr, Form* parent = nullptr,
         bool ownedByParent = false, bool showMinimised = false);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // A command: push button, menu item, list double-click. Default: id 2 closes the form.
    virtual bool Action(uint32_t id);
    // An item's value changed.
    virtual bool ItemChange(uint32_t id, FormValue& value, int32_t index);
    // A check box or radio button changed state, a list row was selected or the dialog was scrolled.
    virtual bool ItemSelect(uint32_t id, int32_t index, int32_t state);
    // After the items were re-anchored to a new dialog size.
    virtual void OnSize();
    // Every 50 ms while the form is open.
    virtual void OnTimer();
    // Called by Close before the form leaves the registry; the result is not consulted.
    virtual bool OnClose();
    virtual void SectionFill(uint32_t sectionId, ScrollInfo* rows);
    virtual void SectionRowFocus(uint32_t sectionId, int32_t row);
    virtual void ItemFocus(uint32_t id, bool gained);
    // A message posted with PostUserMessage, delivered on the GUI thread.
    virtual void UserMessage(uint32_t wParam, int32_t lParam);
    // The close box was pressed while a modal dialog this form owns runs: the form stays open.
    virtual void OnCloseRefused();

    // Closes child forms, calls OnClose, leaves the registry and ends a modal run; deletes the form when
    // deleteOnClose is set (nothing may use it afterwards).
    void Close();
    // Runs the form modally; returns when it has been closed.
    void RunModal();
    void Show();
    void Hide();
    void Move(int32_t x, int32_t y);
    // Safe from any thread: the GUI thread later calls UserMessage(wParam, lParam).
    void PostUserMessage(uint32_t wParam, int32_t lParam);

    // The common file dialogs. fileBuf holds at least 256 bytes with a start name; the filter is pairs
    // of description and pattern, each ending in a NUL, the list ending in a second NUL.
    bool OpenFileDialog(char* fileBuf, const char* filter, const char* initialDir, bool multiSelect);
    bool SaveFileDialog(char* fileBuf, const char* filter, const char* initialDir);

    // Item operations by control id: 0 or the dialog id is the dialog, -2 and -3 its scroll bars. An id
    // without an item does nothing and reads 0.
    void ClearItem(uint32_t id, int32_t index);
    void ShowItem(uint32_t id, bool show, int32_t index);
    void EnableItem(uint32_t id, bool enable, int32_t index);
    void SelectItem(uint32_t id, int32_t index);
    void SetItemText(uint32_t id, const char* text, int32_t index);
    void SetItemInt(uint32_t id, int32_t value, int32_t index);
    void SetItemFloat(uint32_t id, double value, int32_t index);
    void SetItemInt64(uint32_t id, int64_t value, int32_t index);
    void SetItemFont(uint32_t id, const char* face, int32_t tenthsOfPoint, uint32_t style, int32_t index);
    void ResizeItem(uint32_t id, int32_t cx, int32_t cy);
    int32_t GetItemWidth(uint32_t id);
    int32_t GetItemHeight(uint32_t id);
    int32_t GetItemX(uint32_t id, int32_t arg);
    int32_t GetItemY(uint32_t id, int32_t arg);
    // An interface of the item's own (a tree's TreeControl, a custom control's); null when it has none.
    void* GetItemExtension(uint32_t id, uint32_t arg);

    bool HasWindow() const;
    const char* WindowError() const;
    Formintl* Internal() const { return impl_; }

    // Set by the application on a form that deletes itself when closed.
    bool deleteOnClose = false;

private:
    Formintl* impl_;
};

// The program entry's role: calls the application's start-up with the command line, then runs the
// main loop while any form is registered. Returns 0.
int WinMain(const char* commandLine);
// Provided by the application: creates the main form, runs it modally and returns when it has closed.
bool AppStartUp(const char* commandLine);
