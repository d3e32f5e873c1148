// The toolbar item: button sets from the definition, one shown at a time (or a filtered part of it);
// push buttons act, check and option buttons report their state.

#include <algorithm>

#include "forms/forms_src/ContainerWrappers.h"
#include "forms/forms_src/Form.h"
#include "forms/window/ViewControls.h"
#include "forms/window/WinDefs.h"

namespace {

constexpr uint32_t kPushKind = 1;
constexpr uint32_t kCheckKind = 2;
constexpr uint32_t kOptionKind = 3;
constexpr uint32_t kActWithOwnId = 0xFFFFFFFF;

// Kinds other than check and option become push buttons, matching the default branch in OnCommand.
win::ToolBarWindow::ButtonStyle StyleOf(uint32_t kind) {
    if (kind == kCheckKind) return win::ToolBarWindow::ButtonStyle::kCheck;
    if (kind == kOptionKind) return win::ToolBarWindow::ButtonStyle::kCheckGroup;
    return win::ToolBarWindow::ButtonStyle::kPush;
}

}  // namespace

// The list of sets ends at a null pointer and each set at a record whose kind is 0; kMaxSets and
// kMaxButtonsPerSet cap both. The vectors keep pointers to the definition's records, so the
// definition must outlive this item.
FrmToolBarType::FrmToolBarType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), bar_(window->ToolBar()) {
    const auto* barDef = DefOfKind<ToolBarItemDef>(def, kToolBarItemDef);
    if (!barDef || !bar_) return;
    for (const ToolButton* const* set = barDef->buttonSets; set && *set && sets_.size() < kMaxSets; ++set) {
        std::vector<const ToolButton*> buttons;
        for (const ToolButton* b = *set; b->kind > 0 && buttons.size() < kMaxButtonsPerSet; ++b)
            buttons.push_back(b);
        sets_.push_back(std::move(buttons));
    }
    if (barDef->bitmapId < 100) {
        bar_->SetStandardImages(barDef->bitmapId);
    } else {
        bar_->SetStripImages(barDef->bitmapId, barDef->imageCount);
    }
    if (barDef->strings) bar_->AddStrings(barDef->strings);
    if (!sets_.empty()) shown_ = sets_.front();
    currentSet_ = 0;
    Rebuild();
    selectedButton_ = -1;
}

// A button's command id is id_ plus its position in shown_: with id_ 500 the third button gets
// 502. OnCommand reverses this, so the bar must be rebuilt whenever shown_ changes. Callers check
// bar_ first.
void FrmToolBarType::Rebuild() {
    bar_->DeleteAllButtons();
    for (size_t p = 0; p < shown_.size(); ++p)
        bar_->AddButton(id_ + static_cast<uint32_t>(p), static_cast<int32_t>(shown_[p]->image),
                        StyleOf(shown_[p]->kind), static_cast<int32_t>(shown_[p]->string));
}

void FrmToolBarType::OnCommand(uint32_t code, int32_t commandId) {
    if (code != win::BN_CLICKED || !bar_) return;
    // The subtraction is done in 64 bits so that a command below id_ turns negative instead of
    // wrapping: 498 with id_ 500 gives -2 and is dropped.
    int64_t p = static_cast<int64_t>(static_cast<uint32_t>(commandId)) - id_;
    if (p < 0 || p >= static_cast<int64_t>(shown_.size())) return;  // not one of our buttons
    const ToolButton* button = shown_[static_cast<size_t>(p)];
    std::weak_ptr<int> life = Life();
    switch (button->kind) {
        case kCheckKind:
            OwnerForm()->ItemSelect(id_, static_cast<int32_t>(button->value),
                                    bar_->ButtonChecked(static_cast<uint32_t>(commandId)) ? 1 : 0);
            break;
        case kOptionKind:
            // The option that was on is reported off before the new one is reported on. That first
            // report can destroy this item, so the life check must come before selectedButton_ is
            // written.
            if (selectedButton_ >= 0 && selectedButton_ < static_cast<int32_t>(shown_.size())) {
                OwnerForm()->ItemSelect(
                    id_, static_cast<int32_t>(shown_[static_cast<size_t>(selectedButton_)]->value), 0);
                if (life.expired()) return;
            }
            selectedButton_ = static_cast<int32_t>(p);
            OwnerForm()->ItemSelect(id_, static_cast<int32_t>(button->value), 1);
            break;
        default:
            // A push button sends its own value as the action, or the toolbar's id when the value
            // is kActWithOwnId.
            OwnerForm()->Action(button->value != kActWithOwnId ? button->value : id_);
            break;
    }
}

void FrmToolBarType::Enable(bool enable, int32_t position) {
    if (bar_) bar_->EnableButton(id_ + static_cast<uint32_t>(position), enable);
}

// An index outside the sets changes nothing. The deselect report goes out while the old set is
// still on the bar. shown_ is a copy of the set, so SetText can filter it and leave sets_ whole.
void FrmToolBarType::Select(int32_t setIndex) {
    if (!bar_ || setIndex < 0 || setIndex >= static_cast<int32_t>(sets_.size())) return;
    if (selectedButton_ >= 0) {
        std::weak_ptr<int> life = Life();
        OwnerForm()->ItemSelect(id_, selectedButton_, 0);
        if (life.expired()) return;
    }
    shown_ = sets_[static_cast<size_t>(setIndex)];
    currentSet_ = setIndex;
    Rebuild();
    selectedButton_ = -1;
}

// Sets a check or option button from code and reports the change as a click would; push buttons
// are ignored. currentSet_ is a valid index once sets_ is not empty, because it starts at 0 and
// Select checks its range.
void FrmToolBarType::SetInt(int32_t value, int32_t position) {
    if (!bar_ || sets_.empty() || position < 0 ||
        position >= static_cast<int32_t>(sets_[static_cast<size_t>(currentSet_)].size()))
        return;
    const ToolButton* button = sets_[static_cast<size_t>(currentSet_)][static_cast<size_t>(position)];
    uint32_t command = id_ + static_cast<uint32_t>(position);
    int32_t recordValue = static_cast<int32_t>(button->value);
    std::weak_ptr<int> life = Life();
    if (button->kind == kCheckKind) {
        if (bar_->ButtonChecked(command) != (value != 0)) {
            bar_->CheckButton(command, (value & 0xFFFF) != 0);
            OwnerForm()->ItemSelect(id_, recordValue, value);
        }
        return;
    }
    if (button->kind != kOptionKind) return;
    // With button 1 selected, turning on button 3 reports 1 off, then 3 on, and then stores 3.
    // Turning on the selected button again does nothing. Turning off an unselected one just
    // unchecks it, with no report.
    if (value != 0) {
        if (position == selectedButton_) return;
        if (selectedButton_ >= 0 && selectedButton_ < static_cast<int32_t>(shown_.size())) {
            OwnerForm()->ItemSelect(
                id_, static_cast<int32_t>(shown_[static_cast<size_t>(selectedButton_)]->value), 0);
            if (life.expired()) return;
        }
        OwnerForm()->ItemSelect(id_, recordValue, 1);
        if (life.expired()) return;
        selectedButton_ = position;
    } else if (position == selectedButton_) {
        OwnerForm()->ItemSelect(id_, recordValue, 0);
        if (life.expired()) return;
        selectedButton_ = -1;
    }
    bar_->CheckButton(command, value != 0);
}

// The mask is an array of n flags, not a string: a zero byte hides its button and does not end the
// loop. Flags 1,0,1,0 show records 0 and 2, which become positions 0 and 1 with commands id_ and
// id_ + 1. A null mask shows no buttons.
void FrmToolBarType::SetText(const char* mask, int32_t n) {
    if (!bar_ || sets_.empty()) return;
    const auto& set = sets_[static_cast<size_t>(currentSet_)];
    // Never past the set's records, whatever n says.
    int32_t count = std::min(std::max(n, 0), static_cast<int32_t>(set.size()));
    shown_.clear();
    for (int32_t i = 0; mask && i < count; ++i)
        if (mask[i] != 0) shown_.push_back(set[static_cast<size_t>(i)]);
    // Filtering renumbers the positions, so the remembered one could name a different button.
    selectedButton_ = -1;
    Rebuild();
}
