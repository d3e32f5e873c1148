// Combo boxes (drop-down lists, with or without an edit field) and list boxes.

#include <string>

#include "forms/forms_src/ChainedBitSet.h"
#include "forms/forms_src/Form.h"
#include "forms/forms_src/Wrappers.h"
#include "forms/window/WinDefs.h"

namespace {

// The combo box's edit field, reporting focus and keys under the combo box's id.
class FrmComboEdit : public FrmItemType {
public:
    using FrmItemType::FrmItemType;
    void OnCommand(uint32_t, int32_t) override {}  // its text changes reach the combo box itself
};

// Deletes the entry at `index`, or every entry when `index` names none.
void ClearEntries(win::ControlWindow* window, int32_t index) {
    if (index >= 0 && index < window->EntryCount()) {
        window->DeleteEntry(index);
    } else {
        window->ResetEntries();
    }
}

// These keys move through a combo box's entries, so its OnKeyDown does not offer them to the
// scroll info.
bool IsRowKey(uint32_t key) {
    return key == win::VK_UP || key == win::VK_DOWN || key == win::VK_PRIOR || key == win::VK_NEXT;
}

}  // namespace

// A null definition adds no entries, and the first entry becomes current only if at least one was
// added.
FrmComboType::FrmComboType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def) {
    // The edit field's item shares the combo box's id, so the form sees a single control. It gets
    // no definition and therefore no anchors: only the combo box is laid out again on a resize.
    if (win::ControlWindow* edit = window->EditField())
        editItem_ = std::make_unique<FrmComboEdit>(form, edit, id, nullptr);
    if (const auto* combo = DefOfKind<ComboItemDef>(def, kComboItemDef)) {
        int32_t added = 0;
        for (const char* const* text = combo->texts; text && *text; ++text, ++added) window_->AddEntry(*text);
        if (added > 0) window_->SetCurrent(0);
    }
}

FrmComboType::~FrmComboType() = default;

// A selection is reported twice, first as ItemSelect and then as ItemChange with the entry's text.
void FrmComboType::OnCommand(uint32_t code, int32_t) {
    std::weak_ptr<int> life = Life();
    switch (code) {
        case win::CBN_SELCHANGE: {
            int32_t s = window_->GetCurrent();
            // Index and text are fetched before the form is called, since ItemSelect may change
            // the entries or delete this item.
            std::string text = window_->EntryText(s);
            OwnerForm()->ItemSelect(id_, s, 1);
            if (life.expired()) return;
            TextValue value(text);
            OwnerForm()->ItemChange(id_, value, s);
            break;
        }
        case win::CBN_EDITCHANGE: {
            // Typed text belongs to no entry, hence the index -1.
            TextValue value(window_->GetText());
            OwnerForm()->ItemChange(id_, value, -1);
            break;
        }
        case win::CBN_DROPDOWN:
            OwnerForm()->Action(id_);
            break;
        default:
            break;
    }
}

// Both items carry the same id, so reporting from both could announce one focus change twice.
void FrmComboType::OnFocus(bool gained) {
    if (!editItem_) FrmItemType::OnFocus(gained);  // with an edit field, the field reports focus
}

bool FrmComboType::OnKeyDown(uint32_t virtualKey) {
    if (IsRowKey(virtualKey)) return false;  // the plain arrow keys belong to the combo box
    return FrmItemType::OnKeyDown(virtualKey);
}

// The two ids have to stay equal, or focus and keys from the edit field would reach the form under
// the old id.
void FrmComboType::SetIdHigh(uint16_t high) {
    FrmItemType::SetIdHigh(high);
    if (editItem_) editItem_->SetIdHigh(high);
}

void FrmComboType::SetScrollInfo(ScrollInfo* info) {
    FrmItemType::SetScrollInfo(info);
    // Each item releases the scroll info it holds, so handing the same pointer to both would
    // release one reference twice. The edit field gets its own dummy, built from the id as it
    // stands now.
    if (editItem_) editItem_->SetScrollInfo(new DummyScrollInfo(id_));
}

void FrmComboType::TakeFocus() {
    if (editItem_) {
        editItem_->TakeFocus();
    } else {
        FrmItemType::TakeFocus();
    }
}

// The vertical scroll style is reported whether or not the window has it.
uint32_t FrmComboType::GetStyle() const {
    return window_->Style() | win::WS_VSCROLL;
}

void FrmComboType::Clear(int32_t index) {
    ClearEntries(window_, index);
}

// An index out of range leaves the current selection alone, whereas a single-selection list box
// clears it.
void FrmComboType::Select(int32_t index) {
    if (index >= 0 && index < window_->EntryCount()) window_->SetCurrent(index);
}

// Apart from the list width case, the value names the entry and the index is ignored: SetInt(2, 0)
// selects entry 2.
void FrmComboType::SetInt(int32_t value, int32_t index) {
    if (index == -14) {
        window_->SetListWidth(value);
    } else {
        Select(value);
    }
}

// With 3 entries, -1 selects the entry equal to the text, -2 or 3 appends, 1 inserts at position
// 1, and -3 does nothing.
void FrmComboType::SetText(const char* text, int32_t index) {
    int32_t count = window_->EntryCount();
    if (index == -1) {
        window_->SetCurrent(window_->FindExact(text));  // no match: no selection
    } else if (index == -2 || index >= count) {
        window_->AddEntry(text);
    } else if (index >= 0) {
        window_->InsertEntry(index, text);
    }
}

// The selection mode is read from the style once, here, and decides how OnCommand and Select work.
// Unlike the combo box, no initial entry is made current.
FrmListBoxType::FrmListBoxType(Formintl* form, win::ControlWindow* window, uint32_t id, const ItemDef* def)
    : FrmItemType(form, window, id, def), multiSelect_(window->Style() & win::LBS_EXTENDEDSEL) {
    if (const auto* list = DefOfKind<ListBoxItemDef>(def, kListBoxItemDef))
        for (const char* const* text = list->texts; text && *text; ++text) window_->AddEntry(*text);
}

void FrmListBoxType::OnCommand(uint32_t code, int32_t) {
    if (code == win::LBN_DBLCLK) {
        OwnerForm()->Action(id_);
        return;
    }
    if (code != win::LBN_SELCHANGE) return;
    if (!multiSelect_) {
        int32_t s = window_->GetCurrent();
        // The text is copied out before ItemSelect, which may change the entries or delete this
        // item.
        std::string text = window_->EntryText(s);
        std::weak_ptr<int> life = Life();
        OwnerForm()->ItemSelect(id_, s, 1);
        if (life.expired()) return;
        TextValue value(text);
        OwnerForm()->ItemChange(id_, value, s);
        return;
    }
    // With multiple selection the form gets one ItemChange carrying the complete selection, and
    // the index holds the number of rows: rows 1 and 4 give bits 1 and 4 with index 2.
    std::vector<int32_t> rows = window_->SelectedEntries();
    ChainedBitSet bits;
    for (int32_t row : rows) bits.Set(row);
    SelectListValue value(bits);
    OwnerForm()->ItemChange(id_, value, static_cast<int32_t>(rows.size()));
}

void FrmListBoxType::Clear(int32_t index) {
    ClearEntries(window_, index);
}

// An index out of range clears the selection in either mode. With multiple selection a valid index
// switches on just that row. The list box takes the focus in every case.
void FrmListBoxType::Select(int32_t index) {
    int32_t count = window_->EntryCount();
    bool inRange = index >= 0 && index < count;
    if (!multiSelect_) {
        window_->SetCurrent(inRange ? index : -1);
    } else if (inRange) {
        window_->SelectRange(true, index, index);
    } else {
        window_->SelectRange(false, 0, count - 1);
    }
    window_->SetFocus();
}

// As in the combo box, the value is the row to select unless the index asks for the width.
void FrmListBoxType::SetInt(int32_t value, int32_t index) {
    if (index == -12) {
        window_->SetListWidth(value);  // the horizontal extent; the list scrolls to its widest row itself
    } else {
        Select(value);
    }
}

// An index that names no existing row appends, so -1 adds a row here, where the combo box would
// search for the text.
void FrmListBoxType::SetText(const char* text, int32_t index) {
    if (index >= 0 && index < window_->EntryCount()) {
        window_->InsertEntry(index, text);
    } else {
        window_->AddEntry(text);
    }
}
