#include "forms/forms_src/Formintl.h"

#include <cstdio>

#include "forms/forms_src/Cctrl.h"
#include "forms/forms_src/Form.h"
#include "forms/forms_src/FormRegistry.h"
#include "forms/forms_src/FrmItemType.h"
#include "forms/forms_src/SubDialog.h"
#include "forms/window/WinDefs.h"

namespace {

const ItemDef* const kNoItemDefs[] = {nullptr};

std::function<void(Form&)>& ModalObserver() {
    static auto* observer = new std::function<void(Form&)>;
    return *observer;
}

// The dialog's own scroll bars (ids -2 and -3): only their position can be set.
class FrmDlgScrlType : public NullSetItem {
public:
    FrmDlgScrlType(Formintl* form, bool vertical) : form_(form), vertical_(vertical) {}
    void SetInt(int32_t value, int32_t) override {
        if (form_->Window()) form_->Window()->SetScrollPos(vertical_, value);
    }

private:
    Formintl* form_;
    bool vertical_;
};

// The dialog's menu bar (item id -1); index is the entry's command id.
class FrmMenuType : public NullSetItem {
public:
    explicit FrmMenuType(Formintl* form) : form_(form) {}
    void Clear(int32_t index) override {
        if (index >= 0 && form_->Window()) form_->Window()->RemoveMenuItem(static_cast<uint32_t>(index));
    }
    void Enable(bool enable, int32_t index) override {
        if (index >= 1 && form_->Window())
            form_->Window()->EnableMenuItem(static_cast<uint32_t>(index), enable);
    }
    void SetInt(int32_t value, int32_t index) override {
        if (index >= 1 && form_->Window())
            form_->Window()->CheckMenuItem(static_cast<uint32_t>(index), value != 0);
    }
    // A new text keeps the entry's enabled or grayed state.
    void SetText(const char* text, int32_t index) override {
        if (form_->Window()) form_->Window()->SetMenuItemText(static_cast<uint32_t>(index), text);
    }

private:
    Formintl* form_;
};

}  // namespace

void SetModalRunObserver(std::function<void(Form&)> observer) {
    ModalObserver() = std::move(observer);
}

Formintl::Formintl(Form* owner, uint32_t dialogResourceId, const ItemDef* const* itemDefs, Formintl* parent,
                   bool ownedByParent, bool showMinimised)
    : dialogId_(dialogResourceId),
      itemDefs_(itemDefs ? itemDefs : kNoItemDefs),
      owner_(owner),
      parent_(parent),
      formFlags_(kDefaultFormFlags) {
    static const bool classesRegistered = [] {
        RegisterFormCctrlClass();
        RegisterCustomProgressClass();
        return true;
    }();
    (void)classesRegistered;
    window_ = win::CreateDialogWindow(dialogResourceId & 0xFFFF,
                                      ownedByParent && parent ? parent->Window() : nullptr, &error_);
    if (!window_) {
        // Without a window the form cannot run: it stays out of the registry so no loop waits for it.
        std::fprintf(stderr, "Form %u: %s; the form is not opened\n", dialogResourceId, error_.c_str());
        running_ = false;
        closed_ = true;
        return;
    }
    window_->SetSink(this);
    InitDialog();
    if (window_->HasMenu()) menu_ = std::make_unique<FrmMenuType>(this);
    vScroll_ = std::make_unique<FrmDlgScrlType>(this, true);
    hScroll_ = std::make_unique<FrmDlgScrlType>(this, false);
    window_->StartTimer();
    AddForm(this);
    if (showMinimised) window_->Minimize();
}

void Formintl::InitDialog() {
    win::Rect screen = window_->GetScreenRect();
    minWidth_ = screen.Width();
    minHeight_ = screen.Height();
    window_->SetMinimumSize(minWidth_, minHeight_);
    window_->GetClientSize(&clientWidth_, &clientHeight_);
    if (const auto* def = DefOfKind<FormItemDef>(FindItemDef(dialogId_, itemDefs_), kFormItemDef)) {
        if (def->iconId > 0) window_->SetIcon(def->iconId, true);
        if (def->smallIconId > 0) window_->SetIcon(def->smallIconId, false);
        formFlags_ = def->GetFlags();
    }
    for (FrmItemType* item : WrapDialogControls(window_, this)) items_.push_back(item);
}

std::unique_ptr<SubDialog> Formintl::CreateSubDialog(uint16_t dialogResourceId) {
    return SubDialog::Create(this, dialogResourceId);
}

Formintl::~Formintl() {
    // A form deleted without Close must not stay in the registry with a dangling entry.
    RemoveForm(this);
    DeleteItems();
    if (window_) {
        window_->Destroy();
        window_ = nullptr;
    }
}

void Formintl::DeleteItems() {
    for (FrmItemType* item : items_) delete item;
    items_.clear();
}

void Formintl::OnDialogDestroyed() {
    DeleteItems();
    window_ = nullptr;
}

Formintl* Formintl::OfWindow(win::DialogWindow* window) {
    return window ? dynamic_cast<Formintl*>(window->Sink()) : nullptr;
}

FrmItemType* Formintl::ItemOf(win::ControlWindow* control) const {
    return control ? dynamic_cast<FrmItemType*>(control->Sink()) : nullptr;
}

void Formintl::Close() {
    std::weak_ptr<int> life = life_;
    CloseChildForms(this);
    if (life.expired()) return;
    owner_->OnClose();
    if (life.expired()) return;
    RemoveForm(this);
    running_ = false;
    closed_ = true;
}

void Formintl::RunModal() {
    if (!window_) return;
    std::weak_ptr<int> life = life_;
    // The owner is the top-level window, also when the form was opened from an embedded one.
    win::DialogWindow* ownerWindow = window_->IsEmbedded() ? nullptr : window_->Parent();
    while (ownerWindow && ownerWindow->IsEmbedded() && ownerWindow->Parent())
        ownerWindow = ownerWindow->Parent();
    Formintl* ownerForm = OfWindow(ownerWindow);
    std::weak_ptr<int> ownerLife = ownerForm ? ownerForm->life_ : std::weak_ptr<int>();
    if (ownerWindow) {
        ownerWindow->RestoreAndRaise();
        ownerWindow->Enable(false);
    }
    // A modal dialog box is shown whatever its template says; an embedded or page dialog is shown
    // by its owner.
    if (!window_->IsEmbedded()) window_->Show(true);
    window_->RestoreAndRaise();
    running_ = true;
    closed_ = false;
    AddForm(this);
    if (ModalObserver()) ModalObserver()(*owner_);
    win::RunLoopWhile([&] { return !life.expired() && running_ && RegisteredFormCount() > 0; });
    if (ownerWindow && !ownerLife.expired() && OfWindow(ownerWindow) == ownerForm) {
        ownerWindow->Enable(true);
        ownerWindow->RestoreAndRaise();
    }
}

void Formintl::Relayout(int32_t dx, int32_t dy) {
    DeferInfo info{dx, dy, this};
    // Controls without an id follow their item's flags too (0 when they have no definition).
    for (FrmItemType* item : items_) item->Relayout(info);
    // Only embedded forms follow their form flags; page and frame dialogs are placed by their tab or
    // frame, which has just been re-anchored.
    for (win::DialogWindow* child : window_->EmbeddedDialogs()) {
        Formintl* childForm = OfWindow(child);
        if (!childForm) continue;
        win::Rect rect = child->GetRectInParent();
        if (ApplyAnchor(&rect, dx, dy, childForm->formFlags_)) child->SetRectInParent(rect);
    }
}

void Formintl::OnDialogSize(int32_t width, int32_t height) {
    if (width == clientWidth_ && height == clientHeight_) return;
    int32_t dx = width - clientWidth_, dy = height - clientHeight_;
    Relayout(dx, dy);
    clientWidth_ = width;
    clientHeight_ = height;
    owner_->OnSize();
}

void Formintl::OnDialogTimer() {
    if (!closed_) owner_->OnTimer();  // a closed form waiting for deletion gets no more ticks
}

void Formintl::OnDialogUserMessage(uint32_t wParam, int32_t lParam) {
    owner_->UserMessage(wParam, lParam);
}

// Enter and Escape belong to the top-level dialog, whose dialog keys cover the controls of the dialogs
// embedded in it: an embedded form hands them on.
Formintl* Formintl::TopLevelForm() {
    win::DialogWindow* top = window_;
    while (top && top->IsEmbedded() && top->Parent()) top = top->Parent();
    Formintl* form = OfWindow(top);
    return form ? form : this;
}

// Enter: an edit with the focus commits its text first, a focused push button is the one pressed,
// otherwise the default button (the default push button, else the control with id 1) acts.
void Formintl::OnDialogEnter(win::ControlWindow* focus) {
    if (Formintl* top = TopLevelForm(); top != this) return top->OnDialogEnter(focus);
    std::weak_ptr<int> life = life_;
    FrmItemType* focusItem = ItemOf(focus);
    if (focusItem) {
        WrapperKind kind = ChooseWrapper(focus->ClassName().c_str(), focus->Style(), nullptr);
        if (kind == WrapperKind::kPushBtn) {
            if (focus->IsEnabled()) focusItem->OnCommand(win::BN_CLICKED, 0);
            return;
        }
        if (kind == WrapperKind::kEdit || kind == WrapperKind::kCombo) {
            focusItem->OnCommand(0, static_cast<int32_t>(win::IDOK));
            if (life.expired()) return;
        }
    }
    win::ControlWindow* def = window_ ? window_->DefaultButton() : nullptr;
    FrmItemType* defItem = ItemOf(def);
    if (defItem && def->IsEnabled() && def->IsVisible()) defItem->OnCommand(win::BN_CLICKED, 0);
}

// The dialog's own bars report as items -2 (vertical) and -3 (horizontal), with up and down swapped;
// thumb tracking, top, bottom and the end of scrolling are not reported.
void Formintl::OnDialogScroll(bool vertical, uint32_t code, int32_t pos) {
    static const int32_t kMapped[] = {1, 0, 3, 2, 4};
    if (code > win::SB_THUMBPOSITION) return;
    owner_->ItemSelect(vertical ? static_cast<uint32_t>(-2) : static_cast<uint32_t>(-3), pos, kMapped[code]);
}

// Menu entries and accelerators. A form without a menu drops them, accelerators included. The focus is
// taken away and given back first, so that an edit holding it commits its text before the command.
void Formintl::OnDialogCommand(uint32_t id) {
    if (!menu_ || !window_) return;
    std::weak_ptr<int> life = life_;
    window_->CycleFocus();
    if (!life.expired()) owner_->Action(id);
}

void Formintl::BeginDrag(int32_t, int32_t, uint32_t payload0, uint32_t payload1) {
    if (!window_) return;
    dragPayload_[0] = payload0;
    dragPayload_[1] = payload1;
    window_->BeginMouseCapture();
    dragging_ = true;
    dropTarget_ = nullptr;
}

// The target under the mouse hears DragOver; the one it leaves hears DragLeave.
void Formintl::OnDialogMouseMove(int32_t x, int32_t y) {
    if (!dragging_) return;
    std::weak_ptr<int> life = life_;
    win::ControlWindow* target = window_->ControlAt(x, y);
    if (dropTarget_ && dropTarget_ != target) {
        FrmItemType* old = ItemOf(dropTarget_);
        dropTarget_ = nullptr;
        if (old) old->DragLeave();
        if (life.expired()) return;
    }
    FrmItemType* item = ItemOf(target);
    if (item && item->DragOver(x, y, dragPayload_) && !life.expired()) dropTarget_ = target;
}

// The item under the mouse receives the drop whether or not it accepted the drag-over.
void Formintl::OnDialogMouseUp(int32_t x, int32_t y) {
    if (!dragging_) return;
    std::weak_ptr<int> life = life_;
    window_->EndMouseCapture();
    dragging_ = false;
    win::ControlWindow* target = window_->ControlAt(x, y);
    win::ControlWindow* previous = dropTarget_;
    dropTarget_ = nullptr;
    if (previous && previous != target) {
        if (FrmItemType* old = ItemOf(previous)) old->DragLeave();
        if (life.expired()) return;
    }
    if (FrmItemType* item = ItemOf(target)) item->Drop(x, y, dragPayload_);
}

// The mouse went elsewhere in the middle of a drag (a message box, another window): the drag ends
// without a drop, and the target it was over lets go of its highlight.
void Formintl::OnDialogCaptureLost() {
    if (!dragging_) return;
    dragging_ = false;
    win::ControlWindow* previous = dropTarget_;
    dropTarget_ = nullptr;
    if (FrmItemType* old = ItemOf(previous)) old->DragLeave();
}

// Escape and the close box act as the cancel command, whether or not the dialog has an id-2 control.
// An edit with the focus commits its text first, as it does when the user clicks "Cancel": what was
// typed last is not lost with the window.
void Formintl::OnDialogCancel() {
    if (Formintl* top = TopLevelForm(); top != this) return top->OnDialogCancel();
    std::weak_ptr<int> life = life_;
    if (window_) window_->CycleFocus();
    if (!life.expired()) owner_->Action(win::IDCANCEL);
}

void Formintl::OnDialogCloseRefused() {
    owner_->OnCloseRefused();
}

void Formintl::SetInt(int32_t iconId, int32_t) {
    if (window_ && iconId > 0) window_->SetIcon(static_cast<uint32_t>(iconId), false);
}

void Formintl::SetText(const char* text, int32_t) {
    if (window_) window_->SetCaption(text);
}

void Formintl::Resize(int32_t cx, int32_t cy) {
    if (window_) window_->SetWindowSize(cx, cy);
}

int32_t Formintl::GetWidth() {
    return window_ ? window_->GetScreenRect().Width() : 0;
}
int32_t Formintl::GetHeight() {
    return window_ ? window_->GetScreenRect().Height() : 0;
}
int32_t Formintl::GetX(int32_t) {
    return window_ ? window_->GetScreenRect().left : 0;
}
int32_t Formintl::GetY(int32_t) {
    return window_ ? window_->GetScreenRect().top : 0;
}

namespace {

// Depth first: an item's own items (grid cells) and dialogs (tab pages, a frame's dialog) before the
// next item.
win::ControlWindow* FindItemWindow(const std::vector<FrmItemType*>& items, uint32_t id, int depth) {
    for (FrmItemType* item : items) {
        if (item->Id() == id && (item->Id() & 0xFFFF) >= 1) return item->Window();
        if (depth >= 8) continue;  // pages inside pages end somewhere
        if (win::ControlWindow* found = FindItemWindow(item->GetChildItems(), id, depth + 1)) return found;
        for (SubDialog* sub : item->GetSubWindows())
            if (win::ControlWindow* found = FindItemWindow(sub->Items(), id, depth + 1)) return found;
    }
    return nullptr;
}

}  // namespace

win::ControlWindow* FindChildItemWindow(const Formintl* form, uint32_t id) {
    return FindItemWindow(form->Items(), id, 0);
}

AppSetItem* FindFormItem(Formintl* form, int32_t id) {
    if (!form || !form->Window()) return nullptr;
    if (id == 0 || static_cast<uint32_t>(id) == form->DialogId()) return form;
    if (id == -1) return form->Menu();  // null when the dialog has no menu
    if (id == -2) return form->VerticalScroll();
    if (id == -3) return form->HorizontalScroll();
    win::ControlWindow* control = FindChildItemWindow(form, static_cast<uint32_t>(id));
    return form->ItemOf(control);
}
