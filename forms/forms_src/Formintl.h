#pragma once
// The private side of a form: its window, items, registry entry, modal state and event routing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "forms/forms_src/AppSetItem.h"
#include "forms/window/WindowLayer.h"

class Form;
class FrmItemType;
class ItemDef;
class SubDialog;

class Formintl : public NullSetItem, public win::DialogSink {
public:
    Formintl(Form* owner, uint32_t dialogResourceId, const ItemDef* const* itemDefs, Formintl* parent,
             bool ownedByParent, bool showMinimised);
    ~Formintl() override;

    Form* Owner() const { return owner_; }
    Formintl* Parent() const { return parent_; }
    win::DialogWindow* Window() const { return window_; }
    uint32_t DialogId() const { return dialogId_; }
    const ItemDef* const* ItemDefs() const { return itemDefs_; }
    const std::string& Error() const { return error_; }
    bool Running() const { return running_; }
    // A token that expires when this object is deleted.
    std::weak_ptr<int> Life() const { return life_; }

    void Close();
    void RunModal();
    // The item over a control of this dialog; null when the control has none.
    FrmItemType* ItemOf(win::ControlWindow* control) const;
    const std::vector<FrmItemType*>& Items() const { return items_; }
    // Re-anchors the items and embedded forms to a change of the client size.
    void Relayout(int32_t dx, int32_t dy);
    // The form of an embedded dialog window; null when it has none.
    static Formintl* OfWindow(win::DialogWindow* window);
    // A page or frame dialog inside this form's dialog; its controls report to this form.
    std::unique_ptr<SubDialog> CreateSubDialog(uint16_t dialogResourceId);

    // The dialog itself as an item.
    void SetInt(int32_t iconId, int32_t index) override;
    void SetText(const char* text, int32_t index) override;
    void Resize(int32_t cx, int32_t cy) override;
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    int32_t GetX(int32_t arg) override;
    int32_t GetY(int32_t arg) override;

    // Window events.
    void OnDialogSize(int32_t clientWidth, int32_t clientHeight) override;
    void OnDialogTimer() override;
    void OnDialogUserMessage(uint32_t wParam, int32_t lParam) override;
    void OnDialogEnter(win::ControlWindow* focus) override;
    void OnDialogCancel() override;
    void OnDialogCloseRefused() override;
    void OnDialogDestroyed() override;
    void OnDialogScroll(bool vertical, uint32_t code, int32_t pos) override;
    void OnDialogCommand(uint32_t id) override;
    void OnDialogMouseMove(int32_t x, int32_t y) override;
    void OnDialogMouseUp(int32_t x, int32_t y) override;
    void OnDialogCaptureLost() override;

    // Starts a drag at client position (x, y) with a payload handed to the drop target.
    void BeginDrag(int32_t x, int32_t y, uint32_t payload0, uint32_t payload1);
    bool Dragging() const { return dragging_; }

    AppSetItem* Menu() const { return menu_.get(); }
    AppSetItem* VerticalScroll() const { return vScroll_.get(); }
    AppSetItem* HorizontalScroll() const { return hScroll_.get(); }

private:
    void InitDialog();
    // The form of the top-level dialog this one is embedded in (itself when it is not embedded).
    Formintl* TopLevelForm();
    void DeleteItems();

    uint32_t dialogId_;
    bool running_ = true;
    bool closed_ = false;
    std::unique_ptr<AppSetItem> menu_, vScroll_, hScroll_;
    const ItemDef* const* itemDefs_;
    Form* owner_;
    win::DialogWindow* window_ = nullptr;
    Formintl* parent_;
    int32_t clientWidth_ = 0, clientHeight_ = 0;
    int32_t minWidth_ = 0, minHeight_ = 0;
    uint32_t formFlags_;
    std::vector<FrmItemType*> items_;
    std::string error_;
    bool dragging_ = false;
    win::ControlWindow* dropTarget_ = nullptr;
    uint32_t dragPayload_[2] = {0, 0};
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The target of item operations: the dialog for 0 or its own id, the scroll items for -2 and -3, else
// the item of the control with that id; null when none.
AppSetItem* FindFormItem(Formintl* form, int32_t id);
// The direct child control of the dialog whose item has the full 32-bit id; null when none.
win::ControlWindow* FindChildItemWindow(const Formintl* form, uint32_t id);

// Lets tests see every modal run start (called inside RunModal, before its loop).
void SetModalRunObserver(std::function<void(Form&)> observer);
