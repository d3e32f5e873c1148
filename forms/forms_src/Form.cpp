/*
 * Forwards the public calls of a form to its Formintl, which holds the window and the items, and
 * supplies default event handlers for applications to override. Item calls look the item up by id
 * on each call and do nothing, or return 0 or null, when there is none. Reserved "no value"
 * numbers are turned into empty text on the way. Closing can delete the form itself, so callers
 * must not use it afterwards unless they know it survived.
 */
#include "forms/forms_src/Form.h"

#include <cstring>
#include <string>

#include "forms/forms_src/Formintl.h"
#include "forms/window/WinDefs.h"

Form::Form(uint32_t dialogResourceId, const ItemDef* const* itemDefs, Form* parent, bool ownedByParent,
           bool showMinimised)
    : impl_(nullptr) {
    // impl_ stays null until the constructor of Formintl returns, so code run from within it must
    // not call Form methods that use impl_.
    impl_ = new Formintl(this, dialogResourceId, itemDefs, parent ? parent->impl_ : nullptr, ownedByParent,
                         showMinimised);
}

Form::~Form() {
    delete impl_;
}

bool Form::Action(uint32_t id) {
    // By default only Cancel closes the form. Close may delete this object, so nothing of it is
    // touched afterwards; an override that calls this one must take the same care.
    if (id == win::IDCANCEL) Close();
    return true;
}
bool Form::ItemChange(uint32_t, FormValue&, int32_t) {
    return true;
}
bool Form::ItemSelect(uint32_t, int32_t, int32_t) {
    return true;
}
void Form::OnSize() {}
void Form::OnTimer() {}
bool Form::OnClose() {
    return true;
}
void Form::SectionFill(uint32_t, ScrollInfo*) {}
void Form::SectionRowFocus(uint32_t, int32_t) {}
void Form::ItemFocus(uint32_t, bool) {}
void Form::UserMessage(uint32_t, int32_t) {}
void Form::OnCloseRefused() {}

void Form::Close() {
    // Handlers run during the close may already delete the form. The token is therefore taken
    // first and tested before deleteOnClose, which is a member and can't be read once the form is
    // gone.
    std::weak_ptr<int> life = impl_->Life();
    impl_->Close();
    if (!life.expired() && deleteOnClose) delete this;
}

void Form::RunModal() {
    impl_->RunModal();
}

void Form::Show() {
    // A form may have no window; the call is then ignored, as in Hide, Move and PostUserMessage.
    if (impl_->Window()) impl_->Window()->Show(true);
}
void Form::Hide() {
    if (impl_->Window()) impl_->Window()->Show(false);
}
void Form::Move(int32_t x, int32_t y) {
    if (impl_->Window()) impl_->Window()->Move(x, y);
}

void Form::PostUserMessage(uint32_t wParam, int32_t lParam) {
    if (win::DialogWindow* window = impl_->Window()) window->PostUserMessage(wParam, lParam);
}

namespace {

// "desc\0pattern\0...\0\0" as the dialog's "desc (pattern);;..." list (patterns split by ';' or blanks).
std::string FilterList(const char* filter) {
    std::string out;
    if (!filter) return out;
    // "Logs\0*.txt;*.log\0\0" becomes "Logs (*.txt *.log)", and further pairs are joined with
    // ";;". The list ends at an empty description; the limit of 64 pairs bounds the walk when that
    // end is absent.
    for (int pairs = 0; *filter && pairs < 64; ++pairs) {
        std::string desc = filter;
        // Steps over the description and its terminator to the pattern.
        filter += desc.size() + 1;
        // A description without a pattern gets "*". The pointer then stays on the terminator,
        // which ends the loop.
        std::string pattern = *filter ? filter : "*";
        if (*filter) filter += pattern.size() + 1;
        for (char& ch : pattern)
            if (ch == ';') ch = ' ';
        if (!out.empty()) out += ";;";
        out += desc + " (" + pattern + ")";
    }
    return out;
}

bool RunFileDialog(Formintl* form, bool save, char* fileBuf, const char* filter, const char* initialDir,
                   bool multiSelect) {
    if (!fileBuf) return false;
    win::FileDialogRequest request;
    request.save = save;
    request.multiSelect = multiSelect;
    request.owner = form->Window();
    request.filter = FilterList(filter);
    request.initialDir = initialDir ? initialDir : "";
    // The buffer is read before it receives the result: its text is the suggested name, so a
    // caller without one must put a 0 in the first byte. At most 255 characters are taken, even if
    // no terminator follows.
    request.startName.assign(fileBuf, strnlen(fileBuf, 255));
    return win::RunFileDialog(request, fileBuf);
}

}  // namespace

bool Form::OpenFileDialog(char* fileBuf, const char* filter, const char* initialDir, bool multiSelect) {
    return RunFileDialog(impl_, false, fileBuf, filter, initialDir, multiSelect);
}

bool Form::SaveFileDialog(char* fileBuf, const char* filter, const char* initialDir) {
    // Saving asks for a single file, so multiple selection is off.
    return RunFileDialog(impl_, true, fileBuf, filter, initialDir, false);
}

void Form::ClearItem(uint32_t id, int32_t index) {
    // An unknown id is ignored here and in the other item calls, so a mistyped one shows no error.
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->Clear(index);
}
void Form::ShowItem(uint32_t id, bool show, int32_t index) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->Show(show, index);
}
void Form::EnableItem(uint32_t id, bool enable, int32_t index) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->Enable(enable, index);
}
void Form::SelectItem(uint32_t id, int32_t index) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->Select(index);
}
void Form::SetItemText(uint32_t id, const char* text, int32_t index) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->SetText(text, index);
}
void Form::SetItemInt(uint32_t id, int32_t value, int32_t index) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    if (!item) return;
    // The reserved number shows as empty text at the same index, so it can't be displayed as a
    // number. SetItemInt64 does the same with its own value.
    if (value == kNoIntValue) {
        item->SetText("", index);
    } else {
        item->SetInt(value, index);
    }
}
void Form::SetItemFloat(uint32_t id, double value, int32_t index) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    if (!item) return;
    // Unlike the integer calls this is a limit, not a single value: everything at or below it
    // counts as empty. NaN compares false and so reaches SetFloat.
    if (value <= kNoFloatLimit) {
        item->SetText("", index);
    } else {
        item->SetFloat(value, index);
    }
}
void Form::SetItemInt64(uint32_t id, int64_t value, int32_t index) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    if (!item) return;
    if (value == kNoInt64Value) {
        item->SetText("", index);
    } else {
        item->SetInt64(value, index);
    }
}
void Form::SetItemFont(uint32_t id, const char* face, int32_t tenthsOfPoint, uint32_t style, int32_t index) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id)))
        item->SetFont(face, tenthsOfPoint, style, index);
}
void Form::ResizeItem(uint32_t id, int32_t cx, int32_t cy) {
    if (AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id))) item->Resize(cx, cy);
}
int32_t Form::GetItemWidth(uint32_t id) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    // 0 also means that the item doesn't exist.
    return item ? item->GetWidth() : 0;
}
int32_t Form::GetItemHeight(uint32_t id) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    return item ? item->GetHeight() : 0;
}
int32_t Form::GetItemX(uint32_t id, int32_t arg) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    // The meaning of arg is up to the item type; the plain Cctrl ignores it and returns its
    // window's left edge.
    return item ? item->GetX(arg) : 0;
}
int32_t Form::GetItemY(uint32_t id, int32_t arg) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    return item ? item->GetY(arg) : 0;
}

void* Form::GetItemExtension(uint32_t id, uint32_t arg) {
    AppSetItem* item = FindFormItem(impl_, static_cast<int32_t>(id));
    // Null means either no such item or nothing offered for arg. The pointer is untyped, so the
    // caller must know what the item returns for that arg.
    return item ? item->GetExtension(arg) : nullptr;
}

bool Form::HasWindow() const {
    return impl_->Window() != nullptr;
}
const char* Form::WindowError() const {
    return impl_->Error().c_str();
}
