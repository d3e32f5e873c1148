/*
 * Opens a dialog resource as a child window of the form, wraps its controls as items owned here,
 * and hands focus, cancel and command events to the form. Create returns null when there is no
 * form window or the dialog cannot be opened, so a constructed object starts with a window. If the
 * window is destroyed first, OnDialogDestroyed deletes the items and clears window_; after that
 * the placing calls do nothing and the destructor has no window left to destroy.
 */
#include "forms/forms_src/SubDialog.h"

#include <cstdio>
#include <string>

#include "forms/forms_src/Formintl.h"
#include "forms/forms_src/FrmItemType.h"

std::unique_ptr<SubDialog> SubDialog::Create(Formintl* form, uint32_t dialogId) {
    if (!form || !form->Window()) return nullptr;
    std::string error;
    win::DialogWindow* window = win::CreateDialogWindow(dialogId & 0xFFFF, form->Window(), &error);
    if (!window) {
        std::fprintf(stderr, "Form %u: %s; the page or frame stays empty\n", form->DialogId(), error.c_str());
        return nullptr;
    }
    return std::unique_ptr<SubDialog>(new SubDialog(form, window));
}

SubDialog::SubDialog(Formintl* form, win::DialogWindow* window) : form_(form), window_(window) {
    window_->SetSink(this);
    window_->GetClientSize(&clientWidth_, &clientHeight_);
    items_ = WrapDialogControls(window_, form_);
}

SubDialog::~SubDialog() {
    DeleteItems();
    if (window_) window_->Destroy();
}

void SubDialog::DeleteItems() {
    // The member list is emptied before the first delete, so a call that comes back during
    // deletion finds no half-deleted items.
    std::vector<FrmItemType*> items;
    items.swap(items_);
    for (FrmItemType* item : items) delete item;
}

void SubDialog::Place(const win::Rect& rect) {
    if (window_) window_->SetRectInParent(rect);
}

void SubDialog::StackAbove(win::ControlWindow* below) {
    if (window_) window_->StackAbove(below);
}

void SubDialog::Show(bool show) {
    if (window_) window_->Show(show);
}

// Its own controls follow its own size, by their own anchors.
void SubDialog::OnDialogSize(int32_t width, int32_t height) {
    // Going from 200x100 to 260x90 gives dx 60 and dy -10; the stored size must then move on, or
    // the next change would be counted twice.
    int32_t dx = width - clientWidth_, dy = height - clientHeight_;
    clientWidth_ = width;
    clientHeight_ = height;
    DeferInfo info{dx, dy, form_};
    for (FrmItemType* item : items_) item->Relayout(info);
}

// Keys and commands inside the dialog are the form's.
void SubDialog::OnDialogEnter(win::ControlWindow* focus) {
    form_->OnDialogEnter(focus);
}
void SubDialog::OnDialogCancel() {
    form_->OnDialogCancel();
}
void SubDialog::OnDialogCommand(uint32_t id) {
    form_->OnDialogCommand(id);
}

void SubDialog::OnDialogDestroyed() {
    DeleteItems();
    window_ = nullptr;
}
